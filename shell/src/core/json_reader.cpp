/*
 * Checks and reads a JSON body under two sets of rules, lax and strict, on top of the
 * nlohmann::json SAX parser. The body is first copied with what only strict rules refuse
 * (malformed UTF-8, unpaired surrogate escapes, numbers too large for a double) replaced by text
 * of the same length that the library accepts. Collector then turns the parser's events into
 * tokens, rescanning each string and number in the original body to learn where it ends and
 * whether it breaks strict rules. When reading stops early, a Stop records the last token and the
 * innermost open container, and diagnose rereads the body from there to word the fault for the
 * rules asked. JsonCursor keeps every token for stepping under either rules, while parse_json
 * builds a json value as the tokens arrive.
 */
#include <algorithm>
#include <charconv>
#include <functional>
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

// Offsets count the bytes read up to and including the offending one, so a fault points just past
// it; locate_in turns that count into a line and column.
JsonFault fault(std::string_view text, std::size_t offset) {
  return {std::string(text), offset};
}

bool is_blank(std::uint8_t byte) {
  return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r';
}

bool is_digit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

std::size_t skip_blanks(Bytes body, std::size_t at) {
  while (at < body.size() && is_blank(body[at])) ++at;
  return at;
}

std::string_view as_text(Bytes body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// How far one token reaches, and what each set of rules makes of it.
struct Scan {
  // Stays 0 when the token is broken under lax rules, since the scan returns before reaching its
  // end.
  std::size_t end = 0;
  std::optional<JsonFault> lax;     // broken under either rules: the body is not JSON
  std::optional<JsonFault> strict;  // the first fault under strict rules

  const std::optional<JsonFault>& under(JsonRules rules) const {
    return rules == JsonRules::strict ? strict : lax;
  }
};

// Reads four hex digits starting at `at` into one UTF-16 unit, e.g. "00e9" gives 0xE9, and gives
// nothing on any non-hex byte; the caller must first check that four bytes remain.
std::optional<char32_t> hex_unit(Bytes body, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const auto byte = body[i];
    const int digit = is_digit(byte)               ? byte - '0'
                      : byte >= 'a' && byte <= 'f' ? byte - 'a' + 10
                      : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10
                                                   : -1;
    if (digit < 0) return std::nullopt;
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  return unit;
}

// From just past the opening quote. Lax rules take any bytes and any well-formed escape; what
// strict rules refuse besides is patched in `patch` (a copy of the body) into something the
// library takes, so that only the reader that reads the string has to mind.
Scan scan_string(Bytes body, std::size_t at, std::string* patch) {
  Scan scan;
  const auto size = body.size();
  // Records a fault both rules share and ends the scan; a strict-only fault found earlier is kept,
  // since it comes first in the body.
  const auto broken = [&](std::string_view text, std::size_t offset) {
    scan.lax = fault(text, offset);
    if (!scan.strict) scan.strict = scan.lax;
    return scan;
  };
  bool utf8 = true;
  for (std::size_t i = at;;) {
    if (i == size) return broken(message::eof_string, size);
    const auto byte = body[i];
    if (byte == '"') {
      scan.end = i + 1;
      // Malformed UTF-8 is reported only once the string is known to close, pointing past the
      // closing quote, so a lax fault later in the same string takes its place.
      if (!utf8 && !scan.strict) scan.strict = fault(message::invalid_code_point, scan.end);
      return scan;
    }
    if (byte < 0x20) return broken(message::control_character, i + 1);
    if (byte >= 0x80) {
      const auto [length, valid] = utf8_sequence_at(as_text(body), i);
      if (!valid) {
        utf8 = false;
        // Each byte of the bad sequence becomes '?', keeping the copy the same length so the
        // library's positions still match the body.
        if (patch) patch->replace(i, length, length, '?');
      }
      i += length;
      continue;
    }
    ++i;
    if (byte != '\\') continue;
    if (i == size) return broken(message::eof_string, size);
    const auto escaped = body[i++];
    if (std::string_view("\"\\/bfnrt").find(static_cast<char>(escaped)) != std::string_view::npos)
      continue;
    if (escaped != 'u') return broken(message::invalid_escape, i);
    if (size - i < 4) return broken(message::eof_string, size);
    const auto unit = hex_unit(body, i);
    if (!unit) return broken(message::invalid_escape, i + 4);
    const auto digits = i;
    i += 4;
    if (*unit < 0xD800 || *unit > 0xDFFF) continue;
    // A surrogate must be the leading half of a pair of escapes.
    std::optional<JsonFault> unpaired;
    if (*unit >= 0xDC00) {
      unpaired = fault(message::lone_surrogate, i);
    } else if (i == size) {
      unpaired = fault(message::eof_string, size);
    } else if (body[i] != '\\') {
      unpaired = fault(message::unexpected_end_of_hex_escape, i + 1);
    } else if (i + 1 == size) {
      unpaired = fault(message::eof_string, size);
    } else if (body[i + 1] != 'u') {
      unpaired = fault(message::unexpected_end_of_hex_escape, i + 2);
    } else if (size - (i + 2) < 4) {
      unpaired = fault(message::eof_string, size);
    } else if (const auto trailing = hex_unit(body, i + 2); !trailing) {
      unpaired = fault(message::invalid_escape, i + 6);
    } else if (*trailing < 0xDC00 || *trailing > 0xDFFF) {
      unpaired = fault(message::lone_surrogate, i + 6);
    } else {
      // A leading half followed by an escaped trailing half is valid; the second escape's six
      // bytes are passed over too.
      i += 6;
      continue;
    }
    // An unpaired half is a strict fault only; its four hex digits become `fffd` in the copy, so
    // the library reads U+FFFD and the string keeps its length.
    if (!scan.strict) scan.strict = std::move(unpaired);
    if (patch) patch->replace(digits, 4, "fffd");
  }
}

// Whether a number whose double is out of range is too large (rather than too small): its
// decimal exponent, give or take the digits, is positive.
bool too_large(std::string_view digits, std::int64_t exponent) {
  // E.g. digits "12.5" with exponent 307: the integer part has 2 significant digits and 307 + 2 >
  // 0, so too large; "0.001" with exponent -400 gives -400 - 2, too small.
  const auto point = std::min(digits.find('.'), digits.size());
  const auto integer = digits.substr(0, point);
  const auto significant = integer.find_first_not_of('0');
  if (significant != std::string_view::npos)
    return exponent + static_cast<std::int64_t>(integer.size() - significant) > 0;
  const auto fraction = digits.substr(std::min(point + 1, digits.size()));
  return exponent - static_cast<std::int64_t>(fraction.find_first_not_of('0')) > 0;
}

// From the sign or first digit. Lax rules check the form only; strict ones also refuse a number
// beyond the range of a double, which `patch` turns into a zero and blanks for the library.
Scan scan_number(Bytes body, std::size_t at, std::string* patch) {
  Scan scan;
  const auto size = body.size();
  // Cut short by the end of the body, the number reads as an early end under strict rules.
  const auto broken = [&](std::size_t offset, bool cut) {
    scan.lax = fault(message::invalid_number, offset);
    scan.strict = cut ? fault(message::eof_value, offset) : scan.lax;
    return scan;
  };
  const auto digit_at = [&](std::size_t i) { return i < size && is_digit(body[i]); };
  std::size_t i = at;
  if (body[i] == '-') ++i;
  // The sign is left out of the digits handed to too_large, so only magnitude is judged.
  const auto digits_start = i;
  // A lone `-` at the end of the body is cut short: an early end under strict rules, an invalid
  // number under lax ones.
  if (i == size) return broken(size, true);
  const auto first = body[i++];
  if (first == '0') {
    // A leading zero may not be followed by another digit: "01" faults just past the 1.
    if (digit_at(i)) return broken(i + 1, false);
  } else if (!is_digit(first)) {
    return broken(i, false);
  }
  while (digit_at(i)) ++i;
  if (i < size && body[i] == '.') {
    ++i;
    // A point needs a digit after it; "1." at the end of the body counts as cut short, while "1.x"
    // faults just past the x.
    if (!digit_at(i)) return broken(std::min(size, i + 1), i == size);
    while (digit_at(i)) ++i;
  }
  const auto digits_end = i;
  std::int64_t exponent = 0;
  std::optional<std::size_t> exponent_overflow;
  if (i < size && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    const bool negative = i < size && body[i] == '-';
    if (i < size && (body[i] == '+' || body[i] == '-')) ++i;
    if (i == size) return broken(size, true);
    if (!is_digit(body[i++])) return broken(i, false);
    exponent = body[i - 1] - '0';
    // The exponent is clamped to one above the int32 maximum so that no run of digits can overflow
    // it; the offset past the digit that first pushed it over is where the strict fault will
    // point.
    constexpr std::int64_t exponent_cap = std::numeric_limits<std::int32_t>::max();
    for (; digit_at(i); ++i) {
      exponent = std::min(exponent * 10 + (body[i] - '0'), exponent_cap + 1);
      if (exponent > exponent_cap && !exponent_overflow) exponent_overflow = i + 1;
    }
    if (negative) exponent = -exponent;
  }
  scan.end = i;
  const auto text = as_text(body).substr(at, i - at);
  double value = 0;
  // Only overflow is refused: when from_chars reports out of range but too_large finds the
  // magnitude small, the number underflows and passes under both rules.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
          std::errc::result_out_of_range &&
      too_large(as_text(body).substr(digits_start, digits_end - digits_start), exponent)) {
    scan.strict = fault(message::number_out_of_range, exponent_overflow.value_or(i));
    // The sign stays, so that the zero cannot run on from a number right before it.
    if (patch) {
      // E.g. "-1e999" becomes "-0" followed by four spaces, the same six bytes.
      const std::string zero = body[at] == '-' ? "-0" : "0";
      patch->replace(at, i - at, zero + std::string(i - at - zero.size(), ' '));
    }
  }
  return scan;
}

