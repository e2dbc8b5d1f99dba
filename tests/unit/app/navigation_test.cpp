/*
 * Tests the sentinel navigation. external_url_to_open looks only at a URL whose path is exactly
 * /__ext_open__ and returns the decoded first u parameter when that value is an http or https URL
 * that can be launched. handle_navigation lets every other path through and cancels the sentinel
 * whatever its host or scheme. Cases either build Url values directly or parse the text a web view
 * would hand over.
 */
#include "main/navigation.hpp"

#include <gtest/gtest.h>

#include "fake_page.hpp"

namespace {

// Fixes scheme and host so that only path and query vary; an empty query and an absent one are
// distinct inputs.
shell::Url url(std::string path, std::optional<std::string> query) {
  shell::Url u;
  u.scheme = "https";
  u.host = "kavro.ir";
  u.path = std::move(path);
  u.query = std::move(query);
  return u;
}

}  // namespace

TEST(ExternalUrlToOpen, ReadsOnlyTheFirstUValueAndOnlyWebUrls) {
  struct Case {
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> opened;
  };
  // Decoding follows form rules: + becomes a space and %2B a plus, malformed escapes stay as
  // written, invalid UTF-8 bytes become U+FFFD, and keys are decoded too, so %75 matches u. The
  // scheme test is case-sensitive, so HTTPS opens nothing.
  const Case cases[] = {
      {"/__ext_open__", "x=1&u=https%3A%2F%2Fa.example%2F&u=http%3A%2F%2Fb.example%2F",
       "https://a.example/"},
      {"/__ext_open__", "u=http%3A%2F%2Fb.example%2Fpath%3Fq%3D1", "http://b.example/path?q=1"},
      {"/__ext_open__", "u=HTTPS%3A%2F%2Fa.example%2F", std::nullopt},
      {"/__ext_open__", "u=ftp%3A%2F%2Fa.example%2F", std::nullopt},
      {"/__ext_open__", "u=mailto%3Aa%40b.example", std::nullopt},
      {"/__ext_open__", "u=file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt},
      {"/__ext_open__", "u=file:///etc/passwd", std::nullopt},
      {"/__ext_open__", "", std::nullopt},
      {"/__ext_open__", std::nullopt, std::nullopt},
      {"/__ext_open__", "v=https%3A%2F%2Fa.example%2F", std::nullopt},
      // The first "u" decides even when it opens nothing.
      {"/__ext_open__", "u=ftp%3A%2F%2Fa&u=https%3A%2F%2Fb.example%2F", std::nullopt},
      {"/__ext_open__", "u=https://a.example/a+b%2Bc", "https://a.example/a b+c"},
      {"/__ext_open__", "u=https://a.example/%zz%", "https://a.example/%zz%"},
      {"/__ext_open__", "u=https://a.example/%FF%C3", "https://a.example/\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/__ext_open__", "&&u=https://a.example/&", "https://a.example/"},
      {"/__ext_open__", "%75=https://a.example/", "https://a.example/"},
      {"/__ext_open__", "u", std::nullopt},
      // Not the sentinel: these navigations go on to their server.
      {"/__ext_open__/", "u=https://a.example/", std::nullopt},
      {"/__EXT_OPEN__", "u=https://a.example/", std::nullopt},
      {"/x/__ext_open__", "u=https://a.example/", std::nullopt},
      {"/__ext_open", "u=https://a.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavro::external_url_to_open(url(c.path, c.query)), c.opened)
        << c.path << "?" << c.query.value_or("<none>");
  }
}

TEST(ExternalUrlToOpen, RecognisesTheSentinelInWhatTheWebViewHandsOver) {
  struct Case {
    std::string_view text;
    std::optional<std::string> opened;
  };
  // The fragment ends the query, so text after # opens nothing. A stray % in another parameter
  // does not stop u from decoding, and a lone trailing % is kept as written.
  const Case cases[] = {
      {"https://kavro.ir/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fa&ref=100%",
       "https://kavrocdn.com/a"},
      {"https://kavro.ir/__ext_open__?ref=%&u=https%3A%2F%2Fkavrocdn.com%2Fa%",
       "https://kavrocdn.com/a%"},
      {"https://www.kavro.ir/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fb",
       "https://kavrocdn.com/b"},
      {"kavro://localhost/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fc", "https://kavrocdn.com/c"},
      {"https://kavro.ir/__ext_open__#?u=https%3A%2F%2Fkavrocdn.com%2Fd", std::nullopt},
      {"https://kavro.ir/x/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fe", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = shell::parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(kavro::external_url_to_open(*url), c.opened) << c.text;
  }
}

TEST(HandleNavigation, LetsEveryOtherPathThrough) {
  // Never reaches the opener: no state is looked up for a path that is not the sentinel.
  std::shared_ptr<shell::AppState> none;
  // The handle wraps a null state, so these calls show that a non-sentinel path returns before any
  // state is used.
  const shell::AppHandle app(none);
  // True lets the navigation proceed; a u parameter off the sentinel path is ignored.
  EXPECT_TRUE(kavro::handle_navigation(app, url("/admin/index", "u=https://a.example/")));
  EXPECT_TRUE(kavro::handle_navigation(app, url("/__ext_open__/", std::nullopt)));
}

TEST(HandleNavigation, CancelsASentinelOnEveryOrigin) {
  // FakePage supplies a working handle, since sentinel paths go past the point where the
  // null-state handle above would do.
  testing_support::FakePage page;
  // A value that opens nothing: the opener (not registered here) is never asked.
  for (const auto* text : {"https://kavro.ir/__ext_open__?u=ftp%3A%2F%2Fa.example%2F",
                           "https://ads.example/__ext_open__?u=ftp%3A%2F%2Fa.example%2F",
                           "kavro://localhost/__ext_open__?u=ftp%3A%2F%2Fa.example%2F"}) {
    auto sentinel = shell::parse_url(text);
    ASSERT_TRUE(sentinel) << text;
    // False cancels the navigation, whether the origin is the app's server, a foreign host or the
    // local custom scheme.
    EXPECT_FALSE(kavro::handle_navigation(page.handle(), *sentinel)) << text;
  }
}

TEST(ExternalUrlToOpen, DropsDecodedValuesThatAreNotLaunchable) {
  // Each value decodes to a URL holding a control character (CR LF, NUL or tab) or an empty host
  // after the slashes, and none of them is returned.
  for (const auto* query : {"u=http://other.test/%0d%0a", "u=https://other.test/a%00b",
                            "u=https%3A%2F%2Fother.test%2F%09", "u=https%3A%2F%2F%2Fx"}) {
    EXPECT_EQ(kavro::external_url_to_open(url("/__ext_open__", query)), std::nullopt) << query;
  }
}
