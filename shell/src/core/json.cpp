/*
 * Reads JSON bytes one token at a time. JsonLexer keeps the position, the kind of the last token
 * taken and a stack of open containers, and next uses them to decide which punctuation must come
 * before the next token, so tokens can only be taken in body order. Strict rules give each token
 * its nlohmann value and also refuse lone surrogates, bytes that are not UTF-8 and numbers too
 * large for a double; lax rules only check the form, which skip uses. A fault holds a byte offset
 * that locate turns into a line and column, and parse_json drives the lexer to build a whole tree.
 */
#include "shell/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "shell/text.hpp"

namespace shell {
namespace {

// Texts that more than one place gives.
namespace message {
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
}  // namespace message

using Kind = JsonToken::Kind;
using nlohmann::json;

std::unexpected<JsonFault> fault(std::string_view text, std::size_t offset) {
  return std::unexpected(JsonFault{std::string(text), offset});
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads four hex digits from `at` as one UTF-16 unit, so "00e9" gives 0xE9; callers check
// beforehand that four bytes remain, and any other byte gives no unit.
std::optional<char32_t> hex_unit(std::string_view body, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(body[i]);
    if (digit < 0) return std::nullopt;
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  return unit;
}

// tail counts the continuation bytes; the lead byte takes the top bits and each continuation byte
// six more, so U+00E9 becomes 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  const int tail = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr char32_t lead[] = {0x00, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(lead[tail] | c >> (6 * tail));
  for (int k = tail - 1; k >= 0; --k) out += static_cast<char>(0x80 | (c >> (6 * k) & 0x3F));
}

// The trailing half of a pair of escapes, which must follow a leading surrogate's digits at `at`.
std::expected<char32_t, JsonFault> trailing_surrogate(std::string_view body, std::size_t at) {
  const auto size = body.size();
  for (const auto i : {at, at + 1}) {
    if (i == size) return fault(message::eof_string, size);
    if (body[i] != "\\u"[i - at]) return fault("unexpected end of hex escape", i + 1);
  }
  if (size - (at + 2) < 4) return fault(message::eof_string, size);
  const auto unit = hex_unit(body, at + 2);
  if (!unit) return fault(message::invalid_escape, at + 6);
  if (*unit < 0xDC00 || *unit > 0xDFFF) return fault(message::lone_surrogate, at + 6);
  return *unit;
}

// From just past the opening quote to just past the closing one; the text, escapes resolved,
// goes to `text` if given. Lax rules take any bytes and any well-formed escape. A fault that
// breaks the string under either rules counts, under strict ones, after a lone surrogate before
// it but before bytes that are not UTF-8, which are told at the closing quote.
JsonStep<std::size_t> scan_string(std::string_view body, std::size_t at, bool strict,
                                  std::string* text) {
  std::optional<JsonFault> refused;  // the first lone surrogate
  bool utf8 = true;
  const auto broken = [&](std::string_view why, std::size_t offset) {
    return std::unexpected(strict && refused ? *refused : JsonFault{std::string(why), offset});
  };
  const auto size = body.size();
  for (std::size_t i = at;;) {
    if (i == size) return broken(message::eof_string, size);
    const auto byte = static_cast<unsigned char>(body[i]);
    // At the closing quote strict rules report a lone surrogate first, then bytes that are not
    // UTF-8, which are noted along the way but told only here, just past the quote; lax rules
    // accept both.
    if (byte == '"') {
      if (strict && refused) return std::unexpected(*refused);
      if (strict && !utf8) return fault("invalid unicode code point", i + 1);
      return i + 1;
    }
    if (byte < 0x20)
      return broken("control character (\\u0000-\\u001F) found while parsing a string", i + 1);
    if (byte != '\\') {
      // The sequence utf8_sequence_at measures is copied as it stands, valid or not; its validity
      // only feeds the strict check at the closing quote.
      const auto [length, valid] = utf8_sequence_at(body, i);
      utf8 = utf8 && valid;
      if (text) text->append(body.substr(i, length));
      i += length;
      continue;
    }
    if (++i == size) return broken(message::eof_string, size);
    constexpr std::string_view simple = "\"\\/bfnrt";
    if (const auto k = simple.find(body[i++]); k != std::string_view::npos) {
      if (text) text->push_back("\"\\/\b\f\n\r\t"[k]);
      continue;
    }
    if (body[i - 1] != 'u') return broken(message::invalid_escape, i);
    if (size - i < 4) return broken(message::eof_string, size);
    const auto unit = hex_unit(body, i);
    if (!unit) return broken(message::invalid_escape, i + 4);
    i += 4;
    char32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      const std::expected<char32_t, JsonFault> trailing =
          *unit >= 0xDC00 ? fault(message::lone_surrogate, i) : trailing_surrogate(body, i);
      if (trailing) {
        code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*trailing - 0xDC00);
        i += 6;
      } else {
        // A failed pair is noted once and stands as U+FFFD; i stays after the first escape, so the
        // bytes after it are scanned again as ordinary text.
        if (!refused) refused = trailing.error();
        code_point = 0xFFFD;
      }
    }
    if (text) append_utf8(*text, code_point);
  }
}

