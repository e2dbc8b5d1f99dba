/*
 * Tests shell::Version. parse returns either a Version or an error whose text names the problem
 * and quotes the input. Versions order by semantic-version precedence, with build metadata
 * breaking the remaining ties, and to_string gives back canonical text. The parsed helper records
 * a failure yet returns a default Version, so comparisons still run.
 */
#include "shell/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

// On failure this adds a gtest error naming the text, then falls back to Version{}.
Version parsed(std::string_view text) {
  auto version = Version::parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << version.error().text;
  return version.value_or(Version{});
}

struct OrderedPair {
  std::string_view lower;
  std::string_view higher;
};

TEST(VersionTest, OrdersByPrecedenceThenBuildMetadata) {
  // The pairs show the rules. Numeric fields compare by value, even past 64 bits inside a
  // pre-release, and a pre-release sorts below its release. Numeric identifiers come before
  // alphanumeric ones, alphanumerics compare byte-wise, and a longer list wins on an equal prefix.
  // No build metadata sorts below some, and "01" against "1" is decided by text after the values
  // tie.
  constexpr OrderedPair pairs[] = {
      {"1.0.9", "1.0.10"},
      {"1.0.9", "1.1.0"},
      {"1.9.9", "2.0.0"},
      {"1.0.9-beta", "1.0.9"},
      {"1.0.9-rc.1", "1.0.9"},
      {"1.0.9", "1.1.0-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-A", "1.0.0-a"},                                         // byte-wise: upper case first
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},  // past 64 bits
      {"1.0.9", "1.0.9+build.2"},
      {"1.0.9+build.2", "1.0.9+build.10"},
      {"1.0.9+build", "1.0.9+build.1"},
      {"1.0.9+1", "1.0.9+a"},
      {"1.0.9+01", "1.0.9+1"},  // equal numbers, different texts: must not tie
      {"1.0.9-rc.1+zzz", "1.0.9"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [lower, higher] : pairs) {
    const auto a = parsed(lower);
    const auto b = parsed(higher);
    EXPECT_LT(a, b) << lower << " < " << higher;
    EXPECT_GT(b, a) << higher << " > " << lower;
    EXPECT_NE(a, b) << lower << " != " << higher;
    // Parsing the same text twice must compare equal, so ordering depends on content alone.
    EXPECT_EQ(a, parsed(lower)) << lower;
  }
}

struct Rejected {
  std::string_view text;
  std::string_view problem;  // part of the error text
};

TEST(VersionTest, RejectsMalformedTextNamingTheProblem) {
  // Major, minor and patch must fit 64 bits, so 18446744073709551616 fails. Leading zeros are
  // refused in those fields and in numeric pre-release identifiers, and a non-ASCII byte is shown
  // in hex.
  constexpr Rejected cases[] = {
      {"", "missing major version number"},
      {"1", "missing minor version number"},
      {"1.0", "missing patch version number"},
      {"1.0.", "missing patch version number"},
      {"01.0.0", "major version number has a leading zero"},
      {"1.00.0", "minor version number has a leading zero"},
      {"1.0.00", "patch version number has a leading zero"},
      {"1.0.0-", "empty pre-release identifier"},
      {"1.0.0-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.0.0+", "empty build metadata identifier"},
      {"1.0.0-a..b", "empty pre-release identifier"},
      {"1.0.0-a.+b", "empty pre-release identifier"},
      {"1.0.0+b.", "empty build metadata identifier"},
      {"1.0.0-a_b", "unexpected character '_' in pre-release"},
      {"1.0.0+a+b", "unexpected character '+' in build metadata"},
      {"v1.0.0", "unexpected character 'v' where the major version number belongs"},
      {" 1.0.0", "unexpected character ' ' where the major version number belongs"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0x", "unexpected character 'x' after patch version number"},
      {"1,0.0", "unexpected character ',' after major version number"},
      {"1.0.0-\xC3\xA9", "unexpected character byte 0xc3 in pre-release"},
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.0.99999999999999999999", "patch version number is too large"},
  };
  for (const auto& [text, problem] : cases) {
    const auto version = Version::parse(text);
    // gtest streams the message only on failure, and that is when version holds a value, so the
    // dereference is reached only then.
    ASSERT_FALSE(version.has_value()) << '"' << text << "\" parsed as " << version->to_string();
    EXPECT_NE(version.error().text.find(problem), std::string::npos)
        << '"' << text << "\": " << version.error().text;
    EXPECT_NE(version.error().text.find("\"" + std::string(text) + "\""), std::string::npos)
        << "the input is not quoted: " << version.error().text;
  }
}

TEST(VersionTest, CanonicalTextRoundTrips) {
  // Build identifiers keep leading zeros, identifiers may be made only of hyphens, and the 64-bit
  // maximum survives in every field.
  constexpr std::string_view texts[] = {
      "0.0.0",
      "1.0.9",
      "18446744073709551615.18446744073709551615.18446744073709551615",
      "1.0.0-0",
      "1.0.0-alpha.1.x-y-z.--",
      "1.0.0+001.build-7",
      "1.1.0-beta.1+sha.5114f85",
  };
  for (const auto text : texts) {
    EXPECT_EQ(parsed(text).to_string(), text);
  }
}

TEST(VersionTest, ParsesIntoParts) {
  const auto version = parsed("2.10.3-rc.1+build.007");
  EXPECT_EQ(version.major, 2u);
  EXPECT_EQ(version.minor, 10u);
  EXPECT_EQ(version.patch, 3u);
  EXPECT_EQ(version.pre_release, (std::vector<std::string>{"rc", "1"}));
  // Build identifiers stay text, so "007" keeps its zeros.
  EXPECT_EQ(version.build, (std::vector<std::string>{"build", "007"}));
}

}  // namespace
}  // namespace shell
