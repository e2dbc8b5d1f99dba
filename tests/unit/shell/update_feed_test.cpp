/*
 * Tests the update feed reader and its helpers. Some tests parse JSON text, read it into an
 * UpdateFeedDocument with read_update_feed, and pick a download with fallback_targets and
 * select_download, the way the updater does for an MSI build. Others cover version precedence, the
 * RFC 3339 date check behind pub_date, and absolute_url_scheme. Most tests are tables of rows
 * whose expected error texts are compared exactly, so changing a message or the order in which
 * problems are found breaks them.
 */
#include "update_feed.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/json.hpp"

namespace shell {
namespace {

// Error from select_download when neither candidate name, tried in the order shown, is a key of
// platforms.
constexpr std::string_view fallback_error =
    "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in "
    "the response `platforms` object";

// One table row; a non-empty error makes it a failure case, and its success fields are then left
// empty and never checked.
struct FeedCase {
  std::string_view name;
  std::string document;
  // Expected on success: the canonical version and the download chosen for this build's targets.
  std::string_view version;
  std::string_view target;
  std::string_view url;
  std::string_view signature;
  // Expected on failure, exactly; the reader's and the target lookup's errors alike.
  std::string_view error;
};

// Reads the document and picks the download the way the updater does for an MSI build.
Result<std::pair<UpdateFeedDocument, TargetDownload>> read_and_select(std::string_view text) {
  // parse_json takes bytes, so the text's characters are handed over as a uint8_t range of the
  // same length.
  const auto json = parse_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // A syntax error is turned into the common error type through its display text, so the "not
  // JSON" row compares a parser message like any reader error.
  if (!json) return fail(json.error().display());
  auto document = read_update_feed(*json);
  if (!document) return std::unexpected(document.error());
  // For "windows-x86_64" with installer kind "msi" the candidates are "windows-x86_64-msi" and
  // then "windows-x86_64", as fallback_error lists them.
  const auto targets = fallback_targets("windows-x86_64", "msi");
  auto download = select_download(*document, targets);
  if (!download) return std::unexpected(download.error());
  return std::pair{std::move(*document), std::move(*download)};
}

// A platform entry reused by several documents below.
constexpr std::string_view msi = R"({"url": "https://dl.example/app.msi", "signature": "msi-sig"})";

TEST(UpdateFeed, ReadsDocumentsAndPicksTheDownload) {
  const std::string p_msi(msi);
  const std::string p_plain = R"({"url": "https://dl.example/app.zip", "signature": "zip-sig"})";
  const std::string p_other = R"({"url": "https://dl.example/other", "signature": "other-sig"})";
  // Lists the plain name first and the msi name second; the msi entry still wins, so selection
  // follows the order of the candidates, not the order of keys in the document.
  const std::string both = R"({"version": "2.0.0", "platforms": {"windows-x86_64": )" + p_plain +
                           R"(, "windows-x86_64-msi": )" + p_msi + "}}";
  const std::string plain_only =
      R"({"version": "2.0.0", "platforms": {"windows-x86_64": )" + p_plain + "}}";
  // Only non-Windows targets, so selection fails even though the document itself reads fine.
  const std::string others = R"({"version": "0.1.0", "platforms": {"linux-x86_64": )" + p_other +
                             R"(, "darwin-aarch64": )" + p_other + "}}";
  const std::string other_key_in_entry =
      R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/a", "signature": "s", "size": 5}}})";

  // Rows before the blank line succeed and rows after it fail. Every leading v is stripped, "name"
  // stands in for "version" but both at once is a duplicate, and nulls count as absent. When
  // platforms is present the top-level url and signature are ignored, yet a broken entry for
  // another target still fails the whole read. The array form has six positions, with the version
  // first and url and signature last. The ordering rows show the checks run in this sequence:
  // member types, then pub_date, then a missing url, then a missing signature. In "not JSON",
  // column 21 is the closing brace right after the trailing comma.
  const FeedCase cases[] = {
      {"top-level download",
       R"({"version": "1.2.3", "url": "https://dl.example/a.msi", "signature": "sig"})", "1.2.3",
       "windows-x86_64", "https://dl.example/a.msi", "sig", ""},
      {"one leading v", R"({"version": "v1.2.3", "url": "https://d.example/a", "signature": "s"})",
       "1.2.3", "windows-x86_64", "https://d.example/a", "s", ""},
      {"several leading v",
       R"({"version": "vvv1.2.3", "url": "https://d.example/a", "signature": "s"})", "1.2.3",
       "windows-x86_64", "https://d.example/a", "s", ""},
      {"pre-release and build kept",
       R"({"version": "v1.1.0-beta.1+exp.sha", "url": "https://d.example/a", "signature": "s"})",
       "1.1.0-beta.1+exp.sha", "windows-x86_64", "https://d.example/a", "s", ""},
      {"name for version", R"({"name": "1.2.3", "url": "https://d.example/a", "signature": "s"})",
       "1.2.3", "windows-x86_64", "https://d.example/a", "s", ""},
      {"nulls are absent",
       R"({"version": "1.2.3", "notes": null, "pub_date": null, "platforms": null, "url": "https://d.example/a", "signature": "s"})",
       "1.2.3", "windows-x86_64", "https://d.example/a", "s", ""},
      {"unknown keys ignored",
       R"({"version": "1.2.3", "Url": 5, "extra": [1], "url": "https://d.example/a", "signature": "s"})",
       "1.2.3", "windows-x86_64", "https://d.example/a", "s", ""},
      {"valid pub_date",
       R"({"version": "1.2.3", "pub_date": "2024-02-29T12:30:00.123+03:30", "url": "https://d.example/a", "signature": "s"})",
       "1.2.3", "windows-x86_64", "https://d.example/a", "s", ""},
      {"both target names: msi wins", both, "2.0.0", "windows-x86_64-msi",
       "https://dl.example/app.msi", "msi-sig", ""},
      {"only the plain target name", plain_only, "2.0.0", "windows-x86_64",
       "https://dl.example/app.zip", "zip-sig", ""},
      {"platform entry's other keys ignored", other_key_in_entry, "2.0.0", "windows-x86_64",
       "https://dl.example/a", "s", ""},
      {"platforms ignore top-level download",
       R"({"version": "2.0.0", "url": "https://d.example/top", "signature": "top", "platforms": {"windows-x86_64": )" +
           std::string(msi) + "}}",
       "2.0.0", "windows-x86_64", "https://dl.example/app.msi", "msi-sig", ""},
      {"array form", R"(["v2.0.0", "notes", null, null, "https://d.example/a", "s"])", "2.0.0",
       "windows-x86_64", "https://d.example/a", "s", ""},
      {"platform entry as array",
       R"({"version": "2.0.0", "platforms": {"windows-x86_64-msi": ["https://d.example/m", "m"]}})",
       "2.0.0", "windows-x86_64-msi", "https://d.example/m", "m", ""},

      {"only other systems", others, "", "", "", "", fallback_error},
      {"empty platforms", R"({"version": "2.0.0", "platforms": {}})", "", "", "", "",
       fallback_error},
      {"missing version", R"({"url": "https://d.example/a", "signature": "s"})", "", "", "", "",
       "missing field `version`"},
      {"keys are case-sensitive",
       R"({"Version": "1.2.3", "url": "https://d.example/a", "signature": "s"})", "", "", "", "",
       "missing field `version`"},
      {"version and name",
       R"({"version": "1.2.3", "name": "1.2.3", "url": "https://d.example/a", "signature": "s"})",
       "", "", "", "", "duplicate field `version`"},
      {"version of the wrong type",
       R"({"version": 5, "url": "https://d.example/a", "signature": "s"})", "", "", "", "",
       "invalid type: integer `5`, expected a string"},
      {"version null", R"({"version": null, "url": "https://d.example/a", "signature": "s"})", "",
       "", "", "", "invalid type: null, expected a string"},
      {"version not semver",
       R"({"version": "v1.2", "url": "https://d.example/a", "signature": "s"})", "", "", "", "",
       "invalid version \"1.2\": missing patch version number"},
      {"notes of the wrong type",
       R"({"version": "1.2.3", "notes": ["a"], "url": "https://d.example/a", "signature": "s"})",
       "", "", "", "", "invalid type: sequence, expected a string"},
      {"signature of the wrong type",
       R"({"version": "1.2.3", "url": "https://d.example/a", "signature": true})", "", "", "", "",
       "invalid type: boolean `true`, expected a string"},
      {"relative top-level url", R"({"version": "1.2.3", "url": "/a.msi", "signature": "s"})", "",
       "", "", "", "invalid value: string \"/a.msi\", expected relative URL without a base"},
      {"platforms not an object", R"({"version": "1.2.3", "platforms": [1]})", "", "", "", "",
       "invalid type: sequence, expected a map"},
      {"platform entry not an object",
       R"({"version": "1.2.3", "platforms": {"windows-x86_64": "x"}})", "", "", "", "",
       "invalid type: string \"x\", expected struct PlatformEntry"},
      {"platform entry without url",
       R"({"version": "1.2.3", "platforms": {"windows-x86_64": {"signature": "s"}}})", "", "", "",
       "", "missing field `url`"},
      {"platform entry without signature",
       R"({"version": "1.2.3", "platforms": {"windows-x86_64": {"url": "https://d.example/a"}}})",
       "", "", "", "", "missing field `signature`"},
      {"platform entry with a relative url",
       R"({"version": "1.2.3", "platforms": {"windows-x86_64": {"url": "a.msi", "signature": "s"}}})",
       "", "", "", "", "invalid value: string \"a.msi\", expected relative URL without a base"},
      {"unrelated platform entry broken",
       R"({"version": "1.2.3", "platforms": {"linux-x86_64": {}, "windows-x86_64": )" +
           std::string(msi) + "}}",
       "", "", "", "", "missing field `url`"},
      {"bad pub_date",
       R"({"version": "1.2.3", "pub_date": "2023-02-29T00:00:00Z", "url": "https://d.example/a", "signature": "s"})",
       "", "", "", "", "invalid value for `pub_date`: the day is out of range for the month"},
      {"pub_date no date at all",
       R"({"version": "1.2.3", "pub_date": "yesterday", "url": "https://d.example/a", "signature": "s"})",
       "", "", "", "", "invalid value for `pub_date`: expected a 4-digit year"},
      {"no platforms, no url", R"({"version": "1.2.3", "signature": "s"})", "", "", "", "",
       "the `url` field was not set on the updater response"},
      {"no platforms, no signature", R"({"version": "1.2.3", "url": "https://d.example/a"})", "",
       "", "", "", "the `signature` field was not set on the updater response"},
      {"member errors before pub_date", R"({"version": "1.2.3", "pub_date": "x", "signature": 5})",
       "", "", "", "", "invalid type: integer `5`, expected a string"},
      {"pub_date before the missing url", R"({"version": "1.2.3", "pub_date": "x"})", "", "", "",
       "", "invalid value for `pub_date`: expected a 4-digit year"},
      {"missing url before missing signature", R"({"version": "1.2.3"})", "", "", "", "",
       "the `url` field was not set on the updater response"},
      {"not an object", R"("1.2.3")", "", "", "", "",
       "invalid type: string \"1.2.3\", expected struct UpdateFeedDocument"},
      {"short array", R"(["1.2.3", null])", "", "", "", "",
       "invalid length 2, expected struct UpdateFeedDocument with 6 elements"},
      {"long array", R"(["1.2.3", null, null, null, "https://d.example/a", "s", 7])", "", "", "",
       "", "invalid length 7, expected fewer elements in array"},
      {"array with a wrong member", R"(["1.2.3", 1.5, null, null, "https://d.example/a", "s"])", "",
       "", "", "", "invalid type: floating point `1.5`, expected a string"},
      {"array without url", R"(["1.2.3", null, null, null, null, "s"])", "", "", "", "",
       "the `url` field was not set on the updater response"},
      {"texts quoted as every reader quotes them",
       R"({"version": "1.2.3", "url": "a\u0000b\u200bc", "signature": "s"})", "", "", "", "",
       "invalid value: string \"a\\0b\\u{200b}c\", expected URL contains a blank or a control "
       "character"},
      {"not JSON", R"({"version": "1.2.3",})", "", "", "", "",
       "trailing comma at line 1 column 21"},
  };
  for (const auto& c : cases) {
    // Labels any failure in this iteration with the row's name.
    SCOPED_TRACE(c.name);
    const auto read = read_and_select(c.document);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text, c.error);
      // Error rows stop here, so the success checks below never touch a failed Result.
      continue;
    }
    // The streamed message is built only when the assertion fails, so error() is read only on a
    // failed Result.
    ASSERT_TRUE(read.has_value()) << read.error().text;
    const auto& [document, download] = *read;
    // to_string gives the canonical form: leading v's removed, while the pre-release and build
    // parts are kept.
    EXPECT_EQ(document.version.to_string(), c.version);
    EXPECT_EQ(download.target, c.target);
    EXPECT_EQ(download.entry.url, c.url);
    EXPECT_EQ(download.entry.signature, c.signature);
  }
}