// Whether a number whose double is out of range is too large (rather than too small): its
// decimal exponent, give or take the digits, is positive.
bool too_large(std::string_view digits, std::int64_t exponent) {
  const auto point = std::min(digits.find('.'), digits.size());
  const auto integer = digits.substr(0, point);
  // With a nonzero integer digit the size is the exponent plus the integer digits from the first
  // significant one: "1.5" with exponent 400 gives 401, too large, while "0012" with -400 gives
  // -398.
  const auto significant = integer.find_first_not_of('0');
  if (significant != std::string_view::npos)
    return exponent + static_cast<std::int64_t>(integer.size() - significant) > 0;
  // Otherwise the zeros that lead the fraction count against it: "0.001" with exponent -400 gives
  // -400 - 2 = -402, too small.
  const auto fraction = digits.substr(std::min(point + 1, digits.size()));
  return exponent - static_cast<std::int64_t>(fraction.find_first_not_of('0')) > 0;
}

// From the sign or first digit. Lax rules check the form only; strict ones also refuse a number
// beyond the range of a double and read a number that the body cuts short as an early end.
JsonStep<std::size_t> scan_number(std::string_view body, std::size_t at, bool strict) {
  const auto size = body.size();
  const auto broken = [&](std::size_t offset, bool cut) {
    return fault(strict && cut ? message::eof_value : "invalid number", offset);
  };
  const auto digit_at = [&](std::size_t i) { return i < size && is_digit(body[i]); };
  std::size_t i = at;
  if (body[i] == '-') ++i;
  const auto digits_start = i;
  if (i == size) return broken(size, true);
  const auto first = body[i++];
  // A leading zero may take no further digit, so "01" fails past the 1; a first byte that is not a
  // digit fails just past itself.
  if (first == '0' ? digit_at(i) : !is_digit(first)) return broken(first == '0' ? i + 1 : i, false);
  while (digit_at(i)) ++i;
  if (i < size && body[i] == '.') {
    if (!digit_at(++i)) return broken(std::min(size, i + 1), i == size);
    while (digit_at(i)) ++i;
  }
  const auto digits = body.substr(digits_start, i - digits_start);
  std::int64_t exponent = 0;
  std::optional<std::size_t> exponent_overflow;
  if (i < size && (body[i] == 'e' || body[i] == 'E')) {
    const bool negative = ++i < size && body[i] == '-';
    if (i < size && (body[i] == '+' || body[i] == '-')) ++i;
    if (i == size) return broken(size, true);
    if (!is_digit(body[i])) return broken(i + 1, false);
    // The exponent saturates one above the largest int32 so that no run of digits overflows the
    // int64; the digit that first passes the cap gives the offset of a range fault.
    constexpr std::int64_t exponent_cap = std::numeric_limits<std::int32_t>::max();
    for (; digit_at(i); ++i) {
      exponent = std::min(exponent * 10 + (body[i] - '0'), exponent_cap + 1);
      if (exponent > exponent_cap && !exponent_overflow) exponent_overflow = i + 1;
    }
    if (negative) exponent = -exponent;
  }
  double value = 0;
  // too_large keeps only overflow among the numbers from_chars cannot give, so "1e400" is refused
  // just past its last digit while "1e-400" passes.
  if (strict &&
      std::from_chars(body.data() + at, body.data() + i, value).ec ==
          std::errc::result_out_of_range &&
      too_large(digits, exponent))
    return fault("number out of range", exponent_overflow.value_or(i));
  return i;
}

