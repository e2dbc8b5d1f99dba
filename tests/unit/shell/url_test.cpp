/*
 * Tests the shell URL helpers. parse_url splits text into scheme, host, port, path, query and
 * userinfo. check_host names what is wrong with a host, and same_origin, parse_form_urlencoded,
 * launchable, Url::origin and the ASCII text helpers are each checked against a table of cases.
 * Every loop streams the input into the failure message, so a failing row names itself. Parts
 * holds the parsed fields side by side, so a single EXPECT_EQ compares them all and prints them
 * through its operator<<.
 */
#include "shell/url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/text.hpp"

using testing::ElementsAre;
using testing::Pair;

namespace {

// Defaulted == lets a whole optional<Parts> be compared at once; an expected nullopt means
// parse_url must reject the text.
struct Parts {
  std::string scheme, host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parts& p) {
  return out << p.scheme << " | " << p.host << " | " << (p.port ? std::to_string(*p.port) : "-")
             << " | " << p.path << " | " << p.query.value_or("<none>");
}

}  // namespace

TEST(ParseUrl, SplitsWhatTheWebViewWritesOut) {
  struct Case {
    std::string_view text;
    std::optional<Parts> parts;
  };
  // The rows pin down these rules. Scheme and host come out lower-cased, while userinfo and
  // fragment are left out of the parts. A '#' ends the query even when a '?' follows it, and
  // malformed percent escapes pass through unchanged. Text is rejected when it has no scheme, a
  // scheme starting with a digit, a port above 65535 or with non-digits, or an unclosed or
  // trailing-junk bracket.
  const Case cases[] = {
      {"https://kavro.ir/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fa&ref=100%",
       Parts{
           "https", "kavro.ir", {}, "/__ext_open__", "u=https%3A%2F%2Fkavrocdn.com%2Fa&ref=100%"}},
      {"https://kavro.ir/a%zz/b?%%&x={|}#frag?x",
       Parts{"https", "kavro.ir", {}, "/a%zz/b", "%%&x={|}"}},
      {"HTTPS://KAVRO.IR:8443/p?", Parts{"https", "kavro.ir", 8443, "/p", ""}},
      {"https://user:pw@kavro.ir/p", Parts{"https", "kavro.ir", {}, "/p", {}}},
      {"http://[::1]:80/", Parts{"http", "[::1]", 80, "/", {}}},
      {"kavro://localhost/index.html", Parts{"kavro", "localhost", {}, "/index.html", {}}},
      {"https://kavro.ir#top", Parts{"https", "kavro.ir", {}, "", {}}},
      {"about:blank", Parts{"about", "", {}, "blank", {}}},
      {"mailto:a@b.example?subject=x", Parts{"mailto", "", {}, "a@b.example", "subject=x"}},
      {"https://kavro.ir:99999/", std::nullopt},
      {"https://kavro.ir:8x/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"/__ext_open__?u=x", std::nullopt},
      {"1http://kavro.ir/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = shell::parse_url(c.text);
    std::optional<Parts> parts;
    // Fills parts only on success, so a rejected text compares as nullopt against the row.
    if (url) parts = Parts{url->scheme, url->host, url->port, url->path, url->query};
    EXPECT_EQ(parts, c.parts) << c.text;
    // Folding applies only to the parts; text must keep the input byte for byte, upper-case row
    // included.
    if (url) {
      EXPECT_EQ(url->text, c.text);
    }
  }
}

TEST(ParseUrl, KeepsTheCredentialsBeforeTheHostApart) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> userinfo;
  };
  // The expected values show that userinfo runs up to the last '@' before the host, so "a@b@…"
  // keeps "a@b". An '@' with nothing before it gives an empty userinfo rather than nullopt. An '@'
  // in path or query, or in a URL without "//", gives nullopt.
  const Case cases[] = {
      {"https://user:pw@kavro.ir/p", "user:pw"}, {"kavro://@localhost/index.html", ""},
      {"https://a@b@kavro.ir/", "a@b"},          {"https://kavro.ir/a@b?c@d", std::nullopt},
      {"mailto:a@b.example", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = shell::parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->userinfo, c.userinfo) << c.text;
  }
}

