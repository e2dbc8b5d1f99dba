/*
 * Picks the socket files out of a D-Bus address. Entries split on ";" count only when their
 * transport before the first ":" is "unix", and their ","-separated pairs yield each "path="
 * value, %-unescaped, in order.
 */
#include <optional>

#include "bus_address.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

std::optional<std::string> unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // A "%" without two hex digits after it, as in a trailing "%4", drops the whole value rather
    // than just that part.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hex_value(value[i + 1]), low = hex_value(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Never returns empty: "a;" yields "a" and an empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::vector<std::string> bus_socket_paths(std::string_view address) {
  std::vector<std::string> paths;
  for (auto entry : split(address, ';')) {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") continue;
    for (auto pair : split(entry.substr(colon + 1), ',')) {
      if (!pair.starts_with("path=")) continue;
      if (auto path = unescape(pair.substr(5)); path && !path->empty())
        paths.push_back(std::move(*path));
    }
  }
  return paths;
}

}  // namespace shell