std::optional<JsonFault> literal_fault(Bytes body, std::size_t at) {
  // The word is picked by the first byte alone, anything but t or f being checked against null; a
  // word that matches in full gives no fault, whatever follows it.
  const std::string_view word = body[at] == 't' ? "true" : body[at] == 'f' ? "false" : "null";
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (at + k == body.size()) return fault(message::eof_value, body.size());
    if (body[at + k] != static_cast<std::uint8_t>(word[k]))
      return fault(message::expected_ident, at + k + 1);
  }
  return std::nullopt;
}

// The body as the library is to read it: what only strict rules refuse is patched out.
std::string patched(Bytes body) {
  std::string copy(as_text(body));
  for (std::size_t i = 0; i < body.size();) {
    const auto byte = body[i];
    std::optional<Scan> scan;
    if (byte == '"') {
      scan = scan_string(body, i + 1, &copy);
    } else if (byte == '-' || is_digit(byte)) {
      scan = scan_number(body, i, &copy);
    } else {
      // Bytes outside strings and numbers are passed over one at a time; literals and punctuation
      // hold no quote, digit or minus, so the walk stays in step with the tokens.
      ++i;
      continue;
    }
    if (scan->lax) break;  // the library stops here too
    i = scan->end;
  }
  return copy;
}

