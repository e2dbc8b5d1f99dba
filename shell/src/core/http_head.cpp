#include "http_head.hpp"

#include <algorithm>
#include <charconv>

#include "shell/text.hpp"

namespace shell {
namespace {

// libcurl follows every 3xx that names a Location (we always follow); 1xx heads precede the
// real one.
bool ends_exchange(long status, bool location) {
  if (status < 200) return false;
  return !(location && status >= 300 && status < 400);
}

}  // namespace

void ResponseHead::take_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    headers.clear();
    location = false;
    final_head = false;
    status = 0;
    auto code = trim_blanks(line.substr(std::min(line.find(' '), line.size())));
    // A status code is three digits, the first not 0, as libcurl itself demands; any other
    // leaves the head without one.
    const auto digit = [&code](std::size_t i) {
      return i < code.size() && std::isdigit(static_cast<unsigned char>(code[i]));
    };
    if (digit(0) && code[0] != '0' && digit(1) && digit(2) && !digit(3)) {
      std::from_chars(code.data(), code.data() + 3, status);
    }
  } else if (final_head) {
    // trailers after the body: not part of the head
  } else if (trim_blanks(line).empty()) {
    final_head = ends_exchange(status, location);
  } else if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
    headers.back().second.append(" ").append(trim_blanks(line));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto name = trim_blanks(line.substr(0, colon));
    if (same_header_name(name, "Location")) location = true;
    headers.emplace_back(std::string(name), std::string(trim_blanks(line.substr(colon + 1))));
  }
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blank = " \t\r\n";
  auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

bool same_header_name(std::string_view a, std::string_view b) {
  return iequals(a, b);
}

std::string_view header_name(std::string_view line) {
  return trim_blanks(line.substr(0, line.find_first_of(":;")));
}

}  // namespace shell