TEST(CheckHost, NamesTheFaultOfAHost) {
  struct Case {
    std::string_view host;
    std::optional<std::string_view> error;
  };
  using namespace std::string_view_literals;
  // A bracketed host must be a whole IPv6 literal; the empty, unclosed, trailing-junk and
  // zone-suffixed forms all fail. Percent escapes in a domain pass, while listed punctuation, tab
  // and NUL do not. The sv suffix keeps the embedded NUL, which a plain char pointer would cut at.
  const Case cases[] = {
      {"[::ABCD]", std::nullopt},
      {"a%41b", std::nullopt},
      {"[]", "invalid IPv6 address"},
      {"[::1", "invalid IPv6 address"},
      {"[::1]x", "invalid IPv6 address"},
      {"[::1%eth0]", "invalid IPv6 address"},
      // Every IPv6 address holds a ':'.
      {"[1]", "invalid IPv6 address"},
      {"a^b", "invalid domain character"},
      {"a|b", "invalid domain character"},
      {"a]b", "invalid domain character"},
      {"a\tb", "invalid domain character"},
      {"a\0b"sv, "invalid domain character"},
  };
  for (const auto& c : cases) {
    const auto checked = shell::check_host(c.host);
    std::optional<std::string_view> error;
    // error() is only read when the check failed.
    if (!checked) error = checked.error().text;
    EXPECT_EQ(error, c.error) << c.host;
  }
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Scheme and host compare case-insensitively, and the port must match too. A side that does not
  // parse makes the answer false.
  const Case cases[] = {
      {"https://kavro.ir/a", "https://kavro.ir/__ext_open__?u=x", true},
      {"https://kavro.ir/a", "HTTPS://KAVRO.IR/b", true},
      {"kavro://localhost/index.html", "kavro://localhost/__ext_open__?u=x", true},
      {"https://kavro.ir/a", "http://kavro.ir/a", false},
      {"https://kavro.ir/a", "https://www.kavro.ir/a", false},
      {"https://kavro.ir/a", "https://kavro.ir:8443/a", false},
      {"https://kavro.ir/a", "not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::same_origin(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(ParseFormUrlencoded, FollowsTheUrlStandard) {
  // "&&" yields no pair, a name without '=' gets an empty value, only the first '=' splits, a pair
  // with an empty name is kept, and '+' turns into a space on both sides.
  EXPECT_THAT(shell::parse_form_urlencoded("a=1&&b&c=x=y&=z&d+e=f+g"),
              ElementsAre(Pair("a", "1"), Pair("b", ""), Pair("c", "x=y"), Pair("", "z"),
                          Pair("d e", "f g")));
  EXPECT_TRUE(shell::parse_form_urlencoded("").empty());
}

TEST(Launchable, OnlyWellFormedWebUrlsWithoutControlCharacters) {
  struct Case {
    std::string_view url;
    bool launched;
  };
  using namespace std::string_view_literals;
  // Only lower-case http or https followed by "//" and a non-empty valid host and port pass.
  // Spaces, userinfo and fragments are allowed, as are the two multi-byte rows marked true. Any
  // control character rejects, including CR, LF, NUL, tab, DEL and the two-byte row that
  // has_control_character also flags. A backslash, '<', a space or a percent escape in the host
  // also rejects, and so does any other scheme.
  const Case cases[] = {
      {"https://kavrocdn.com/x", true},
      {"http://other.test/", true},
      {"https://user@other.test:8443/a b?q=1#f", true},
      {"http://[::1]:8080/", true},
      {"https://xn--mgbah1a3hjkrd.ir/\xD8\xB3", true},
      {"https://other.test/\xC2\xA0", true},
      {"http://other.test/\r\n", false},
      {"http://other.test/\n", false},
      {"https://other.test/a\0b"sv, false},
      {"https://other.test/\t", false},
      {"https://other.test/\x7F", false},
      {"https://other.test/\xC2\x85", false},
      {"HTTPS://other.test/", false},
      {"https:other.test/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://other.test:99999/", false},
      {"https://a b/", false},
      {"https://a\\b/", false},
      {"https://a.example\\@b.example/", false},
      {"https://a<b/", false},
      {"https://a%2eb/", false},
      {"https://[::1/", false},
      {"https://[zz]/", false},
      {"http://[1]:8080/", false},
      {"http://[::1]x/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::launchable(c.url), c.launched) << c.url;
}

TEST(Url, ItsOriginIsSchemeHostAndPort) {
  const auto url = shell::parse_url("HTTPS://Kavro.IR:8443/a?b#c");
  ASSERT_TRUE(url);
  // origin keeps the explicit port, so 8443 never equals a nullopt port.
  EXPECT_EQ(url->origin(), (shell::Origin{"https", "kavro.ir", 8443}));
  EXPECT_NE(url->origin(), (shell::Origin{"https", "kavro.ir", std::nullopt}));
}

TEST(TextHelpers, FoldOnlyAsciiLettersAndFindEveryControlCharacter) {
  // Only A to Z fold; neighbours of the letter ranges ('@', '[', '`', '{') and bytes above 0x7F
  // stay as they are.
  EXPECT_EQ(shell::ascii_lower("Content-TYPE @[`{ \xC3\x84"), "content-type @[`{ \xC3\x84");
  EXPECT_TRUE(shell::iequals("Content-TYPE", "content-type"));
  EXPECT_FALSE(shell::iequals("Content-Type", "Content-Typ"));
  // Nothing outside ASCII folds, so these two byte sequences stay unequal.
  EXPECT_FALSE(shell::iequals("\xC3\x84", "\xC3\xA4"));

  struct Case {
    std::string_view text;
    bool control;
  };
  using namespace std::string_view_literals;
  // C0 bytes, DEL, and complete two-byte sequences from \xC2\x80 to \xC2\x9F count as control. A
  // lone or broken \xC2 does not, nor does \xC2\xA0.
  const Case cases[] = {
      {"Kavro-Desktop/1.0 (Kavro Shell)", false},
      {"a\r\nInjected: 1", true},
      {"a\0b"sv, true},
      {"\t", true},
      {"a\x7f", true},
      {"\xC2\x80", true},
      {"\xC2\x85", true},
      {"\xC2\x9F", true},
      {"\xC2\xA0", false},
      {"\xC2", false},
      {"\xC2"
       "A",
       false},
      {"\xD8\xB3", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::has_control_character(c.text), c.control) << c.text;
}
