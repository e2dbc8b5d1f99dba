// Hand-written rather than nlohmann-json's SAX parser: the errors must carry the reference JSON
// reader's exact texts and positions, and SAX callbacks see neither the bytes nor their offsets.
#include "account_poller/me_response.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro {
namespace {

namespace message {
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace message

// What each member's reader names as expected in invalid-type and invalid-value errors.
namespace expecting {
constexpr std::string_view kAccount = "struct MeResponse";
constexpr std::string_view kNotifications = "struct NotificationsState";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kString = "a string";
constexpr std::string_view kI64 = "i64";
}  // namespace expecting

// Nested records the reader enters before it gives up; values of unknown keys do not count.
constexpr int kNestingAllowance = 128;

// Declaration order, which is also the order of the values when a record comes as an array.
enum Member : std::size_t { kOk, kUserType, kUserId, kName, kBrandId, kNotifications, kServerTime };
constexpr std::array<std::string_view, 7> kAccountKeys = {
    "ok", "user_type", "user_id", "name", "brand_id", "notifications", "server_time"};
constexpr std::string_view kUnreadKey = "unread";

// A failure knows its offset (bytes read) at once, except the record-level ones (missing or
// repeated keys, wrong member types), which get the offset where the record's reader stops.
struct Failure {
  std::string text;
  std::optional<std::size_t> offset;
};

template <class T>
using Step = std::expected<T, Failure>;

// Hands a failed step up unchanged.
#define KAVRO_TRY(expression)                                                                \
  do {                                                                                       \
    if (auto step_ = (expression); !step_) return std::unexpected(std::move(step_.error())); \
  } while (false)

// A number as the reader first takes it, before the member decides whether it fits.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

bool is_digit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

// Whether value * 10 + digit passes limit.
template <class T>
bool overflows(T value, T digit, T limit) {
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// 1e0 ... 1e308, each correctly rounded; numbers are scaled by one of them, as the reference
// reader does, so that the same text gives the same double (and the same out-of-range verdict).
const std::array<double, 309>& powers_of_ten() {
  static const auto table = [] {
    std::array<double, 309> powers{};
    for (std::size_t exponent = 0; exponent < powers.size(); ++exponent) {
      const auto text = "1e" + std::to_string(exponent);
      std::from_chars(text.data(), text.data() + text.size(), powers[exponent]);
    }
    return powers;
  }();
  return table;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<std::uint8_t>(text[at + i]) : std::uint8_t{0};
  };
  const auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char32_t decode_utf8(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(sequence[i] & 0xFF); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The reference reader quotes a string in its errors the way its language debug-prints text: code
// points that do not print (controls, format characters, separators other than the blank, private
// use, unassigned) and combining marks become \u{hex}. These tables cover the common blocks.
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

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
  return std::ranges::any_of(ranges, [&](const CodePointRange& range) {
    return code_point >= range.first && code_point <= range.last;
  });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto length = std::max<std::size_t>(utf8_sequence_length(text, at), 1);
    const auto sequence = text.substr(at, length);
    at += length;
    const char32_t code_point = decode_utf8(sequence);
    switch (code_point) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (in_ranges(kNotPrinted, code_point) || in_ranges(kCombining, code_point)) {
      std::array<char, 8> hex{};
      const auto end = std::to_chars(hex.data(), hex.data() + hex.size(),
                                     static_cast<std::uint32_t>(code_point), 16)
                           .ptr;
      out += "\\u{";
      out.append(hex.data(), end);
      out += '}';
    } else {
      out += sequence;
    }
  }
  out += '"';
  return out;
}

// The shortest text that reads back as the same double, laid out as the reference reader prints
// floats: plain digits with ".0" up to 16 integer digits, "0.000ddd" down to 1e-5, else "d.ddde-7".
std::string float_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                 std::chars_format::scientific)
                       .ptr;
  const std::string_view scientific(buffer.data(), end);
  const auto e = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e > 1) digits += scientific.substr(2, e - 2);
  auto exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int integer_digits = exponent + 1;  // 10^(integer_digits-1) <= |value| < 10^integer_digits
  std::string out = std::signbit(value) ? "-" : "";
  if (integer_digits >= length && integer_digits <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(integer_digits - length), '0');
    out += ".0";
  } else if (integer_digits > 0 && integer_digits <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(integer_digits));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(integer_digits));
  } else if (integer_digits > -5 && integer_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string describe(const Number& number) {
  if (const auto* value = std::get_if<double>(&number))
    return "floating point `" + float_text(*value) + "`";
  const auto integer = std::visit([](auto value) { return std::to_string(value); }, number);
  return "integer `" + integer + "`";
}

Failure invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected), {}};
}