// Takes a token; a fault stops the reading there.
using TokenSink = std::function<std::optional<JsonFault>(JsonToken&&)>;

// Turns the library's events into tokens with their places in the body.
class Collector {
 public:
  // Keeps references to the sink and to the caller's stop slot, which must outlive the parse; the
  // slot is written only by stop_at, when reading ends early.
  Collector(Bytes body, std::optional<int> nesting_limit, const TokenSink& sink,
            std::optional<JsonCursor::Stop>& stop)
      : body_(body), nesting_limit_(nesting_limit), sink_(sink), stop_(stop) {}

  std::size_t end() const { return last_end_; }
  Kind last() const { return last_; }

  // The handlers follow the library's SAX interface: returning false stops the parse.
  bool null() { return add(Kind::value, nullptr); }
  bool boolean(bool value) { return add(Kind::value, value); }
  bool number_integer(std::int64_t value) {
    // The library reads "-0" as the integer 0; as a number it is the float -0.0.
    if (value == 0 && body_[next_start()] == '-') return add(Kind::value, -0.0);
    return add(Kind::value, value);
  }
  bool number_unsigned(std::uint64_t value) { return add(Kind::value, value); }
  bool number_float(double value, const std::string&) { return add(Kind::value, value); }
  bool string(std::string& value) { return add(Kind::value, std::move(value)); }
  bool binary(json::binary_t&) { return false; }  // text has none
  bool key(std::string& value) { return add(Kind::key, std::move(value)); }
  bool start_object(std::size_t) { return open(Kind::begin_object, json::object()); }
  bool start_array(std::size_t) { return open(Kind::begin_array, json::array()); }
  bool end_object() { return close(Kind::end_object, json::object()); }
  bool end_array() { return close(Kind::end_array, json::array()); }

