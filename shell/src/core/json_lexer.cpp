/*
 * Lexes JSON bytes one token at a time. Each string or number is scanned once into a Scan that
 * holds the fault lax rules would report beside the one strict rules would, so the rules of a call
 * only pick which fault counts. JsonLexer::pull keeps the position, the kind of the last token and
 * a stack of open containers, and from them decides what may come next, so tokens can only be
 * taken in body order; with keep off it builds no string or number values, which skip relies on.
 * parse_json builds an nlohmann tree from strict tokens, and locate turns a fault's byte offset
 * into a line and column.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "shell/json.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

namespace message {
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_a_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace message

using Bytes = std::span<const std::uint8_t>;
using Kind = JsonToken::Kind;
using nlohmann::json;

std::unexpected<JsonFault> fault(std::string_view text, std::size_t offset) {
  return std::unexpected(JsonFault{std::string(text), offset});
}

bool is_blank(std::uint8_t byte) {
  return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r';
}

bool is_digit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

std::string_view as_text(Bytes body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// Reads four hex digits from `at` as one UTF-16 unit, "00e9" giving 0xE9; callers check beforehand
// that four bytes remain, and any other byte gives no unit.
std::optional<char32_t> hex_unit(Bytes body, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(static_cast<char>(body[i]));
    if (digit < 0) return std::nullopt;
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  return unit;
}

// continuation counts the bytes after the lead, which takes the top bits while each later byte
// takes six more, so U+20AC becomes 0xE0 | 0x2 = 0xE2, 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC.
void append_utf8(std::string& out, char32_t c) {
  const int continuation = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr char32_t lead[] = {0x00, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(lead[continuation] | c >> (6 * continuation));
  for (int k = continuation - 1; k >= 0; --k)
    out += static_cast<char>(0x80 | (c >> (6 * k) & 0x3F));
}

// How far one token reaches, and what each set of rules makes of it.
struct Scan {
  std::size_t end = 0;
  std::optional<JsonFault> lax;     // broken under either rules: the body is not JSON
  std::optional<JsonFault> strict;  // the first fault under strict rules
  bool integral = true;             // a number without fraction or exponent
  bool too_large = false;           // a number beyond the range of a double

  // Every place that sets lax also sets strict, so strict rules never accept what lax ones refuse.
  const std::optional<JsonFault>& under(JsonRules rules) const {
    return rules == JsonRules::strict ? strict : lax;
  }
};

// From just past the opening quote; the text, escapes resolved, goes to `text` if given. Lax
// rules take any bytes and any well-formed escape, which the text then keeps as they are, with
// U+FFFD for a lone surrogate.
Scan scan_string(Bytes body, std::size_t at, std::string* text) {
  Scan scan;
  const auto size = body.size();
  // A fault that breaks the string sets both, except that a strict fault already recorded, a lone
  // surrogate, is kept.
  const auto broken = [&](std::string_view why, std::size_t offset) {
    scan.lax = JsonFault{std::string(why), offset};
    if (!scan.strict) scan.strict = scan.lax;
    return scan;
  };
  bool utf8 = true;
  for (std::size_t i = at;;) {
    if (i == size) return broken(message::eof_string, size);
    const auto byte = body[i];
    if (byte == '"') {
      scan.end = i + 1;
      // Bytes that are not UTF-8, noted along the way, become the strict fault just past the quote
      // unless a lone surrogate came first; lax rules take them.
      if (!utf8 && !scan.strict)
        scan.strict = JsonFault{std::string(message::invalid_code_point), i + 1};
      return scan;
    }
    if (byte < 0x20) return broken(message::control_character, i + 1);
    // From 0x80 a sequence is measured by utf8_sequence_at and copied as it stands, valid or not;
    // ASCII is copied a byte at a time below.
    if (byte >= 0x80) {
      const auto [length, valid] = utf8_sequence_at(as_text(body), i);
      utf8 = utf8 && valid;
      if (text) text->append(as_text(body).substr(i, length));
      i += length;
      continue;
    }
    ++i;
    if (byte != '\\') {
      if (text) text->push_back(static_cast<char>(byte));
      continue;
    }
    if (i == size) return broken(message::eof_string, size);
    const auto escaped = static_cast<char>(body[i++]);
    constexpr std::string_view simple = "\"\\/bfnrt";
    if (const auto k = simple.find(escaped); k != std::string_view::npos) {
      if (text) text->push_back("\"\\/\b\f\n\r\t"[k]);
      continue;
    }
    if (escaped != 'u') return broken(message::invalid_escape, i);
    if (size - i < 4) return broken(message::eof_string, size);
    const auto unit = hex_unit(body, i);
    if (!unit) return broken(message::invalid_escape, i + 4);
    i += 4;
    char32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      // A surrogate must be the leading half of a pair of escapes.
      std::optional<JsonFault> unpaired;
      const auto lone = [&](std::string_view why, std::size_t offset) {
        unpaired = JsonFault{std::string(why), offset};
      };
      std::optional<char32_t> trailing;
      if (*unit >= 0xDC00) {
        lone(message::lone_surrogate, i);
      } else if (i == size) {
        lone(message::eof_string, size);
      } else if (body[i] != '\\') {
        lone(message::unexpected_end_of_hex_escape, i + 1);
      } else if (i + 1 == size) {
        lone(message::eof_string, size);
      } else if (body[i + 1] != 'u') {
        lone(message::unexpected_end_of_hex_escape, i + 2);
      } else if (size - (i + 2) < 4) {
        lone(message::eof_string, size);
      } else if (trailing = hex_unit(body, i + 2); !trailing) {
        lone(message::invalid_escape, i + 6);
      } else if (*trailing < 0xDC00 || *trailing > 0xDFFF) {
        lone(message::lone_surrogate, i + 6);
      } else {
        code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*trailing - 0xDC00);
        i += 6;
      }
      if (unpaired) {
        if (!scan.strict) scan.strict = std::move(unpaired);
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
  // significant one: "1.5" with exponent 400 gives 401, too large.
  const auto significant = integer.find_first_not_of('0');
  if (significant != std::string_view::npos)
    return exponent + static_cast<std::int64_t>(integer.size() - significant) > 0;
  // Otherwise the zeros leading the fraction count against it: "0.001" with exponent -400 gives
  // -402, too small.
  const auto fraction = digits.substr(std::min(point + 1, digits.size()));
  return exponent - static_cast<std::int64_t>(fraction.find_first_not_of('0')) > 0;
}

// From the sign or first digit. Lax rules check the form only; strict ones also refuse a number
// beyond the range of a double.
Scan scan_number(Bytes body, std::size_t at, JsonRules rules) {
  Scan scan;
  const auto size = body.size();
  // Cut short by the end of the body, the number reads as an early end under strict rules.
  const auto broken = [&](std::size_t offset, bool cut) {
    scan.lax = JsonFault{std::string(message::invalid_number), offset};
    // Both faults share the offset, so "-" ending the body is an invalid number to lax rules and
    // an early end to strict ones.
    scan.strict = cut ? JsonFault{std::string(message::eof_value), offset} : scan.lax;
    return scan;
  };
  const auto digit_at = [&](std::size_t i) { return i < size && is_digit(body[i]); };
  std::size_t i = at;
  if (body[i] == '-') ++i;
  const auto digits_start = i;
  if (i == size) return broken(size, true);
  const auto first = body[i++];
  // A leading zero may take no further digit, so "01" fails past the 1; a first byte that is not a
  // digit fails just past itself.
  if (first == '0') {
    if (digit_at(i)) return broken(i + 1, false);
  } else if (!is_digit(first)) {
    return broken(i, false);
  }
  while (digit_at(i)) ++i;
  if (i < size && body[i] == '.') {
    scan.integral = false;
    ++i;
    if (!digit_at(i)) return broken(std::min(size, i + 1), i == size);
    while (digit_at(i)) ++i;
  }
  const auto digits_end = i;
  std::int64_t exponent = 0;
  std::optional<std::size_t> exponent_overflow;
  if (i < size && (body[i] == 'e' || body[i] == 'E')) {
    scan.integral = false;
    ++i;
    const bool negative = i < size && body[i] == '-';
    if (i < size && (body[i] == '+' || body[i] == '-')) ++i;
    if (i == size) return broken(size, true);
    if (!is_digit(body[i++])) return broken(i, false);
    exponent = body[i - 1] - '0';
    // The exponent saturates one above the largest int32 so no run of digits overflows the int64;
    // the digit that first passes the cap gives the offset of the range fault.
    constexpr std::int64_t exponent_cap = std::numeric_limits<std::int32_t>::max();
    for (; digit_at(i); ++i) {
      exponent = std::min(exponent * 10 + (body[i] - '0'), exponent_cap + 1);
      if (exponent > exponent_cap && !exponent_overflow) exponent_overflow = i + 1;
    }
    if (negative) exponent = -exponent;
  }
  scan.end = i;
  // Lax rules and numbers without point or exponent stop here, unchecked for range.
  if (rules == JsonRules::lax || scan.integral) return scan;
  const auto text = as_text(body).substr(at, i - at);
  double value = 0;
  // too_large keeps only overflow among the numbers from_chars cannot give, so "1e400" is refused
  // just past its last digit while "1e-400" passes.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
          std::errc::result_out_of_range &&
      too_large(as_text(body).substr(digits_start, digits_end - digits_start), exponent)) {
    scan.too_large = true;
    scan.strict =
        JsonFault{std::string(message::number_out_of_range), exponent_overflow.value_or(i)};
  }
  return scan;
}

// An integer in the range of its type, else the nearest double; one that underflows is a zero.
json number_value(std::string_view text, const Scan& scan) {
  const auto* first = text.data();
  const auto* last = first + text.size();
  // Only a number without point or exponent is tried as an integer, signed when negative and
  // unsigned otherwise; "18446744073709551616", one past the unsigned range, falls through to a
  // double.
  if (scan.integral) {
    std::int64_t negative = 0;
    std::uint64_t positive = 0;
    if (text[0] == '-' && std::from_chars(first, last, negative).ec == std::errc()) return negative;
    if (text[0] != '-' && std::from_chars(first, last, positive).ec == std::errc()) return positive;
  }
  double value = 0;
  // A double from_chars cannot give becomes an infinity when the scan marked it too large and a
  // zero otherwise, both with the number's sign, so "-1e-400" gives -0.0.
  if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range)
    value = std::copysign(scan.too_large ? HUGE_VAL : 0.0, text[0] == '-' ? -1.0 : 1.0);
  return value;
}

}  // namespace

std::string JsonError::display() const {
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonLexer::JsonLexer(std::span<const std::uint8_t> body, std::optional<int> nesting_limit)
    : body_(body), nesting_limit_(nesting_limit) {}

std::size_t JsonLexer::blanks(std::size_t at) const {
  while (at < body_.size() && is_blank(body_[at])) ++at;
  return at;
}

JsonStep<JsonToken> JsonLexer::take(JsonToken token) {
  last_ = token.kind;
  position_ = token.end;
  return token;
}

// One scan checks the string and, with keep set, collects its text; kind tells a key from a string
// value.
JsonStep<JsonToken> JsonLexer::string_at(std::size_t at, JsonRules rules, bool keep, Kind kind) {
  std::string text;
  const auto scan = scan_string(body_, at + 1, keep ? &text : nullptr);
  if (const auto& broken = scan.under(rules)) return std::unexpected(*broken);
  return take(JsonToken{kind, at, scan.end, keep ? json(std::move(text)) : json()});
}

JsonStep<JsonToken> JsonLexer::number_at(std::size_t at, JsonRules rules, bool keep) {
  const auto scan = scan_number(body_, at, rules);
  if (const auto& broken = scan.under(rules)) return std::unexpected(*broken);
  const auto text = as_text(body_).substr(at, scan.end - at);
  return take(JsonToken{Kind::value, at, scan.end, keep ? number_value(text, scan) : json()});
}

JsonStep<JsonToken> JsonLexer::value_at(std::size_t at, JsonRules rules, bool keep) {
  const auto size = body_.size();
  if (at == size) return fault(message::eof_value, size);
  const auto byte = body_[at];
  if (byte == '"') return string_at(at, rules, keep, Kind::value);
  if (byte == '-' || is_digit(byte)) return number_at(at, rules, keep);
  if (byte == '{' || byte == '[') {
    // open_ counts the containers already open, so a limit of 2 takes a top-level container and
    // refuses one inside it, as 1 + 1 >= 2.
    if (nesting_limit_ && static_cast<int>(open_.size()) + 1 >= *nesting_limit_)
      return fault(message::recursion_limit, at + 1);
    open_.push_back(byte == '{');
    if (byte == '{') return take(JsonToken{Kind::begin_object, at, at + 1, json::object()});
    return take(JsonToken{Kind::begin_array, at, at + 1, json::array()});
  }
  if (byte != 't' && byte != 'f' && byte != 'n') return fault(message::expected_value, at + 1);
  const std::string_view word = byte == 't' ? "true" : byte == 'f' ? "false" : "null";
  // Every byte after the first must match the literal: "nul" ending the body is an early end,
  // "nulx" fails past the x.
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (at + k == size) return fault(message::eof_value, size);
    if (body_[at + k] != static_cast<std::uint8_t>(word[k]))
      return fault(message::expected_ident, at + k + 1);
  }
  const json value = byte == 'n' ? json() : json(byte == 't');
  return take(JsonToken{Kind::value, at, at + word.size(), value});
}

JsonStep<JsonToken> JsonLexer::next(JsonRules rules) {
  return pull(rules, true);
}

// What may come next depends on the last kind taken and, after a finished element, on whether the
// innermost open container is an object (true in open_) or an array.
JsonStep<JsonToken> JsonLexer::pull(JsonRules rules, bool keep) {
  const bool strict = rules == JsonRules::strict;
  const auto size = body_.size();
  const auto q = blanks(position_);
  const bool at_end = q == size;
  if (!last_) return value_at(q, rules, keep);
  const auto close = [&](Kind kind) {
    open_.pop_back();
    return take(
        JsonToken{kind, q, q + 1, kind == Kind::end_object ? json::object() : json::array()});
  };
  const auto key_at = [&](std::size_t at) -> JsonStep<JsonToken> {
    if (body_[at] != '"') return fault(message::key_must_be_a_string, at + 1);
    return string_at(at, rules, keep, Kind::key);
  };
  switch (*last_) {
    case Kind::begin_object:
      if (at_end) return fault(message::eof_object, size);
      if (body_[q] == '}') return close(Kind::end_object);
      return key_at(q);
    case Kind::key:
      if (at_end) return fault(message::eof_object, size);
      if (body_[q] != ':') return fault(message::expected_colon, q + 1);
      return value_at(blanks(q + 1), rules, keep);
    case Kind::begin_array:
      if (at_end) return fault(message::eof_list, size);
      if (body_[q] == ']') return close(Kind::end_array);
      return value_at(q, rules, keep);
    case Kind::value:
    case Kind::end_object:
    case Kind::end_array:
      break;
  }
  // After a finished top-level value nothing more can be taken: the body's end or any other byte
  // is a fault, and finish is the call that accepts the end.
  if (open_.empty()) {
    if (at_end) return fault(message::eof_value, size);
    return fault(message::trailing_characters, q + 1);
  }
  if (open_.back()) {
    if (at_end) return fault(message::eof_object, size);
    if (body_[q] == '}') return close(Kind::end_object);
    if (body_[q] != ',') return fault(message::expected_object_comma, q + 1);
    const auto r = blanks(q + 1);
    // A comma then the body's end is a missing value to strict rules and an unfinished object to
    // lax ones; under lax rules a '}' after the comma goes to key_at, which refuses it as a key
    // that is not a string.
    if (r == size) return fault(strict ? message::eof_value : message::eof_object, size);
    if (strict && body_[r] == '}') return fault(message::trailing_comma, r + 1);
    return key_at(r);
  }
  if (at_end) return fault(message::eof_list, size);
  if (body_[q] == ']') return close(Kind::end_array);
  if (body_[q] != ',') return fault(message::expected_list_comma, q + 1);
  const auto r = blanks(q + 1);
  // Under lax rules the ']' after a comma goes to value_at and fails as an expected value; a comma
  // then the body's end fails there as an early end of a value.
  if (strict && r < size && body_[r] == ']') return fault(message::trailing_comma, r + 1);
  return value_at(r, rules, keep);
}

// Passes over one value under lax rules without building string or number values: depth counts
// containers opened inside it, so a scalar is one token and a container every token up to its own
// closer.
JsonStep<void> JsonLexer::skip() {
  std::size_t depth = 0;
  do {
    const auto token = SHELL_TRY(pull(JsonRules::lax, false));
    if (token.is(Kind::begin_object) || token.is(Kind::begin_array)) ++depth;
    if (token.is(Kind::end_object) || token.is(Kind::end_array)) --depth;
  } while (depth > 0);
  return {};
}

JsonStep<void> JsonLexer::finish() const {
  const auto q = blanks(position_);
  if (q == body_.size()) return {};
  return fault(message::trailing_characters, q + 1);
}

std::size_t JsonLexer::record_end(std::size_t from, char close) const {
  const auto q = blanks(from);
  return q < body_.size() && body_[q] == static_cast<std::uint8_t>(close) ? q + 1 : q;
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
  const auto read = body_.first(std::min(fault.offset, body_.size()));
  const auto last_newline = std::ranges::find(read.rbegin(), read.rend(), '\n');
  // rend() minus the reverse iterator at the newline is the index just past it, and 0 when no
  // newline is found.
  const auto line_start = static_cast<std::size_t>(read.rend() - last_newline);
  return JsonError{
      .text = std::move(fault.text),
      .line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n')),
      .column = read.size() - line_start,
  };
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
    switch (token->kind) {
      case Kind::key:
        key = std::move(token->value.get_ref<std::string&>());
        break;
      case Kind::value:
        place(std::move(token->value));
        break;
      case Kind::begin_object:
      case Kind::begin_array:
        open.push_back(place(std::move(token->value)));
        break;
      case Kind::end_object:
      case Kind::end_array:
        open.pop_back();
        break;
    }
  } while (!open.empty());
  if (auto end = lexer.finish(); !end) return std::unexpected(lexer.locate(std::move(end.error())));
  return root;
}

}  // namespace shell