Failure invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected), {}};
}

Failure missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`", {}};
}

Failure duplicate_field(std::string_view key) {
  return {"duplicate field `" + std::string(key) + "`", {}};
}

Failure invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected), {}};
}

std::string account_array_expecting() {
  return std::string(expecting::kAccount) + " with " + std::to_string(kAccountKeys.size()) +
         " elements";
}

Step<std::int64_t> to_i64(const Number& number) {
  if (const auto* value = std::get_if<std::int64_t>(&number)) return *value;
  if (const auto* value = std::get_if<std::uint64_t>(&number)) {
    if (*value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*value);
    return std::unexpected(invalid_value(describe(number), expecting::kI64));
  }
  return std::unexpected(invalid_type(describe(number), expecting::kI64));
}

// Reads the body front to back; each method leaves `index_` just past what it consumed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}

  Step<MeResponse> document() {
    auto account = record<MeResponse>(expecting::kAccount, &Reader::account_from_object,
                                      &Reader::account_from_array);
    if (account && skip_whitespace())
      return std::unexpected(peek_error(message::kTrailingCharacters));
    return account;
  }

 private:
  using OptionalByte = std::optional<std::uint8_t>;

  OptionalByte peek() const {
    return index_ < body_.size() ? OptionalByte(body_[index_]) : std::nullopt;
  }
  std::uint8_t peek_or_null() const { return peek().value_or(0); }
  void eat() { ++index_; }
  OptionalByte next() {
    const auto byte = peek();
    if (byte) ++index_;
    return byte;
  }

  OptionalByte skip_whitespace() {
    for (; index_ < body_.size(); ++index_) {
      const auto byte = body_[index_];
      if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r') return byte;
    }
    return std::nullopt;
  }

  // At the last byte read, or at the byte looked at but not yet read.
  Failure error(std::string_view text) const { return {std::string(text), index_}; }
  Failure peek_error(std::string_view text) const {
    return {std::string(text), std::min(body_.size(), index_ + 1)};
  }
  Failure placed(Failure failure) const {
    if (!failure.offset) failure.offset = index_;
    return failure;
  }

  // A record comes as an object, or as an array of its members' values in declaration order.
  template <class Record>
  Step<Record> record(std::string_view expected, Step<Record> (Reader::*from_object)(),
                      Step<Record> (Reader::*from_array)()) {
    const auto opening = skip_whitespace();
    if (!opening) return std::unexpected(peek_error(message::kEofValue));
    Step<Record> value;
    if (*opening == '{' || *opening == '[') {
      if (--remaining_depth_ == 0) return std::unexpected(peek_error(message::kRecursionLimit));
      eat();
      const bool object = *opening == '{';
      value = object ? (this->*from_object)() : (this->*from_array)();
      ++remaining_depth_;
      // The closing bracket is read even after a failure, so record-level failures point at it.
      auto closed = object ? end_object() : end_array();
      if (value && !closed) value = std::unexpected(std::move(closed.error()));
    } else {
      value = std::unexpected(peek_invalid_type(expected));
    }
    if (!value) return std::unexpected(placed(std::move(value.error())));
    return value;
  }

  // Reads the value found where `expected` was wanted, to say what it was.
  Failure peek_invalid_type(std::string_view expected) {
    const auto byte = peek_or_null();
    if (byte == '-' || is_digit(byte)) {
      if (byte == '-') eat();
      auto number = parse_integer(byte != '-');
      if (!number) return std::move(number.error());
      return placed(invalid_type(describe(*number), expected));
    }
    std::string found;
    switch (byte) {
      case 'n':
      case 't':
      case 'f': {
        eat();
        const std::string_view rest = byte == 'n' ? "ull" : byte == 't' ? "rue" : "alse";
        if (auto step = ident(rest); !step) return std::move(step.error());
        found = byte == 'n' ? "null" : byte == 't' ? "boolean `true`" : "boolean `false`";
        break;
      }
      case '"': {
        eat();
        auto text = parse_string();
        if (!text) return std::move(text.error());
        found = "string " + quoted(*text);
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        return peek_error(message::kExpectedValue);
    }
    return placed(invalid_type(found, expected));
  }

  Step<MeResponse> account_from_object() {
    MeResponse account;
    std::array<bool, kAccountKeys.size()> seen{};
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const auto member =
          static_cast<std::size_t>(std::ranges::find(kAccountKeys, **key) - kAccountKeys.begin());
      if (member == kAccountKeys.size()) {
        KAVRO_TRY(colon());
        KAVRO_TRY(skip_value());
        continue;
      }
      if (seen[member]) return std::unexpected(duplicate_field(kAccountKeys[member]));
      seen[member] = true;
      KAVRO_TRY(colon());
      KAVRO_TRY(account_member(account, static_cast<Member>(member)));
    }
    if (!seen[kOk]) return std::unexpected(missing_field(kAccountKeys[kOk]));
    return account;
  }

  Step<MeResponse> account_from_array() {
    MeResponse account;
    bool first = true;
    for (std::size_t member = 0; member < kAccountKeys.size(); ++member) {
      auto more = next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(invalid_length(member, account_array_expecting()));
      KAVRO_TRY(account_member(account, static_cast<Member>(member)));
    }
    return account;
  }

  Step<void> account_member(MeResponse& account, Member member) {
    switch (member) {
      case kOk:
        return assign(account.ok, boolean());
      case kUserType:
        return assign(account.user_type, nullable(&Reader::string_value));
      case kUserId:
        return assign(account.user_id, nullable(&Reader::i64));
      case kName:
        return assign(account.name, nullable(&Reader::string_value));
      case kBrandId:
        return assign(account.brand_id, nullable(&Reader::i64));
      case kNotifications:
        return assign(account.notifications, nullable(&Reader::notifications));
      case kServerTime:
        return assign(account.server_time, nullable(&Reader::string_value));
    }
    return {};
  }

  Step<NotificationsState> notifications() {
    return record<NotificationsState>(expecting::kNotifications, &Reader::notifications_from_object,
                                      &Reader::notifications_from_array);
  }

  Step<NotificationsState> notifications_from_object() {
    NotificationsState state;
    bool seen = false;
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      if (**key != kUnreadKey) {
        KAVRO_TRY(colon());
        KAVRO_TRY(skip_value());
        continue;
      }
      if (seen) return std::unexpected(duplicate_field(kUnreadKey));
      seen = true;
      KAVRO_TRY(colon());
      KAVRO_TRY(assign(state.unread, i64()));
    }
    return state;
  }

  Step<NotificationsState> notifications_from_array() {
    NotificationsState state;
    bool first = true;
    auto more = next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) KAVRO_TRY(assign(state.unread, i64()));
    return state;
  }

  template <class T, class U>
  static Step<void> assign(T& target, Step<U> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
  }

  // JSON null gives no value; anything else must be what `read` takes.
  template <class T>
  Step<std::optional<T>> nullable(Step<T> (Reader::*read)()) {
    if (skip_whitespace() == 'n') {
      eat();
      KAVRO_TRY(ident("ull"));
      return std::nullopt;
    }
    auto value = (this->*read)();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

  Step<bool> boolean() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofValue));
    if (*byte == 't' || *byte == 'f') {
      eat();
      KAVRO_TRY(ident(*byte == 't' ? "rue" : "alse"));
      return *byte == 't';
    }
    return std::unexpected(peek_invalid_type(expecting::kBoolean));
  }

  Step<std::string> string_value() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofValue));
    if (*byte != '"') return std::unexpected(peek_invalid_type(expecting::kString));
    eat();
    return parse_string();
  }

  Step<std::int64_t> i64() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofValue));
    if (*byte != '-' && !is_digit(*byte))
      return std::unexpected(peek_invalid_type(expecting::kI64));
    const bool positive = *byte != '-';
    if (!positive) eat();
    auto number = parse_integer(positive);
    if (!number) return std::unexpected(std::move(number.error()));
    auto value = to_i64(*number);
    if (!value) return std::unexpected(placed(std::move(value.error())));
    return value;
  }

  Step<void> ident(std::string_view rest) {
    for (const char expected : rest) {
      const auto byte = next();
      if (!byte) return std::unexpected(error(message::kEofValue));
      if (*byte != static_cast<std::uint8_t>(expected))
        return std::unexpected(error(message::kExpectedIdent));
    }
    return {};
  }

  Step<void> colon() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofObject));
    if (*byte != ':') return std::unexpected(peek_error(message::kExpectedColon));
    eat();
    return {};
  }

  // The next key of an object, or none at its closing brace, which stays unread.
  Step<std::optional<std::string>> next_key(bool& first) {
    auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofObject));
    if (*byte == '}') return std::nullopt;
    if (*byte == ',' && !first) {
      eat();
      byte = skip_whitespace();
    } else if (first) {
      first = false;
    } else {
      return std::unexpected(peek_error(message::kExpectedObjectCommaOrEnd));
    }
    if (!byte) return std::unexpected(peek_error(message::kEofValue));
    if (*byte == '}') return std::unexpected(peek_error(message::kTrailingComma));
    if (*byte != '"') return std::unexpected(peek_error(message::kKeyMustBeAString));
    eat();
    auto key = parse_string();
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional(std::move(*key));
  }

  // Whether another element follows in an array; the closing bracket stays unread.
  Step<bool> next_element(bool& first) {
    auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofList));
    if (*byte == ']') return false;
    if (*byte == ',' && !first) {
      eat();
      byte = skip_whitespace();
    } else if (first) {
      first = false;
    } else {
      return std::unexpected(peek_error(message::kExpectedListCommaOrEnd));
    }
    if (!byte) return std::unexpected(peek_error(message::kEofValue));
    if (*byte == ']') return std::unexpected(peek_error(message::kTrailingComma));
    return true;
  }

  Step<void> end_object() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofObject));
    if (*byte == '}') {
      eat();
      return {};
    }
    return std::unexpected(
        peek_error(*byte == ',' ? message::kTrailingComma : message::kTrailingCharacters));
  }

  Step<void> end_array() {
    const auto byte = skip_whitespace();
    if (!byte) return std::unexpected(peek_error(message::kEofList));
    if (*byte == ']') {
      eat();
      return {};
    }
    if (*byte == ',') {
      eat();
      return std::unexpected(peek_error(skip_whitespace() == ']' ? message::kTrailingComma
                                                                 : message::kTrailingCharacters));
    }
    return std::unexpected(peek_error(message::kTrailingCharacters));
  }

  // --- numbers: integers up to 2^64-1 stay exact, everything else becomes a double.

  // After the sign.
  Step<Number> parse_integer(bool positive) {
    const auto first = next();
    if (!first) return std::unexpected(error(message::kEofValue));
    if (*first == '0') {
      if (is_digit(peek_or_null())) return std::unexpected(peek_error(message::kInvalidNumber));
      return parse_number(positive, 0);
    }
    if (!is_digit(*first)) return std::unexpected(error(message::kInvalidNumber));
    std::uint64_t significand = *first - '0';
    for (;;) {
      const auto byte = peek_or_null();
      if (!is_digit(byte)) return parse_number(positive, significand);
      const std::uint64_t digit = byte - '0';
      if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max()))
        return as_number(parse_long_integer(positive, significand));
      eat();
      significand = significand * 10 + digit;
    }
  }

  static Step<Number> as_number(Step<double> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return Number(*value);
  }

  Step<Number> parse_number(bool positive, std::uint64_t significand) {
    const auto byte = peek_or_null();
    if (byte == '.') return as_number(parse_decimal(positive, significand, 0));
    if (byte == 'e' || byte == 'E') return as_number(parse_exponent(positive, significand, 0));
    if (positive) return Number(significand);
    // -0 and anything below the signed range become doubles.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) return Number(-static_cast<double>(significand));
    return Number(negated);
  }

  Step<double> parse_long_integer(bool positive, std::uint64_t significand) {
    std::int64_t exponent = 0;
    for (;;) {
      const auto byte = peek_or_null();
      if (is_digit(byte)) {
        eat();
        ++exponent;
      } else if (byte == '.') {
        return parse_decimal(positive, significand, exponent);
      } else if (byte == 'e' || byte == 'E') {
        return parse_exponent(positive, significand, exponent);
      } else {
        return from_parts(positive, significand, exponent);
      }
    }
  }

  Step<double> parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent) {
    eat();
    std::int64_t fraction_digits = 0;
    for (auto byte = peek_or_null(); is_digit(byte); byte = peek_or_null()) {
      const std::uint64_t digit = byte - '0';
      if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
        // Further digits cannot change the double any more.
        while (is_digit(peek_or_null())) eat();
        return exponent_or_value(positive, significand, exponent - fraction_digits);
      }
      eat();
      significand = significand * 10 + digit;
      ++fraction_digits;
    }
    if (fraction_digits == 0) {
      return std::unexpected(peek_error(peek() ? message::kInvalidNumber : message::kEofValue));
    }
    return exponent_or_value(positive, significand, exponent - fraction_digits);
  }

  Step<double> exponent_or_value(bool positive, std::uint64_t significand, std::int64_t exponent) {
    const auto byte = peek_or_null();
    if (byte == 'e' || byte == 'E') return parse_exponent(positive, significand, exponent);
    return from_parts(positive, significand, exponent);
  }

  Step<double> parse_exponent(bool positive, std::uint64_t significand,
                              std::int64_t starting_exponent) {
    eat();
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exponent = false;
    }
    const auto first = next();
    if (!first) return std::unexpected(error(message::kEofValue));
    if (!is_digit(*first)) return std::unexpected(error(message::kInvalidNumber));
    std::int32_t exponent = *first - '0';
    for (auto byte = peek_or_null(); is_digit(byte); byte = peek_or_null()) {
      eat();
      const std::int32_t digit = byte - '0';
      if (overflows(exponent, digit, std::numeric_limits<std::int32_t>::max())) {
        // Error rather than infinity; a tiny or zero value is zero.
        if (significand != 0 && positive_exponent)
          return std::unexpected(error(message::kNumberOutOfRange));
        while (is_digit(peek_or_null())) eat();
        return positive ? 0.0 : -0.0;
      }
      exponent = exponent * 10 + digit;
    }
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
    const auto total =
        std::clamp(positive_exponent ? starting_exponent + exponent : starting_exponent - exponent,
                   kLowest, kHighest);
    return from_parts(positive, significand, total);
  }

  Step<double> from_parts(bool positive, std::uint64_t significand, std::int64_t exponent) {
    const auto& powers = powers_of_ten();
    auto value = static_cast<double>(significand);
    for (;;) {
      const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
      if (magnitude < powers.size()) {
        if (exponent >= 0) {
          value *= powers[magnitude];
          if (std::isinf(value)) return std::unexpected(error(message::kNumberOutOfRange));
        } else {
          value /= powers[magnitude];
        }
        break;
      }
      if (value == 0) break;
      if (exponent >= 0) return std::unexpected(error(message::kNumberOutOfRange));
      value /= 1e308;
      exponent += 308;
    }
    return positive ? value : -value;
  }

  // --- strings

  static bool ends_run(std::uint8_t byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

  // After the opening quote; the text must be UTF-8 once its escapes are resolved.
  Step<std::string> parse_string() {
    std::string text;
    for (;;) {
      const auto start = index_;
      while (index_ < body_.size() && !ends_run(body_[index_])) ++index_;
      text.append(reinterpret_cast<const char*>(body_.data()) + start, index_ - start);
      if (index_ == body_.size()) return std::unexpected(error(message::kEofString));
      const auto byte = body_[index_++];
      if (byte == '"') {
        if (!is_utf8(text)) return std::unexpected(error(message::kInvalidCodePoint));
        return text;
      }
      if (byte != '\\') return std::unexpected(error(message::kControlCharacter));
      KAVRO_TRY(parse_escape(text));
    }
  }

  Step<void> parse_escape(std::string& text) {
    const auto byte = next();
    if (!byte) return std::unexpected(error(message::kEofString));
    switch (*byte) {
      case '"':
      case '\\':
      case '/':
        text += static_cast<char>(*byte);
        return {};
      case 'b':
        text += '\b';
        return {};
      case 'f':
        text += '\f';
        return {};
      case 'n':
        text += '\n';
        return {};
      case 'r':
        text += '\r';
        return {};
      case 't':
        text += '\t';
        return {};
      case 'u':
        return parse_unicode_escape(text);
      default:
        return std::unexpected(error(message::kInvalidEscape));
    }
  }

  // After "\u"; a code point above U+FFFF comes as a leading and a trailing surrogate escape.
  Step<void> parse_unicode_escape(std::string& text) {
    const auto leading = hex_escape();
    if (!leading) return std::unexpected(leading.error());
    if (*leading >= 0xDC00 && *leading <= 0xDFFF)
      return std::unexpected(error(message::kLoneLeadingSurrogate));
    if (*leading < 0xD800 || *leading > 0xDBFF) {
      append_utf8(text, *leading);
      return {};
    }
    for (const std::uint8_t expected : {std::uint8_t{'\\'}, std::uint8_t{'u'}}) {
      const auto byte = peek();
      if (!byte) return std::unexpected(error(message::kEofString));
      eat();
      if (*byte != expected) return std::unexpected(error(message::kUnexpectedEndOfHexEscape));
    }
    const auto trailing = hex_escape();
    if (!trailing) return std::unexpected(trailing.error());
    if (*trailing < 0xDC00 || *trailing > 0xDFFF)
      return std::unexpected(error(message::kLoneLeadingSurrogate));
    append_utf8(text, 0x10000 + ((*leading - 0xD800) << 10 | (*trailing - 0xDC00)));
    return {};
  }

  // Four hex digits, all read before they are judged.
  Step<char32_t> hex_escape() {
    if (body_.size() - index_ < 4) {
      index_ = body_.size();
      return std::unexpected(error(message::kEofString));
    }
    char32_t value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const auto byte = body_[index_++];
      const int digit = byte >= '0' && byte <= '9'   ? byte - '0'
                        : byte >= 'a' && byte <= 'f' ? byte - 'a' + 10
                        : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10
                                                     : -1;
      valid = valid && digit >= 0;
      value = value << 4 | static_cast<char32_t>(std::max(digit, 0));
    }
    if (!valid) return std::unexpected(error(message::kInvalidEscape));
    return value;
  }

  // --- values of unknown keys: checked for form only, without recursion or nesting allowance.

  Step<void> skip_value() {
    std::vector<std::uint8_t> open;  // the brackets around the enclosing container
    std::optional<std::uint8_t> enclosing;
    for (;;) {
      const auto byte = skip_whitespace();
      if (!byte) return std::unexpected(peek_error(message::kEofValue));
      std::optional<std::uint8_t> opened;
      if (*byte == '-' || is_digit(*byte)) {
        if (*byte == '-') eat();
        KAVRO_TRY(skip_number());
      } else if (*byte == 'n' || *byte == 't' || *byte == 'f') {
        eat();
        KAVRO_TRY(ident(*byte == 'n' ? "ull" : *byte == 't' ? "rue" : "alse"));
      } else if (*byte == '"') {
        eat();
        KAVRO_TRY(skip_string());
      } else if (*byte == '[' || *byte == '{') {
        if (enclosing) open.push_back(*enclosing);
        enclosing.reset();
        eat();
        opened = *byte;
      } else {
        return std::unexpected(peek_error(message::kExpectedValue));
      }

      bool accept_comma = false;
      std::uint8_t frame = 0;
      if (opened) {
        frame = *opened;
      } else if (enclosing) {
        accept_comma = true;
        frame = *enclosing;
        enclosing.reset();
      } else if (!open.empty()) {
        accept_comma = true;
        frame = open.back();
        open.pop_back();
      } else {
        return {};
      }

      for (;;) {
        const auto after = skip_whitespace();
        if (!after) {
          return std::unexpected(
              peek_error(frame == '[' ? message::kEofList : message::kEofObject));
        }
        if (*after == ',' && accept_comma) {
          eat();
          break;
        }
        const bool closes = (*after == ']' && frame == '[') || (*after == '}' && frame == '{');
        if (!closes) {
          if (accept_comma) {
            return std::unexpected(peek_error(frame == '[' ? message::kExpectedListCommaOrEnd
                                                           : message::kExpectedObjectCommaOrEnd));
          }
          break;
        }
        eat();
        if (open.empty()) return {};
        frame = open.back();
        open.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        const auto quote = skip_whitespace();
        if (!quote) return std::unexpected(peek_error(message::kEofObject));
        if (*quote != '"') return std::unexpected(peek_error(message::kKeyMustBeAString));
        eat();
        KAVRO_TRY(skip_string());
        KAVRO_TRY(colon());
      }
      enclosing = frame;
    }
  }

  // After the sign; only the grammar is checked, not the range.
  Step<void> skip_number() {
    const auto first = next().value_or(0);
    if (first == '0') {
      if (is_digit(peek_or_null())) return std::unexpected(peek_error(message::kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek_or_null())) eat();
    } else {
      return std::unexpected(error(message::kInvalidNumber));
    }
    if (peek_or_null() == '.') {
      eat();
      if (!is_digit(peek_or_null())) return std::unexpected(peek_error(message::kInvalidNumber));
      while (is_digit(peek_or_null())) eat();
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      if (!is_digit(next().value_or(0))) return std::unexpected(error(message::kInvalidNumber));
      while (is_digit(peek_or_null())) eat();
    }
    return {};
  }

  // After the opening quote; escapes must be well-formed, the text need not be UTF-8.
  Step<void> skip_string() {
    for (;;) {
      while (index_ < body_.size() && !ends_run(body_[index_])) ++index_;
      if (index_ == body_.size()) return std::unexpected(error(message::kEofString));
      const auto byte = body_[index_++];
      if (byte == '"') return {};
      if (byte != '\\') return std::unexpected(error(message::kControlCharacter));
      const auto escaped = next();
      if (!escaped) return std::unexpected(error(message::kEofString));
      switch (*escaped) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          KAVRO_TRY(hex_escape());
          break;
        default:
          return std::unexpected(error(message::kInvalidEscape));
      }
    }
  }

  std::span<const std::uint8_t> body_;
  std::size_t index_ = 0;
  int remaining_depth_ = kNestingAllowance;
};

DecodeError locate(std::span<const std::uint8_t> body, Failure failure) {
  const auto read = body.first(std::min(failure.offset.value_or(body.size()), body.size()));
  const auto last_newline = std::ranges::find(read.rbegin(), read.rend(), '\n');
  const auto line_start = static_cast<std::size_t>(read.rend() - last_newline);
  return DecodeError{
      .text = std::move(failure.text),
      .line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n')),
      .column = read.size() - line_start,
  };
}

}  // namespace

std::string DecodeError::display() const {
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<MeResponse, DecodeError> parse_me_response(std::span<const std::uint8_t> body) {
  auto account = Reader(body).document();
  if (!account) return std::unexpected(locate(body, std::move(account.error())));
  return std::move(*account);
}

}  // namespace kavro