  // The library's position is clamped to the body, and its message becomes the fallback fault used
  // only when diagnose finds nothing more precise.
  bool parse_error(std::size_t position, const std::string&, const json::exception& error) {
    std::string text = error.what();
    // Drop the "[json.exception.parse_error.101] parse error at ...: " preamble.
    if (const auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
    stop_at({}, fault(text, std::min(position, body_.size())));
    return false;
  }

 private:
  // The library reports no positions, so a token's start is found from the previous token's end:
  // in input the library accepted, only blanks, commas and colons can lie between them.
  std::size_t next_start() const {
    auto at = last_end_;
    while (at < body_.size() && (is_blank(body_[at]) || body_[at] == ',' || body_[at] == ':')) ++at;
    return at;
  }

  bool add(Kind kind, json value) {
    JsonToken token;
    token.kind = kind;
    token.start = next_start();
    token.value = std::move(value);
    const auto first = body_[token.start];
    // Strings and numbers are rescanned in the original body, not the patched copy, so their end
    // is exact and any strict-only fault travels with the token.
    if (first == '"' || first == '-' || is_digit(first)) {
      const auto scan = first == '"' ? scan_string(body_, token.start + 1, nullptr)
                                     : scan_number(body_, token.start, nullptr);
      // "01" reaches us as 0 and then 1.
      if (scan.lax) return stop_at(scan.lax, {});
      token.end = scan.end;
      token.strict_fault = scan.strict;
    } else {
      // Literals are four or five bytes long; brackets and braces are one.
      token.end = token.start + (first == 't' || first == 'n' ? 4 : first == 'f' ? 5 : 1);
    }
    last_end_ = token.end;
    has_last_ = true;
    last_ = kind;
    // A sink that refuses the token stops the parse with its fault; the token's end is already
    // recorded, so reading would resume after it.
    if (auto refused = sink_(std::move(token))) return stop_at(std::move(refused), {});
    return true;
  }

  bool open(Kind kind, json value) {
    // The new depth is refused once it reaches the limit: with a limit of 3, `[[` is read and the
    // third `[` stops with a fault just past it.
    if (nesting_limit_ && static_cast<int>(containers_.size()) + 1 >= *nesting_limit_)
      return stop_at(fault(message::recursion_limit, next_start() + 1), {});
    containers_.push_back(kind);
    return add(kind, std::move(value));
  }

  bool close(Kind kind, json value) {
    // Popping first means a stop right after this close reports the enclosing container, where a
    // comma or the end is looked for next.
    containers_.pop_back();
    return add(kind, std::move(value));
  }

  bool stop_at(std::optional<JsonFault> known, JsonFault library) {
    // The stop keeps only where the last good token ended, its kind and the innermost open
    // container; diagnose rebuilds the rest from the body.
    stop_ = JsonCursor::Stop{
        .fault = std::move(known),
        .resume = last_end_,
        .has_last = has_last_,
        .last = last_,
        .container = containers_.empty() ? std::nullopt : std::optional(containers_.back()),
        .library = std::move(library),
    };
    return false;
  }

  Bytes body_;
  std::optional<int> nesting_limit_;
  const TokenSink& sink_;
  std::optional<JsonCursor::Stop>& stop_;
  // Kinds of the open containers, innermost last.
  std::vector<Kind> containers_;
  // End of the last token handed to the sink, 0 before any.
  std::size_t last_end_ = 0;
  bool has_last_ = false;
  // Meaningful only once has_last_ is set.
  Kind last_ = Kind::value;
};

// What the tokens stopped in front of.
enum class Place {
  value,
  first_key,
  colon,
  object_comma,
  first_value,
  array_comma,
  after_document
};

// E.g. a stop after `{"a"` is in front of a colon, after `[1` in front of a comma or `]`, and
// after a value with no open container the document is over, so anything left is trailing.
Place place_of(const JsonCursor::Stop& stop) {
  if (!stop.has_last) return Place::value;
  switch (stop.last) {
    case Kind::begin_object:
      return Place::first_key;
    case Kind::key:
      return Place::colon;
    case Kind::begin_array:
      return Place::first_value;
    case Kind::value:
    case Kind::end_object:
    case Kind::end_array:
      break;
  }
  if (!stop.container) return Place::after_document;
  return *stop.container == Kind::begin_object ? Place::object_comma : Place::array_comma;
}

std::optional<JsonFault> value_fault(Bytes body, std::size_t at, JsonRules rules) {
  // An empty rest is an early end, a known first byte is scanned under the rules, and any other
  // byte starts no value; a value that scans clean gives no fault.
  const auto q = skip_blanks(body, at);
  if (q == body.size()) return fault(message::eof_value, q);
  const auto byte = body[q];
  if (byte == '"') return scan_string(body, q + 1, nullptr).under(rules);
  if (byte == 't' || byte == 'f' || byte == 'n') return literal_fault(body, q);
  if (byte == '-' || is_digit(byte)) return scan_number(body, q, nullptr).under(rules);
  return fault(message::expected_value, q + 1);
}

std::optional<JsonFault> key_fault(Bytes body, std::size_t at, JsonRules rules) {
  // No blanks are skipped here; callers pass the first non-blank byte.
  if (body[at] != '"') return fault(message::key_must_be_a_string, at + 1);
  return scan_string(body, at + 1, nullptr).under(rules);
}

// Why the body is not JSON where the tokens stopped, in the words of the rules asked for.
std::optional<JsonFault> diagnose(Bytes body, const JsonCursor::Stop& stop, JsonRules rules) {
  const auto size = body.size();
  const bool strict = rules == JsonRules::strict;
  const auto q = skip_blanks(body, stop.resume);
  const bool at_end = q == size;
  switch (place_of(stop)) {
    case Place::value:
      return value_fault(body, q, rules);
    case Place::first_key:
      if (at_end) return fault(message::eof_object, size);
      return key_fault(body, q, rules);
    case Place::colon:
      if (at_end) return fault(message::eof_object, size);
      if (body[q] != ':') return fault(message::expected_colon, q + 1);
      return value_fault(body, q + 1, rules);
    case Place::object_comma: {
      if (at_end) return fault(message::eof_object, size);
      if (body[q] != ',') return fault(message::expected_object_comma, q + 1);
      const auto r = skip_blanks(body, q + 1);
      // After a comma, an early end names the missing value under strict rules but the open object
      // under lax ones.
      if (r == size) return fault(strict ? message::eof_value : message::eof_object, size);
      // Strict rules call `{"a":1,}` a trailing comma; lax ones go on to report that the key is
      // not a string.
      if (strict && body[r] == '}') return fault(message::trailing_comma, r + 1);
      return key_fault(body, r, rules);
    }
    case Place::first_value:
      if (at_end) return fault(message::eof_list, size);
      return value_fault(body, q, rules);
    case Place::array_comma: {
      if (at_end) return fault(message::eof_list, size);
      if (body[q] != ',') return fault(message::expected_list_comma, q + 1);
      const auto r = skip_blanks(body, q + 1);
      // Under lax rules `[1,]` goes on to report an expected value instead.
      if (strict && r < size && body[r] == ']') return fault(message::trailing_comma, r + 1);
      return value_fault(body, r, rules);
    }
    case Place::after_document:
      break;
  }
  // Reached only after a complete document: the first non-blank byte left over is trailing.
  return fault(message::trailing_characters, std::min(size, q + 1));
}

// Reads the whole body into `sink`; where and why it stopped, if it did before the end.
std::optional<JsonCursor::Stop> read_tokens(Bytes body, std::optional<int> nesting_limit,
                                            const TokenSink& sink) {
  std::optional<JsonCursor::Stop> stop;
  // The library would pass over a byte-order mark; here it is no JSON.
  if (as_text(body).starts_with("\xEF\xBB\xBF")) return JsonCursor::Stop{};
  Collector collector(body, nesting_limit, sink, stop);
  // The library reads the patched copy; since patching keeps every length, its events still map
  // onto the body.
  if (!json::sax_parse(patched(body), &collector, json::input_format_t::json, true)) return stop;
  // The library also ends the input at a NUL byte.
  if (skip_blanks(body, collector.end()) == body.size()) return std::nullopt;
  return JsonCursor::Stop{.fault = std::nullopt,
                          .resume = collector.end(),
                          .has_last = true,
                          .last = collector.last(),
                          .container = std::nullopt,
                          .library = {}};
}

JsonFault fault_at(Bytes body, const std::optional<JsonCursor::Stop>& stop, JsonRules rules) {
  // No stop means the body was read in full, so asking for more is an early end at the end of the
  // body.
  if (!stop) return fault(message::eof_value, body.size());
  // A fault already known from a scan, a refusing sink or the depth limit outranks diagnose.
  if (stop->fault) return *stop->fault;
  // Diagnose finds nothing when the spot looks sound, e.g. a literal run on into letters; the
  // library's own message is then used.
  if (auto found = diagnose(body, *stop, rules)) return std::move(*found);
  return stop->library;
}

JsonError locate_in(Bytes body, JsonFault fault) {
  const auto read = body.first(std::min(fault.offset, body.size()));
  const auto last_newline = std::ranges::find(read.rbegin(), read.rend(), '\n');
  const auto line_start = static_cast<std::size_t>(read.rend() - last_newline);
  return JsonError{
      .text = std::move(fault.text),
      .line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n')),
      .column = read.size() - line_start,
  };
}

}  // namespace

