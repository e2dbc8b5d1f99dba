#include "shell/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "shell/text.hpp"

namespace shell {
namespace {

char32_t decode_utf8(std::string_view sequence) {
  constexpr unsigned char lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = sequence[0] & lead_bits[sequence.size() - 1];
  for (const char c : sequence.substr(1)) code_point = code_point << 6 | (c & 0x3F);
  return code_point;
}

using CodePointRange = std::pair<char32_t, char32_t>;  // first and last

// Code points that would not show as themselves in an error text (controls, format characters,
// separators other than the blank, private use, unassigned) and combining marks, which would fuse
// with the quote before them, come out as \u{hex}. The tables cover the common blocks.
constexpr CodePointRange kNotPrinted[] = {
    {0x0000, 0x001F},    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD},  {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},  {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x323B0, 0xDFFFF},
    {0xE0000, 0x10FFFF},
};
constexpr CodePointRange kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x1AB0, 0x1ACE}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20F0}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

using Escape = std::pair<char32_t, std::string_view>;  // a code point and its text
constexpr Escape kEscaped[] = {{U'\0', "\\0"}, {U'\t', "\\t"},  {U'\r', "\\r"},
                               {U'\n', "\\n"}, {U'\\', "\\\\"}, {U'"', "\\\""}};

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
  return std::ranges::any_of(ranges, [&](const CodePointRange& range) {
    return code_point >= range.first && code_point <= range.second;
  });
}

// The shortest text that reads back as the same double, laid out the way the texts have always
// shown floats: plain digits with ".0" up to 16 integer digits, "0.000ddd" down to 1e-5, else
// "d.ddde-7".
std::string float_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                 std::chars_format::scientific)
                       .ptr;
  const std::string_view scientific(buffer.data(), end);  // "d.ddde+x"
  const auto e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  const int length = static_cast<int>(digits.size());
  const int integer_digits = exponent + 1;  // 10^(integer_digits-1) <= |value| < 10^integer_digits
  const std::string sign = std::signbit(value) ? "-" : "";
  if (integer_digits > 16 || integer_digits <= -5)
    return sign + digits[0] + (length > 1 ? "." + digits.substr(1) : "") + "e" +
           std::to_string(exponent);
  if (integer_digits <= 0)
    return sign + "0." + std::string(static_cast<std::size_t>(-integer_digits), '0') + digits;
  const auto whole = static_cast<std::size_t>(integer_digits);
  if (integer_digits >= length)
    return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  // Room for the words an error text puts around it, so that a long text is not copied for them.
  std::string out;
  out.reserve(text.size() + 64);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, valid] = utf8_sequence_at(text, at);
    const auto sequence = text.substr(at, length);
    at += length;
    // Bytes that are not UTF-8 stay as they are, as U+FFFD would.
    const char32_t code_point = valid ? decode_utf8(sequence) : U'\uFFFD';
    if (const auto* escape = std::ranges::find(kEscaped, code_point, &Escape::first);
        escape != std::end(kEscaped)) {
      out += escape->second;
      continue;
    }
    if (in_ranges(kNotPrinted, code_point) || in_ranges(kCombining, code_point)) {
      char hex[8];
      const auto end = std::to_chars(hex, hex + 8, static_cast<std::uint32_t>(code_point), 16).ptr;
      out += "\\u{" + std::string(hex, end) + "}";
    } else {
      out += sequence;
    }
  }
  out += '"';
  return out;
}

std::string describe_json(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  if (value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_number_float()) return "floating point `" + float_text(value.get<double>()) + "`";
  if (value.is_string()) return "string " + quoted_text(value.get_ref<const std::string&>());
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return value.is_binary() ? "byte array" : "unexpected value";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

}  // namespace shell
