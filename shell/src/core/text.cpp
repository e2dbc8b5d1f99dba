#include "shell/text.hpp"

#include <string_view>

namespace shell {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F: C2 followed by 80 to 9F.
    if (c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

// Well-formed sequences per the Unicode table of well-formed UTF-8: the second byte's range
// depends on the lead, which rules out overlong forms, surrogates and values past U+10FFFF.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  // The longest valid prefix is one subpart; the byte that broke it starts afresh.
  std::size_t n = 1;
  while (n < length && at + n < text.size()) {
    const auto c = static_cast<unsigned char>(text[at + n]);
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  return {n, n == length};
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = utf8_sequence_at(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto sequence = utf8_sequence_at(bytes, at);
    if (sequence.valid) {
      out += bytes.substr(at, sequence.length);
    } else {
      out += replacement_character;
    }
    at += sequence.length;
  }
  return out;
}

}  // namespace shell