// An integer (without fraction and exponent) in the range of its type, else the nearest double;
// one too small for a double is 0.
json number_value(std::string_view text) {
  // Only a number without point or exponent is tried as an integer, signed when negative and
  // unsigned otherwise; "18446744073709551616", one past the unsigned range, falls through to a
  // double.
  const bool integral = text.find_first_of(".eE") == std::string_view::npos;
  const auto* first = text.data();
  const auto* last = first + text.size();
  std::int64_t negative = 0;
  std::uint64_t positive = 0;
  if (integral && text[0] == '-' && std::from_chars(first, last, negative).ec == std::errc())
    return negative;
  if (integral && text[0] != '-' && std::from_chars(first, last, positive).ec == std::errc())
    return positive;
  double value = 0;
  // Strict rules have already refused overflow, so an underflow such as "-1e-400" comes out here
  // as -0.0.
  if (std::from_chars(first, last, value).ec != std::errc())
    value = std::copysign(0.0, text[0] == '-' ? -1.0 : 1.0);
  return value;
}

// The string, number or literal at `at`; under lax rules without its value.
JsonStep<JsonToken> scalar_at(std::string_view body, std::size_t at, bool strict, Kind kind) {
  if (at == body.size()) return fault(message::eof_value, at);
  const char c = body[at];
  if (c == '"') {
    const auto end = SHELL_TRY(scan_string(body, at + 1, strict, nullptr));
    if (!strict) return JsonToken{kind, at, end, json()};
    // Read again into room of the string's size, which its text never exceeds.
    std::string text;
    text.reserve(end - at - 2);
    scan_string(body, at + 1, strict, &text);
    return JsonToken{kind, at, end, json(std::move(text))};
  }
  if (c == '-' || is_digit(c)) {
    const auto end = SHELL_TRY(scan_number(body, at, strict));
    return JsonToken{kind, at, end, strict ? number_value(body.substr(at, end - at)) : json()};
  }
  if (c != 't' && c != 'f' && c != 'n') return fault("expected value", at + 1);
  // Every byte after the first letter must match the literal it picks: "nul" ending the body is an
  // early end, "nulx" fails past the x.
  const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (at + k == body.size()) return fault(message::eof_value, at + k);
    if (body[at + k] != word[k]) return fault("expected ident", at + k + 1);
  }
  return JsonToken{kind, at, at + word.size(), c == 'n' ? json() : json(c == 't')};
}

}  // namespace

