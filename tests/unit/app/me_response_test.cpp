/*
 * Table-driven tests of parse_me_response. Each Case pairs a raw body with either the decoded
 * MeResponse or the exact display text of the error, line and column included. Builder helpers
 * start from a record with only ok set and fill in the one or two members a case needs, so the
 * expected and decoded records compare whole with operator==. PrintTo overloads make gtest
 * failures show a record's members, or a case's name, instead of bytes. The cases cover accepted
 * records, type and range failures, non-object tops, trailing data, truncated bodies, malformed
 * JSON and positions over several lines.
 */
#include "account_poller/me_response.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <variant>

namespace kavro {

// Declared in the record's own namespace so gtest finds it by argument-dependent lookup when
// EXPECT_EQ fails. Absent optionals print as "-" and text is quoted, so an absent name and an
// empty one print differently.
void PrintTo(const MeResponse& account, std::ostream* out) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("-");
  };
  const auto number = [](const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("-");
  };
  *out << "{ok " << account.ok << ", user_type " << text(account.user_type) << ", user_id "
       << number(account.user_id) << ", name " << text(account.name) << ", brand_id "
       << number(account.brand_id) << ", unread "
       << (account.notifications ? std::to_string(account.notifications->unread) : "-")
       << ", server_time " << text(account.server_time) << "}";
}

}  // namespace kavro

