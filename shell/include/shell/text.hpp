#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// ASCII letters in lower case, every other byte as it is: protocol words (schemes, header
// names, directive names) fold this way, whatever the locale.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

// Equal but for the case of ASCII letters.
inline bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, {}, [](char c) { return ascii_lower(c); }, [](char c) { return ascii_lower(c); });
}

// Whether the text holds a control character: C0, DEL, or a C1 control as UTF-8 writes it.
bool has_control_character(std::string_view text);

// The UTF-8 sequence that starts at `at` (which must lie inside `text`): its length when it is
// well-formed, else the length of its maximal ill-formed subpart, which is at least 1.
struct Utf8Sequence {
  std::size_t length = 0;
  bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

bool is_utf8(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other character.
// Inline so that the operating-system services, which link no part of the core, can use it.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shell