std::string JsonError::display() const {
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonLexer::JsonLexer(std::span<const std::uint8_t> body, std::optional<int> nesting_limit)
    : body_(reinterpret_cast<const char*>(body.data()), body.size()),
      nesting_limit_(nesting_limit) {}

std::size_t JsonLexer::blanks(std::size_t at) const {
  return std::min(body_.find_first_not_of(" \n\t\r", at), body_.size());
}

// Every token handed out passes here, so last_ and position_ describe the token just taken and the
// next call starts after it.
JsonToken JsonLexer::take(JsonToken token) {
  last_ = token.kind;
  position_ = token.end;
  return token;
}

// What may come before the token depends on the last kind taken and on whether the innermost open
// container is an object (true in open_) or an array; with no last kind the body's first value is
// read.
JsonStep<JsonToken> JsonLexer::next(JsonRules rules) {
  const bool strict = rules == JsonRules::strict;
  const auto size = body_.size();
  const auto q = blanks(position_);
  auto at = q;  // where the token starts, past the punctuation before it
  auto kind = Kind::value;
  if (last_ == Kind::key) {
    if (q == size) return fault(message::eof_object, size);
    if (body_[q] != ':') return fault("expected `:`", q + 1);
    at = blanks(q + 1);
  } else if (last_ && open_.empty()) {
    return q == size ? fault(message::eof_value, size) : fault(message::trailing_characters, q + 1);
  } else if (last_) {
    const bool object = open_.back();
    const char close = object ? '}' : ']';
    if (q == size) return fault(object ? message::eof_object : message::eof_list, size);
    if (body_[q] == close) {
      open_.pop_back();
      return take(JsonToken{object ? Kind::end_object : Kind::end_array, q, q + 1, json()});
    }
    if (last_ != Kind::begin_object && last_ != Kind::begin_array) {
      if (body_[q] != ',')
        return fault(object ? "expected `,` or `}`" : "expected `,` or `]`", q + 1);
      at = blanks(q + 1);
      if (object && at == size)
        return fault(strict ? message::eof_value : message::eof_object, size);
      // Under lax rules the comma before a closer fails later: "[1,]" sends the ']' to scalar_at
      // as an expected value, and "{"a":1,}" fails below as a key that is not a string.
      if (strict && at < size && body_[at] == close) return fault(message::trailing_comma, at + 1);
    }
    if (object && body_[at] != '"') return fault("key must be a string", at + 1);
    if (object) kind = Kind::key;
  }
  if (kind == Kind::value && at < size && (body_[at] == '{' || body_[at] == '[')) {
    // open_ counts the containers already open, so a limit of 2 takes a top-level container and
    // refuses one inside it, as 1 + 1 >= 2.
    if (nesting_limit_ && static_cast<int>(open_.size()) + 1 >= *nesting_limit_)
      return fault("recursion limit exceeded", at + 1);
    const bool object = body_[at] == '{';
    open_.push_back(object);
    const auto value = !strict ? json() : object ? json::object() : json::array();
    return take(JsonToken{object ? Kind::begin_object : Kind::begin_array, at, at + 1, value});
  }
  return take(SHELL_TRY(scalar_at(body_, at, strict, kind)));
}

// Passes over one value under lax rules: a scalar is one token, a container every token until
// open_ shrinks back to the depth it had at the start.
JsonStep<void> JsonLexer::skip() {
  const auto depth = open_.size();
  do {
    SHELL_TRY(next(JsonRules::lax));
  } while (open_.size() > depth);
  return {};
}

JsonStep<void> JsonLexer::finish() const {
  const auto q = blanks(position_);
  if (q == body_.size()) return {};
  return fault(message::trailing_characters, q + 1);
}

// Skips blanks from `from` and steps past `close` if it comes next; it only reads and moves no
// position.
std::size_t JsonLexer::record_end(std::size_t from, char close) const {
  const auto q = blanks(from);
  return q < body_.size() && body_[q] == close ? q + 1 : q;
}

// Looks ahead without taking anything, and only a ']' as the next non-blank succeeds; a comma then
// ']' is a trailing comma, and anything else, a further element included, counts as trailing
// characters.
JsonStep<void> JsonLexer::close_full_array() const {
  const auto size = body_.size();
  const auto q = blanks(position_);
  if (q == size) return fault(message::eof_list, size);
  if (body_[q] == ']') return {};
  if (body_[q] != ',') return fault(message::trailing_characters, q + 1);
  const auto r = blanks(q + 1);
  const bool closes = r < size && body_[r] == ']';
  return fault(closes ? message::trailing_comma : message::trailing_characters,
               std::min(size, r + 1));
}

JsonError JsonLexer::locate(JsonFault fault) const {
  const auto read = body_.substr(0, std::min(fault.offset, body_.size()));
  const auto line_start = read.rfind('\n') + 1;  // 0 when there is none
  return JsonError{std::move(fault.text),
                   1 + static_cast<std::size_t>(std::ranges::count(read, '\n')),
                   read.size() - line_start};
}

// Key tokens set the key for the next value, a begin token places its empty container and pushes a
// pointer to it, and an end token pops it; the loop ends once nothing is open, so a top-level
// scalar takes one token. A repeated key keeps its last value, as operator[] assigns over it.
std::expected<json, JsonError> parse_json(std::span<const std::uint8_t> body, int nesting_limit) {
  JsonLexer lexer(body, nesting_limit);
  json root;
  std::vector<json*> open;  // the containers being filled; their parents do not grow meanwhile
  std::string key;
  const auto place = [&](json value) -> json* {
    if (open.empty()) return &(root = std::move(value));
    auto& parent = *open.back();
    if (parent.is_array()) return &parent.emplace_back(std::move(value));
    return &(parent[key] = std::move(value));
  };
  do {
    auto token = lexer.next(JsonRules::strict);
    if (!token) return std::unexpected(lexer.locate(std::move(token.error())));
    if (token->is(Kind::key)) {
      key = std::move(token->value.get_ref<std::string&>());
    } else if (token->is(Kind::end_object) || token->is(Kind::end_array)) {
      open.pop_back();
    } else if (auto* placed = place(std::move(token->value)); !token->is(Kind::value)) {
      open.push_back(placed);
    }
  } while (!open.empty());
  if (auto end = lexer.finish(); !end) return std::unexpected(lexer.locate(std::move(end.error())));
  return root;
}

}  // namespace shell