std::string JsonError::display() const {
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonCursor::JsonCursor(std::span<const std::uint8_t> body, std::optional<int> nesting_limit)
    : body_(body) {
  // The whole body is tokenized up front; the cursor afterwards only walks tokens_.
  stop_ = read_tokens(body, nesting_limit, [this](JsonToken&& token) -> std::optional<JsonFault> {
    tokens_.push_back(std::move(token));
    return std::nullopt;
  });
}

JsonStep<const JsonToken*> JsonCursor::peek(JsonRules rules) const {
  if (index_ == tokens_.size()) return std::unexpected(stopped(rules));
  const auto& token = tokens_[index_];
  // A strict-only fault leaves the token unconsumed, so the caller may step over it again under
  // lax rules.
  if (rules == JsonRules::strict && token.strict_fault) return std::unexpected(*token.strict_fault);
  return &token;
}

JsonStep<const JsonToken*> JsonCursor::next(JsonRules rules) {
  auto token = peek(rules);
  if (token) ++index_;
  return token;
}

JsonStep<void> JsonCursor::skip() {
  // Consumes one token and, if it opens a container, every token through its matching close;
  // reading under lax rules lets strict-only faults inside pass.
  int depth = 0;
  do {
    const auto token = next(JsonRules::lax);
    if (!token) return std::unexpected(token.error());
    const auto kind = (*token)->kind;
    if (kind == Kind::begin_object || kind == Kind::begin_array) ++depth;
    if (kind == Kind::end_object || kind == Kind::end_array) --depth;
  } while (depth > 0);
  return {};
}

JsonStep<void> JsonCursor::finish() const {
  // Tells whether the body as a whole was JSON, worded under strict rules; it does not check how
  // many tokens were consumed.
  if (stop_) return std::unexpected(stopped(JsonRules::strict));
  return {};
}

std::size_t JsonCursor::position() const {
  // The end of the last consumed token, 0 before the first.
  return index_ == 0 ? 0 : tokens_[index_ - 1].end;
}

std::size_t JsonCursor::record_end(std::size_t from, char close) const {
  const auto q = skip_blanks(body_, from);
  // E.g. from the end of `1  }` with close `}` it returns the offset past the brace; without the
  // close character there it returns the first non-blank offset.
  return q < body_.size() && body_[q] == static_cast<std::uint8_t>(close) ? q + 1 : q;
}

// Succeeds only when the next non-blank byte is `]`; a comma followed by `]` is a trailing comma,
// and anything else, a comma before more elements included, is trailing characters.
JsonStep<void> JsonCursor::close_full_array(std::size_t from) const {
  const auto size = body_.size();
  const auto q = skip_blanks(body_, from);
  if (q == size) return std::unexpected(fault(message::eof_list, size));
  if (body_[q] == ']') return {};
  if (body_[q] != ',') return std::unexpected(fault(message::trailing_characters, q + 1));
  const auto r = skip_blanks(body_, q + 1);
  const bool closes = r < size && body_[r] == ']';
  return std::unexpected(fault(closes ? message::trailing_comma : message::trailing_characters,
                               std::min(size, r + 1)));
}

JsonFault JsonCursor::stopped(JsonRules rules) const {
  return fault_at(body_, stop_, rules);
}

JsonError JsonCursor::locate(JsonFault fault) const {
  return locate_in(body_, std::move(fault));
}

std::expected<json, JsonError> parse_json(std::span<const std::uint8_t> body, int nesting_limit) {
  // Built as the tokens come, so that a document costs its value and no list of tokens besides.
  json root;
  std::vector<json*> open;  // the containers being filled; their parents do not grow meanwhile
  std::string key;
  // Puts a value where the tokens say it belongs and returns where it now lives, so an opened
  // container can be kept by pointer.
  const auto place = [&](json value) -> json* {
    if (open.empty()) {
      root = std::move(value);
      return &root;
    }
    auto& parent = *open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A key seen twice overwrites the earlier value, so the last one wins.
    auto& slot = parent[key];
    slot = std::move(value);
    return &slot;
  };
  const auto stop =
      read_tokens(body, nesting_limit, [&](JsonToken&& token) -> std::optional<JsonFault> {
        // Strict-only faults are refused at once, stopping the parse at that token.
        if (token.strict_fault) return std::move(token.strict_fault);
        switch (token.kind) {
          case Kind::key:
            key = std::move(token.value.get_ref<std::string&>());
            break;
          case Kind::value:
            place(std::move(token.value));
            break;
          case Kind::begin_object:
          case Kind::begin_array:
            open.push_back(place(std::move(token.value)));
            break;
          case Kind::end_object:
          case Kind::end_array:
            open.pop_back();
            break;
        }
        return std::nullopt;
      });
  // Faults here are worded under strict rules and located as line and column in the body.
  if (stop) return std::unexpected(locate_in(body, fault_at(body, stop, JsonRules::strict)));
  return root;
}

}  // namespace shell
