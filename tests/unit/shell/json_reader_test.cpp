/*
 * Exercises parse_json, the JSON reader that takes a byte span, mostly through a helper that turns
 * each outcome into "ok" or the error's display text. The cases cover the nesting limit, the rule
 * that the input is one document with nothing before or after it, surrogate and range errors, and
 * how duplicate keys and integer forms come through.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/json.hpp"

namespace shell {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Views the string's bytes as unsigned bytes for the span parse_json takes; the span only borrows
// text, so text must outlive the call.
std::expected<nlohmann::json, JsonError> parse(const std::string& text) {
  return parse_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The outcome's display text, or "ok".
std::string outcome(const std::string& text) {
  const auto json = parse(text);
  return json ? "ok" : json.error().display();
}

TEST(ParseJson, BoundsNestingAndTakesNothingButOneDocument) {
  const struct {
    std::string_view name;
    std::string text;
    std::string_view expected;
  } cases[] = {
      {"nesting just below the limit", repeat("[", 127) + repeat("]", 127), "ok"},
      {"nesting at the limit", repeat("[", 128) + repeat("]", 128),
       "recursion limit exceeded at line 1 column 128"},
      {"objects count as arrays do", repeat(R"({"a":)", 128) + "1" + repeat("}", 128),
       "recursion limit exceeded at line 1 column 636"},
      {"a million unclosed arrays", repeat("[", 1'000'000),
       "recursion limit exceeded at line 1 column 128"},
      {"a NUL after the document", std::string("{}\0", 3),
       "trailing characters at line 1 column 3"},
      {"a byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"a lone surrogate", R"(["\udc00"])",
       "lone leading surrogate in hex escape at line 1 column 8"},
      {"a number beyond a double", "[1e400]", "number out of range at line 1 column 6"},
      {"a tiny number", "[1e-400]", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST(ParseJson, KeepsValuesAsTheyWereSent) {
  const auto json =
      parse(R"({"a": [1, -2, 18446744073709551615, 2.5, -0], "b": "\u00e9", "a": null})");
  // On failure, the error's display text is printed with the assertion so the cause is visible.
  ASSERT_TRUE(json.has_value()) << json.error().display();
  // A repeated key keeps its last value.
  EXPECT_EQ(*json, nlohmann::json::parse(R"({"a": null, "b": "\u00e9"})"));
  const auto numbers = parse("[1, -2, 18446744073709551615, 2.5, -0]");
  ASSERT_TRUE(numbers.has_value());
  // 18446744073709551615 is 2^64 − 1, which fits only an unsigned 64-bit integer, so it must stay
  // unsigned rather than become a double.
  EXPECT_TRUE((*numbers)[2].is_number_unsigned());
  // Without fraction or exponent, -0 is the integer 0.
  EXPECT_TRUE((*numbers)[4].is_number_integer());
  EXPECT_EQ((*numbers)[4].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace shell