TEST(UpdateFeed, KeepsNotesAndPublicationDate) {
  // Parses with nlohmann directly, skipping parse_json. The lower-case 't' and 'z' are accepted,
  // and pub_date comes back exactly as given, not normalised.
  const auto document = read_update_feed(nlohmann::json::parse(
      R"({"version": "1.2.3", "notes": "fixes", "pub_date": "2024-05-01t10:00:00z", "url": "https://d.example/a", "signature": "s"})"));
  ASSERT_TRUE(document.has_value()) << document.error().text;
  EXPECT_EQ(document->notes, "fixes");
  EXPECT_EQ(document->pub_date, "2024-05-01t10:00:00z");
}

TEST(UpdateFeed, WithoutAnInstallerKindOnlyThePlainTargetIsTried) {
  // With no installer kind, only the plain name is a candidate, so a feed whose only entry is
  // "-msi" yields no download. The error then lists that single candidate.
  EXPECT_EQ(fallback_targets("windows-x86_64", std::nullopt),
            (std::vector<std::string>{"windows-x86_64"}));
  const auto document = read_update_feed(nlohmann::json::parse(
      R"({"version": "2.0.0", "platforms": {"windows-x86_64-msi": )" + std::string(msi) + "}}"));
  ASSERT_TRUE(document.has_value()) << document.error().text;
  const auto targets = fallback_targets("windows-x86_64", std::nullopt);
  const auto download = select_download(*document, targets);
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error().text,
            "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response "
            "`platforms` object");
}

// Whether an announced version counts as newer than the running one, as the updater decides.
TEST(UpdateFeed, AnnouncedVersionPrecedence) {
  struct Precedence {
    std::string_view announced;
    std::string_view running;
    bool newer;
  };
  // "1.0.9+build.2" counts as newer than "1.0.9", so build metadata takes part in this comparison,
  // while a pre-release of the same version counts as older. "v1.0.10" beats "1.0.9" because the
  // patch numbers compare as numbers, 10 > 9, not as text.
  constexpr Precedence cases[] = {
      {"1.1.0-beta.1", "1.0.9", true},
      {"1.0.9-rc.1", "1.0.9", false},
      {"1.0.9+build.2", "1.0.9", true},
      {"1.0.9", "1.0.9", false},
      {"v1.0.10", "1.0.9", true},
      {"1.0.8", "1.0.9", false},
      {"1.1.0-alpha", "1.1.0-1", true},  // alphanumeric identifiers above numeric ones
      {"1.1.0-1", "1.1.0-alpha", false},
      {"1.1.0-10", "1.1.0-2", true},  // numeric identifiers as numbers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.announced) + " against " + std::string(c.running));
    // The announced version goes through read_update_feed, so leading-v stripping applies as in a
    // served feed. The running version is parsed directly.
    const auto document = read_update_feed(nlohmann::json{
        {"version", c.announced}, {"url", "https://d.example/a"}, {"signature", "s"}});
    ASSERT_TRUE(document.has_value()) << document.error().text;
    const auto running = Version::parse(c.running);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(document->version > *running, c.newer);
  }
}

TEST(UpdateFeed, Rfc3339DateTimes) {
  // Accepted edge values include second 60, year 0000, offset +23:59, the offset -00:00, and
  // 2000-02-29; 2000 is a leap year because it is divisible by 400.
  constexpr std::string_view valid[] = {
      "2024-01-02T03:04:05Z",      "2024-01-02t03:04:05z",
      "2024-01-02T03:04:05.5Z",    "2024-01-02T03:04:05.123456789+03:30",
      "2024-01-02T23:59:60-00:00", "2000-02-29T00:00:00Z",
      "0000-01-01T00:00:00+23:59",
  };
  for (const auto text : valid) EXPECT_TRUE(check_rfc3339(text).has_value()) << text;

  struct Invalid {
    std::string_view text;
    std::string_view error;
  };
  // Each text fails at its first bad part, checked left to right. "1900-02-29" is refused because
  // 1900 is divisible by 100 but not by 400. Second 61 is refused although 60 is allowed.
  constexpr Invalid invalid[] = {
      {"", "expected a 4-digit year"},
      {"24-01-02T03:04:05Z", "expected a 4-digit year"},
      {"2024/01/02T03:04:05Z", "expected '-' after the year"},
      {"2024-1-02T03:04:05Z", "expected a 2-digit month"},
      {"2024-13-02T03:04:05Z", "the month is out of range"},
      {"2024-00-02T03:04:05Z", "the month is out of range"},
      {"2024-04-31T03:04:05Z", "the day is out of range for the month"},
      {"1900-02-29T03:04:05Z", "the day is out of range for the month"},
      {"2024-01-00T03:04:05Z", "the day is out of range for the month"},
      {"2024-01-02 03:04:05Z", "expected 'T' after the date"},
      {"2024-01-02", "expected 'T' after the date"},
      {"2024-01-02T24:00:00Z", "the hour is out of range"},
      {"2024-01-02T03:60:00Z", "the minute is out of range"},
      {"2024-01-02T03:04:61Z", "the second is out of range"},
      {"2024-01-02T03:04Z", "expected ':' after the minute"},
      {"2024-01-02T03:04:05", "expected 'Z' or a numeric offset after the time"},
      {"2024-01-02T03:04:05.Z", "expected a digit after the decimal point"},
      {"2024-01-02T03:04:05+0330", "expected ':' after the offset hour"},
      {"2024-01-02T03:04:05+24:00", "the offset hour is out of range"},
      {"2024-01-02T03:04:05+03:60", "the offset minute is out of range"},
      {"2024-01-02T03:04:05ZZ", "unexpected trailing characters"},
      {"2024-01-02T03:04:05+03:30:00", "unexpected trailing characters"},
  };
  for (const auto& [text, error] : invalid) {
    // check_rfc3339 returns a Result whose error text is compared without the "invalid value for
    // `pub_date`:" prefix the feed reader adds.
    const auto checked = check_rfc3339(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_EQ(checked.error().text, error) << text;
  }
}

TEST(UpdateFeed, AbsoluteUrls) {
  // On success, scheme_or_error holds the lower-cased scheme; on failure it holds the error text.
  struct UrlCase {
    std::string_view text;
    std::string_view scheme_or_error;
    bool valid;
  };
  // Any scheme is accepted here, including mailto and file; the https requirement is applied by
  // read_updater_settings. "HTTPS" comes back as "https". Port 99999 is above 65535, and an IPv4
  // address inside brackets is rejected as an IPv6 address.
  constexpr UrlCase cases[] = {
      {"https://kavro.example/desktop-updates/latest.json", "https", true},
      {"HTTPS://Kavro.Example", "https", true},
      {"http://127.0.0.1:8080/feed?x={{target}}", "http", true},
      {"https://user:pw@host.example/", "https", true},
      {"https://[::1]:443/feed", "https", true},
      {"mailto:someone@example.com", "mailto", true},
      {"file:///tmp/feed.json", "file", true},
      {"/latest.json", "relative URL without a base", false},
      {"latest.json", "relative URL without a base", false},
      {"", "relative URL without a base", false},
      {"1http://host/", "relative URL without a base", false},
      {"https://", "empty host", false},
      {"https://?q", "empty host", false},
      {"https://:443/", "empty host", false},
      {"https://host:99999/", "invalid port number", false},
      {"https://host:8a/", "invalid port number", false},
      {"https://[zz]/", "invalid IPv6 address", false},
      {"https://[::1/", "invalid IPv6 address", false},
      {"https://[1.2.3.4]/", "invalid IPv6 address", false},
      {"https://ho<st/", "invalid domain character", false},
      {"https://host/a b", "URL contains a blank or a control character", false},
  };
  for (const auto& c : cases) {
    const auto scheme = absolute_url_scheme(c.text);
    // Asserting validity first means the wrong alternative of the Result is never read below.
    ASSERT_EQ(scheme.has_value(), c.valid) << c.text;
    EXPECT_EQ(c.valid ? *scheme : scheme.error().text, c.scheme_or_error) << c.text;
  }
}

}  // namespace
}  // namespace shell
