#include "shell/url.hpp"

#include <gtest/gtest.h>

namespace {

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
      {"/__ext_open__?u=x", std::nullopt},
      {"1http://kavro.ir/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = shell::parse_url(c.text);
    std::optional<Parts> parts;
    if (url) parts = Parts{url->scheme, url->host, url->port, url->path, url->query};
    EXPECT_EQ(parts, c.parts) << c.text;
    if (url) {
      EXPECT_EQ(url->text, c.text);
    }
  }
}

TEST(CheckHost, NamesTheFaultOfAHost) {
  struct Case {
    std::string_view host;
    std::optional<std::string_view> error;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"[::ABCD]", std::nullopt},
      {"a%41b", std::nullopt},
      {"[]", "invalid IPv6 address"},
      {"[::1", "invalid IPv6 address"},
      {"[::1]x", "invalid IPv6 address"},
      {"[::1%eth0]", "invalid IPv6 address"},
      {"a^b", "invalid domain character"},
      {"a|b", "invalid domain character"},
      {"a]b", "invalid domain character"},
      {"a\tb", "invalid domain character"},
      {"a\0b"sv, "invalid domain character"},
  };
  for (const auto& c : cases) {
    const auto checked = shell::check_host(c.host);
    std::optional<std::string_view> error;
    if (!checked) error = checked.error().text;
    EXPECT_EQ(error, c.error) << c.host;
  }
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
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