namespace {

using kavro::MeResponse;
using kavro::NotificationsState;

// The decoded record, or the error's display text.
using Outcome = std::variant<MeResponse, std::string>;

// One parameter of the suite: name becomes the test name, body is fed to the parser as bytes, and
// expected picks which branch of the test runs.
struct Case {
  std::string name;
  std::string body;
  Outcome expected;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The base record: ok set and every optional member absent, which is what a body holding only ok
// decodes to.
MeResponse account(bool ok = true) {
  MeResponse record;
  record.ok = ok;
  return record;
}

// A present notifications member with this unread count; the bodies with {} or [] decode to zero
// through here.
MeResponse with_unread(std::int64_t unread) {
  auto record = account();
  record.notifications = NotificationsState{unread};
  return record;
}

MeResponse with_user_id(std::int64_t user_id) {
  auto record = account();
  record.user_id = user_id;
  return record;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Mirrors the EveryMember body member for member; brand_id is negative to show signed decoding.
MeResponse every_member() {
  return MeResponse{.ok = true,
                    .user_type = "member",
                    .user_id = 12,
                    .name = "Sara",
                    .brand_id = -3,
                    .notifications = NotificationsState{5},
                    .server_time = "2024-05-01T10:00:00Z"};
}

// The exact i64 limits decode. One past the maximum is rejected as an invalid integer
// (UnreadAboveI64), while one below the minimum is reported as a floating point value
// (UserIdBelowI64).
MeResponse integer_bounds() {
  auto record = account();
  record.user_id = std::numeric_limits<std::int64_t>::max();
  record.brand_id = std::numeric_limits<std::int64_t>::min();
  return record;
}

MeResponse named(std::string name) {
  auto record = account();
  record.name = std::move(name);
  return record;
}

// The array form fills members in declaration order: ok, user_type, user_id, name, brand_id,
// notifications, server_time. Here null leaves user_type, brand_id and server_time absent, and
// {"unread":2} fills notifications.
MeResponse from_array() {
  auto record = with_unread(2);
  record.user_id = 12;
  record.name = "n";
  return record;
}

// Members given in reverse order still land in their fields, and ok may be false.
MeResponse unordered() {
  auto record = account(false);
  record.server_time = "t";
  record.notifications = NotificationsState{1};
  return record;
}

// Columns are 1-based and name the last byte read: in {"ok":1} the error sits at column 7, the
// digit, while an empty body and a body ending in a line feed report column 0. A null member stays
// absent, but an empty notifications object counts zero. Unknown members are skipped after a check
// of their form only: 1e400, a raw 0xFF byte or a lone surrogate there is accepted, though the
// same number under user_id fails and a leading zero, bare minus or stray trailing comma fails
// anywhere.
const Case kCases[] = {
    // Records that decode.
    {"OnlyOkTrue", R"({"ok":true})", account(true)},
    {"OnlyOkFalse", R"({"ok":false})", account(false)},
    {"EveryMember",
     R"({"ok":true,"user_type":"member","user_id":12,"name":"Sara","brand_id":-3,)"
     R"("notifications":{"unread":5},"server_time":"2024-05-01T10:00:00Z"})",
     every_member()},
    {"MembersInAnyOrder", R"({"server_time":"t","notifications":{"unread":1},"ok":false})",
     unordered()},
    {"EmptyNotificationsCountsZero", R"({"ok":true,"notifications":{}})", with_unread(0)},
    {"NullNotificationsIsAbsent", R"({"ok":true,"notifications":null})", account()},
    {"NullMembersAreAbsent",
     R"({"ok":true,"user_type":null,"user_id":null,"name":null,"brand_id":null,)"
     R"("server_time":null})",
     account()},
    {"NegativeUnread", R"({"ok":true,"notifications":{"unread":-4}})", with_unread(-4)},
    {"NegativeZeroUnreadIsZero", R"({"ok":true,"notifications":{"unread":-0}})", with_unread(0)},
    {"NegativeZeroUserIdIsZero", R"({"ok":true,"user_id":-0})", with_user_id(0)},
    {"IntegerBounds",
     R"({"ok":true,"user_id":9223372036854775807,"brand_id":-9223372036854775808})",
     integer_bounds()},
    {"UserIdInteger", R"({"ok":true,"user_id":12})", with_user_id(12)},
    {"EscapedKeyMatches", R"({"\u006fk":true})", account(true)},
    {"EscapesResolved", R"({"ok":true,"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00"})",
     named("a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80")},
    {"RawUtf8Text", "{\"ok\":true,\"name\":\"\xD8\xA7\xD8\xB9\xD9\x84\xD8\xA7\xD9\x86\"}",
     named("\xD8\xA7\xD8\xB9\xD9\x84\xD8\xA7\xD9\x86")},
    {"UnknownKeysRepeatWithAnyType", R"({"x":1,"x":"a","x":[{"y":null}],"x":{},"ok":false})",
     account(false)},
    {"UnknownKeysInNotifications",
     R"({"ok":true,"notifications":{"total":9,"unread":2,"items":[{"id":1}]}})", with_unread(2)},
    {"DeepArraysUnderUnknownKey",
     R"({"x":)" + repeat("[", 1000) + repeat("]", 1000) + R"(,"ok":true})", account()},
    {"DeepObjectsUnderUnknownKey",
     R"({"ok":true,"x":)" + repeat(R"({"a":)", 1000) + "1" + repeat("}", 1000) + "}", account()},
    {"UnknownValuesAreCheckedForFormOnly",
     "{\"x\":1e400,\"y\":\"\xFF\",\"z\":\"\\udc00\",\"ok\":true}", account()},
    {"TrailingLineFeed", "{\"ok\":true}\n", account()},
    {"TrailingWhitespaceRun", "{\"ok\":true} \t\r\n \n", account()},
    {"WhitespaceAroundTokens", "\r\n\t { \"ok\" :\ttrue ,\n\"name\" : \"x\" } ", named("x")},
    {"ArrayInDeclarationOrder", R"([true,null,12,"n",null,{"unread":2},null])", from_array()},
    {"NotificationsAsArray", R"({"ok":true,"notifications":[4]})", with_unread(4)},
    {"NotificationsAsEmptyArray", R"({"ok":true,"notifications":[]})", with_unread(0)},

    // Record-level failures.
    {"MissingOk", R"({"notifications":{"unread":1}})", "missing field `ok` at line 1 column 30"},
    {"EmptyObject", "{}", "missing field `ok` at line 1 column 2"},
    {"CapitalOkIsUnknown", R"({"OK":true})", "missing field `ok` at line 1 column 11"},
    {"OkNull", R"({"ok":null})", "invalid type: null, expected a boolean at line 1 column 10"},
    {"OkString", R"({"ok":"true"})",
     R"(invalid type: string "true", expected a boolean at line 1 column 12)"},
    {"OkNumber", R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
    {"UnreadNull", R"({"ok":true,"notifications":{"unread":null}})",
     "invalid type: null, expected i64 at line 1 column 41"},
    {"UnreadFloat", R"({"ok":true,"notifications":{"unread":2.0}})",
     "invalid type: floating point `2.0`, expected i64 at line 1 column 40"},
    {"UnreadString", R"({"ok":true,"notifications":{"unread":"3"}})",
     R"(invalid type: string "3", expected i64 at line 1 column 40)"},
    {"UnreadAboveI64", R"({"ok":true,"notifications":{"unread":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 56"},
    {"UnreadBoolean", R"({"ok":true,"notifications":{"unread":true}})",
     "invalid type: boolean `true`, expected i64 at line 1 column 41"},
    {"DuplicateOkEqualValues", R"({"ok":true,"ok":true})",
     "duplicate field `ok` at line 1 column 15"},
    {"DuplicateOkBeforeItsValue", R"({"ok":true,"ok")", "duplicate field `ok` at line 1 column 15"},
    {"DuplicateOkAfterBlank", R"({"ok":true, "ok" :false})",
     "duplicate field `ok` at line 1 column 17"},
    {"DuplicateName", R"({"ok":true,"name":"a","name":"a"})",
     "duplicate field `name` at line 1 column 28"},
    {"DuplicateUnread", R"({"ok":true,"notifications":{"unread":1,"unread":1}})",
     "duplicate field `unread` at line 1 column 47"},
    {"UserIdFraction", R"({"ok":true,"user_id":12.0})",
     "invalid type: floating point `12.0`, expected i64 at line 1 column 25"},
    {"UserIdExponent", R"({"ok":true,"user_id":1e2})",
     "invalid type: floating point `100.0`, expected i64 at line 1 column 24"},
    {"UserIdBelowI64", R"({"ok":true,"user_id":-9223372036854775809})",
     "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 41"},
    {"UserIdAboveU64", R"({"ok":true,"user_id":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 41"},
    {"UserIdSmallFraction", R"({"ok":true,"user_id":0.00012})",
     "invalid type: floating point `0.00012`, expected i64 at line 1 column 28"},
    {"UserIdTinyFraction", R"({"ok":true,"user_id":1.5e-7})",
     "invalid type: floating point `1.5e-7`, expected i64 at line 1 column 27"},
    {"UserIdSeventeenDigits", R"({"ok":true,"user_id":1e16})",
     "invalid type: floating point `1e16`, expected i64 at line 1 column 25"},
    {"UserIdString", R"({"ok":true,"user_id":"12"})",
     R"(invalid type: string "12", expected i64 at line 1 column 25)"},
    {"NameNumber", R"({"ok":true,"name":5})",
     "invalid type: integer `5`, expected a string at line 1 column 19"},
    {"NotificationsBoolean", R"({"ok":true,"notifications":true})",
     "invalid type: boolean `true`, expected struct NotificationsState at line 1 column 31"},
    {"NotificationsNumber", R"({"ok":true,"notifications":3})",
     "invalid type: integer `3`, expected struct NotificationsState at line 1 column 28"},
    {"NotificationsArrayTooLong", R"({"ok":true,"notifications":[4,5]})",
     "trailing characters at line 1 column 31"},

    // Something other than an object at the top.
    {"TopLevelString", R"("x")",
     R"(invalid type: string "x", expected struct MeResponse at line 1 column 3)"},
    {"TopLevelInteger", "5",
     "invalid type: integer `5`, expected struct MeResponse at line 1 column 1"},
    {"TopLevelNull", "null", "invalid type: null, expected struct MeResponse at line 1 column 4"},
    {"TopLevelTrue", "true",
     "invalid type: boolean `true`, expected struct MeResponse at line 1 column 4"},
    {"TopLevelStringQuoted", "\"a\\\"\\n\\u0001\xC3\xA9\\u200c\"",
     "invalid type: string \"a\\\"\\n\\u{1}\xC3\xA9\\u{200c}\", expected struct MeResponse at "
     "line 1 column 21"},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"ok\":true}", "expected value at line 1 column 1"},
    {"EmptyBody", "", "EOF while parsing a value at line 1 column 0"},
    {"WhitespaceOnly", " \n\t", "EOF while parsing a value at line 2 column 1"},
    {"EmptyArray", "[]",
     "invalid length 0, expected struct MeResponse with 7 elements at line 1 column 2"},
    {"ShortArray", "[true]",
     "invalid length 1, expected struct MeResponse with 7 elements at line 1 column 6"},
    {"LongArray", "[true,null,null,null,null,null,null,1]",
     "trailing characters at line 1 column 37"},
    {"ArrayWithNullOk", "[null]", "invalid type: null, expected a boolean at line 1 column 5"},
    {"DeepArraysAtTop", repeat("[", 129) + repeat("]", 129),
     "invalid type: sequence, expected a boolean at line 1 column 1"},

    // What follows the record.
    {"TrailingLetter", R"({"ok":true}x)", "trailing characters at line 1 column 12"},
    {"SecondObject", R"({"ok":true} {"ok":true})", "trailing characters at line 1 column 13"},

    // Bodies cut short.
    {"CutAfterBrace", "{", "EOF while parsing an object at line 1 column 1"},
    {"CutAfterKey", R"({"ok")", "EOF while parsing an object at line 1 column 5"},
    {"CutAfterColon", R"({"ok":)", "EOF while parsing a value at line 1 column 6"},
    {"CutInLiteral", R"({"ok":tr)", "EOF while parsing a value at line 1 column 8"},
    {"CutAfterValue", R"({"ok":true)", "EOF while parsing an object at line 1 column 10"},
    {"CutAfterComma", R"({"ok":true,)", "EOF while parsing a value at line 1 column 11"},
    {"CutInString", R"({"ok":true,"name":"Sa)", "EOF while parsing a string at line 1 column 21"},
    {"CutInHexEscape", R"({"ok":true,"name":"\u00)",
     "EOF while parsing a string at line 1 column 23"},
    {"CutInNotifications", R"({"ok":true,"notifications":{"unread":3)",
     "EOF while parsing an object at line 1 column 38"},
    {"CutAfterMinus", R"({"ok":true,"user_id":-)", "EOF while parsing a value at line 1 column 22"},
    {"CutAfterPoint", R"({"ok":true,"user_id":1.)",
     "EOF while parsing a value at line 1 column 23"},
    {"CutInSkippedArray", R"({"ok":true,"x":[1)", "EOF while parsing a list at line 1 column 17"},
    {"CutInSkippedObject", R"({"ok":true,"x":[1,{"y":)",
     "EOF while parsing a value at line 1 column 23"},

    // Malformed JSON.
    {"KeyNotString", "{1:true}", "key must be a string at line 1 column 2"},
    {"TrailingComma", R"({"ok":true,})", "trailing comma at line 1 column 12"},
    {"MissingColon", R"({"ok" true})", "expected `:` at line 1 column 7"},
    {"MissingComma", R"({"ok":true "name":"x"})", "expected `,` or `}` at line 1 column 12"},
    {"LiteralTypo", R"({"ok":tru})", "expected ident at line 1 column 10"},
    {"NullTypo", R"({"ok":nul})", "expected ident at line 1 column 10"},
    {"LeadingZero", R"({"ok":true,"user_id":01})", "invalid number at line 1 column 23"},
    {"NumberOutOfRange", R"({"ok":true,"user_id":1e400})",
     "number out of range at line 1 column 26"},
    {"InvalidEscape", R"({"ok":true,"name":"\x"})", "invalid escape at line 1 column 21"},
    {"BadHexDigit", R"({"ok":true,"name":"\u12G4"})", "invalid escape at line 1 column 25"},
    {"RawControlCharacter", "{\"ok\":true,\"name\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
    {"LoneTrailingSurrogate", R"({"ok":true,"name":"\udc00"})",
     "lone leading surrogate in hex escape at line 1 column 25"},
    {"LeadingSurrogateAlone", R"({"ok":true,"name":"\ud800"})",
     "unexpected end of hex escape at line 1 column 26"},
    {"LeadingSurrogateThenBmp", R"({"ok":true,"name":"\ud800\u0041"})",
     "lone leading surrogate in hex escape at line 1 column 31"},
    {"InvalidUtf8InText", "{\"ok\":true,\"name\":\"\xFF\"}",
     "invalid unicode code point at line 1 column 21"},
    {"InvalidUtf8InKey", "{\"\xFF\":1,\"ok\":true}",
     "invalid unicode code point at line 1 column 4"},
    {"SkippedArrayTrailingComma", R"({"x":[1,],"ok":true})", "expected value at line 1 column 9"},
    {"SkippedObjectTrailingComma", R"({"x":{"a":1,},"ok":true})",
     "key must be a string at line 1 column 13"},
    {"SkippedArrayMissingComma", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {"SkippedBareMinus", R"({"x":-})", "invalid number at line 1 column 7"},
    {"SkippedLeadingZero", R"({"x":01,"ok":true})", "invalid number at line 1 column 7"},
    {"SkippedPointWithoutDigits", R"({"x":1.})", "invalid number at line 1 column 8"},

    // Lines and columns over several lines.
    {"ErrorOnThirdLine", "{\n  \"ok\": true,\n  \"notifications\": {\"unread\": \"3\"}\n}",
     R"(invalid type: string "3", expected i64 at line 3 column 33)"},
    {"MissingOkAtClosingLine", "{\n  \"name\": \"x\"\n}", "missing field `ok` at line 3 column 1"},
    {"CarriageReturnCountsAsColumn", "{\r\n\"ok\":tru\r\n}", "expected ident at line 2 column 9"},
    {"EndRightAfterLineFeed", "{\"ok\":true,\n", "EOF while parsing a value at line 2 column 0"},
    {"TrailingOnLaterLine", "{\"ok\":true}\n\n  x", "trailing characters at line 3 column 3"},
};

// TEST_P needs a fixture type; this one holds no state of its own.
class ParseMeResponse : public testing::TestWithParam<Case> {};

TEST_P(ParseMeResponse, DecodesOrFailsExactly) {
  // The parser takes bytes, so the string's chars are viewed as uint8_t over the same storage;
  // GetParam returns a reference, so the body outlives the call.
  const auto& body = GetParam().body;
  const auto decoded =
      kavro::parse_me_response({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  // A record as the expected value means the body must decode; a string means it must fail with
  // exactly that text.
  if (const auto* expected = std::get_if<MeResponse>(&GetParam().expected)) {
    // On an unexpected failure, the parser's own message is streamed so the log shows why.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // Compares every member, so a member decoded as present where the case expects it absent also
    // fails.
    EXPECT_EQ(*decoded, *expected);
  } else {
    ASSERT_FALSE(decoded.has_value());
    // display() carries the line and column, unlike the bare text the memory test matches by
    // prefix.
    EXPECT_EQ(decoded.error().display(), std::get<std::string>(GetParam().expected));
  }
}

// Each case's name becomes its test name, so the names must be unique and may hold only letters,
// digits and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Bodies, ParseMeResponse, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
