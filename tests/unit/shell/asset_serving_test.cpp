/*
 * Tests how embedded, Brotli-compressed assets are looked up and served. serve_embedded_asset
 * normalises a request path, tries fallbacks ending at the index page, and decompresses the hit.
 * It also picks a content type and builds a Content-Security-Policy header from the configured
 * policy plus the page's hash sources. One lazily built Fixture owns the compressed buffers that
 * the EmbeddedAssetTable points into, and plain_text_of maps each stored key back to its
 * uncompressed text for comparison. Further tests check the helpers underneath: header building,
 * lossy percent decoding, content-type sniffing, and the table's decoding, listing and hash
 * lookup.
 */
#include "shell/asset_serving.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_serving_detail.hpp"
#include "shell/assets.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

using namespace std::literals;
using ::testing::ElementsAre;

// Copies the view byte for byte, so NULs inside sv literals are kept.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Compresses with the one-shot encoder into a buffer sized by the library's worst-case bound plus
// 16 bytes of slack. The vector is then shrunk to the size the encoder wrote back through size.
std::vector<std::uint8_t> brotli(std::string_view text, int quality = BROTLI_DEFAULT_QUALITY) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

constexpr std::string_view index_html = "<!DOCTYPE html><title>Kavro</title><p>picker</p>";
constexpr std::string_view styles_css = "body { margin: 0; }\n";
// The sv suffix makes the embedded NUL bytes part of the view's length. A plain literal would stop
// at the first one.
constexpr std::string_view icon_png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv;
constexpr std::string_view sub_page_html = "<!DOCTYPE html><p>sub page</p>";

constexpr std::string_view policy_text =
    "default-src 'self' https://kavro.ir https://*.kavro.ir; "
    "script-src 'self' 'unsafe-inline' https://kavro.ir; "
    "style-src 'self' 'unsafe-inline' https://kavro.ir; "
    "img-src 'self' data: https:; "
    "connect-src 'self' https://kavro.ir https://*.kavro.ir https://kavrocdn.com";

// These hashes apply to every page. page_hashes adds more for /index.html only.
constexpr ScriptHashSource global_hashes[] = {
    {ScriptHashSource::Kind::style, "'sha256-globalStyle='"},
};
constexpr ScriptHashSource index_hashes[] = {
    {ScriptHashSource::Kind::script, "'sha256-indexScript='"},
    {ScriptHashSource::Kind::style, "'sha256-indexStyle='"},
};
constexpr PageScriptHashes page_hashes[] = {{"/index.html", index_hashes}};

// This is the policy with the index page's script hash appended to script-src, and the global and
// then the index style hashes appended to style-src. The other directives are unchanged.
constexpr std::string_view index_header =
    "default-src 'self' https://kavro.ir https://*.kavro.ir; "
    "script-src 'self' 'unsafe-inline' https://kavro.ir 'sha256-indexScript='; "
    "style-src 'self' 'unsafe-inline' https://kavro.ir 'sha256-globalStyle=' "
    "'sha256-indexStyle='; "
    "img-src 'self' data: https:; "
    "connect-src 'self' https://kavro.ir https://*.kavro.ir https://kavrocdn.com";
// A page with no entry of its own gets only the global style hash.
constexpr std::string_view sub_page_header =
    "default-src 'self' https://kavro.ir https://*.kavro.ir; "
    "script-src 'self' 'unsafe-inline' https://kavro.ir; "
    "style-src 'self' 'unsafe-inline' https://kavro.ir 'sha256-globalStyle='; "
    "img-src 'self' data: https:; "
    "connect-src 'self' https://kavro.ir https://*.kavro.ir https://kavrocdn.com";

// Built once: the table's spans point into these buffers, as they would into constant data.
struct Fixture {
  std::vector<std::uint8_t> index = brotli(index_html);
  std::vector<std::uint8_t> styles = brotli(styles_css);
  std::vector<std::uint8_t> icon = brotli(icon_png);
  std::vector<std::uint8_t> sub_page = brotli(sub_page_html);
  StoredAsset assets[4] = {
      {"/index.html", index},
      {"/styles.css", styles},
      {"/icon.png", icon},
      {"/sub/page.html", sub_page},
  };
  EmbeddedAssetTable table{assets, global_hashes, page_hashes};

  // The function-local static is built on first use and shared by every test, so the buffers stay
  // at one address for as long as the table refers to them.
  static const Fixture& get() {
    static const Fixture fixture;
    return fixture;
  }
};

// Returns an empty view for a key that is not stored, which bytes_of turns into no bytes.
std::string_view plain_text_of(std::string_view key) {
  if (key == "/index.html") return index_html;
  if (key == "/styles.css") return styles_css;
  if (key == "/icon.png") return icon_png;
  if (key == "/sub/page.html") return sub_page_html;
  return {};
}

// misses is the number of debug lines expected, one for each fallback tried before an asset was
// found.
struct Request {
  std::string_view path;
  std::string_view served_key;
  std::string_view content_type;
  std::optional<std::string_view> header;
  int misses;
};

TEST(ServeEmbeddedAssetTest, ResolvesRequestPaths) {
  // Worked cases: "/index" misses once, then "index.html" is tried and found. "/sub" misses, then
  // "sub.html" and "sub/index.html" are tried in vain before "index.html", three misses in all. A
  // query or fragment is cut before decoding, so an encoded "?" stays in the name and misses. "."
  // segments, repeated slashes and backslashes are folded away, but ".." does not reach
  // styles.css, whether plain or encoded. Names match case-sensitively.
  const Request requests[] = {
      {"", "/index.html", "text/html", index_header, 0},
      {"/", "/index.html", "text/html", index_header, 0},
      {"/index", "/index.html", "text/html", index_header, 1},
      {"/index.html", "/index.html", "text/html", index_header, 0},
      {"/styles.css", "/styles.css", "text/css", {}, 0},
      {"/styles.css?v=2", "/styles.css", "text/css", {}, 0},
      {"/styles.css#top", "/styles.css", "text/css", {}, 0},
      {"/styles.css/", "/styles.css", "text/css", {}, 0},
      {"/%73tyles.css", "/styles.css", "text/css", {}, 0},
      {"/styles.css%3Fv=2", "/index.html", "text/html", index_header, 3},  // cut before decoding
      {"/STYLES.CSS", "/index.html", "text/html", index_header, 3},
      {"/admin/index", "/index.html", "text/html", index_header, 3},
      {"/../styles.css", "/index.html", "text/html", index_header, 3},
      {"/./styles.css", "/styles.css", "text/css", {}, 0},
      {"//styles.css", "/styles.css", "text/css", {}, 0},
      {"\\styles.css", "/styles.css", "text/css", {}, 0},
      {"/sub\\page", "/sub/page.html", "text/html", sub_page_header, 1},
      {"/sub/page/", "/sub/page.html", "text/html", sub_page_header, 1},
      {"/sub%2Fpage", "/sub/page.html", "text/html", sub_page_header, 1},
      {"/sub", "/index.html", "text/html", index_header, 3},
      {"/%2e%2e/styles.css", "/index.html", "text/html", index_header, 3},
      {"/%FF", "/index.html", "text/html", index_header, 3},
      {"/icon.png", "/icon.png", "image/png", {}, 0},
  };
  const auto& fixture = Fixture::get();
  for (const auto& request : requests) {
    SCOPED_TRACE("path \""s + std::string(request.path) + "\"");
    int debug_lines = 0;
    // Each call logs through the callback, which counts the debug lines for comparison with
    // misses.
    const auto served = serve_embedded_asset(request.path, fixture.table, std::string(policy_text),
                                             [&](std::string_view) { ++debug_lines; });
    // Comparing with the plain text checks the decompression as well as the choice of key.
    EXPECT_EQ(served.bytes, bytes_of(plain_text_of(request.served_key)))
        << "expected " << request.served_key;
    EXPECT_EQ(served.content_type, request.content_type);
    // In these cases only HTML pages get a header. CSS and PNG expect none.
    EXPECT_EQ(served.content_security_policy, request.header);
    EXPECT_EQ(debug_lines, request.misses);
  }
}

TEST(ServeEmbeddedAssetTest, NamesEachFallbackBeforeTryingIt) {
  std::vector<std::string> lines;
  serve_embedded_asset("/admin/index", Fixture::get().table, std::string(policy_text),
                       [&](std::string_view line) { lines.emplace_back(line); });
  // Each line names the decoded path without its leading slash and the candidate about to be
  // tried. The index page is always the last candidate.
  EXPECT_THAT(lines,
              ElementsAre(R"(asset "admin/index" not found; trying "admin/index.html")",
                          R"(asset "admin/index" not found; trying "admin/index/index.html")",
                          R"(asset "admin/index" not found; trying "index.html")"));
}

TEST(ServeEmbeddedAssetTest, AddsThePageSourcesToTheConfiguredPolicy) {
  const auto served =
      serve_embedded_asset("/index.html", Fixture::get().table, std::string(policy_text));
  EXPECT_EQ(served.content_security_policy, index_header);
}

TEST(ServeEmbeddedAssetTest, BuildsNoHeaderWithoutAPolicy) {
  const auto served = serve_embedded_asset("/index.html", Fixture::get().table, std::nullopt);
  EXPECT_EQ(served.bytes, bytes_of(index_html));
  EXPECT_EQ(served.content_type, "text/html");
  // With no policy configured the page is still served, decompressed and typed. Only the header is
  // absent.
  EXPECT_EQ(served.content_security_policy, std::nullopt);
}

TEST(ServeEmbeddedAssetTest, ServesNothingWhenEvenTheIndexIsMissing) {
  const EmbeddedAssetTable empty{{}, {}, {}};
  const auto served = serve_embedded_asset("/styles.css", empty, std::nullopt);
  // When neither the path, its fallbacks nor the index page exist, the result holds no bytes.
  EXPECT_TRUE(served.bytes.empty());
}

struct PolicyCase {
  std::string_view policy;
  std::string_view header;
};

TEST(BuildCspHeaderTest, AppendsSourcesKeepingDirectiveOrder) {
  constexpr ScriptHashSource sources[] = {
      {ScriptHashSource::Kind::script, "'sha256-a='"},
      {ScriptHashSource::Kind::style, "'sha256-b='"},
      {ScriptHashSource::Kind::script, "'sha256-c='"},
  };
  // Hashes are appended to the first script-src and style-src, in their given order. A missing
  // directive is added after the others, with script-src before style-src. Runs of whitespace
  // collapse and empty directives are dropped. Directive names match regardless of case but keep
  // their spelling. A repeated script-src gets hashes only the first time.
  constexpr PolicyCase cases[] = {
      {"style-src 'self'; script-src 'self'",
       "style-src 'self' 'sha256-b='; script-src 'self' 'sha256-a=' 'sha256-c='"},
      {"default-src 'self'",
       "default-src 'self'; script-src 'sha256-a=' 'sha256-c='; style-src 'sha256-b='"},
      {"  script-src\t'self'   'unsafe-inline' ;; style-src 'self';  ",
       "script-src 'self' 'unsafe-inline' 'sha256-a=' 'sha256-c='; style-src 'self' 'sha256-b='"},
      {"SCRIPT-SRC 'self'; style-src 'self'",
       "SCRIPT-SRC 'self' 'sha256-a=' 'sha256-c='; style-src 'self' 'sha256-b='"},
      {"script-src 'self'; script-src 'none'; style-src 'self'",
       "script-src 'self' 'sha256-a=' 'sha256-c='; script-src 'none'; style-src 'self' "
       "'sha256-b='"},
  };
  for (const auto& [policy, header] : cases) {
    EXPECT_EQ(detail::build_csp_header(policy, sources), header) << policy;
  }
  // With no sources the policy is still written back normalised, with the stray space before the
  // semicolon removed.
  EXPECT_EQ(detail::build_csp_header("default-src 'self' ; img-src data:", {}),
            "default-src 'self'; img-src data:");
}

struct Decoding {
  std::string_view text;
  std::string_view decoded;
};

TEST(PercentDecodeLossyTest, DecodesUtf8AndReplacesInvalidSequences) {
  // Invalid UTF-8, whether percent-encoded or raw, becomes U+FFFD once per maximal subpart. A
  // truncated but valid prefix such as E2 82 gives one replacement, while an overlong form, a
  // surrogate or a value past U+10FFFF gives one per byte. A percent sign without two hex digits
  // after it is kept, so "%%41" yields "%A".
  constexpr Decoding cases[] = {
      {"plain/path.html", "plain/path.html"},
      {"%41%62%2F", "Ab/"},
      {"%c3%a9t%C3%A9", "\u00e9t\u00e9"},
      {"%E2%82%AC", "\u20ac"},
      {"%F0%9F%98%80", "\U0001F600"},
      {"%D8%B3%D9%84%D8%A7%D9%85", "\u0633\u0644\u0627\u0645"},
      {"\u00e9", "\u00e9"},  // already decoded text passes through
      {"%FF", "\uFFFD"},
      {"%80a", "\uFFFDa"},    // lone continuation byte
      {"%C3", "\uFFFD"},      // cut short at the end
      {"%C3%28", "\uFFFD("},  // the breaking byte starts afresh
      {"%E2%82", "\uFFFD"},   // one replacement per maximal subpart
      {"%E2%82%E2%82%AC", "\uFFFD\u20ac"},
      {"%F0%9F%98x", "\uFFFDx"},
      {"%C0%AF", "\uFFFD\uFFFD"},                    // overlong
      {"%E0%80%AF", "\uFFFD\uFFFD\uFFFD"},           // overlong
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
      {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"%F5%80", "\uFFFD\uFFFD"},
      {"\xFF/x", "\uFFFD/x"},  // raw invalid bytes too
      {"%zz", "%zz"},
      {"%", "%"},
      {"a%", "a%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"100%25", "100%"},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(shell::percent_decode_lossy(text), decoded) << text;
  }
}

struct Typed {
  std::string_view bytes;
  std::string_view key;
  std::string_view content_type;
};

TEST(ContentTypeForTest, SniffsImageSignaturesThenFallsBackToTheExtension) {
  // A known signature outranks the extension, as with a PNG header in a .bin file or a GIF in a
  // .css file. A RIFF file counts as WebP only with the WEBP form type, so a WAVE file gets
  // application/octet-stream. Input too short for a signature falls back to the extension. The
  // extension is matched case-sensitively and taken only from the last path segment, and an
  // unknown extension or none at all gives application/octet-stream.
  constexpr Typed cases[] = {
      {"\x89PNG\r\n\x1A\n....", "/logo.bin", "image/png"},
      {"\xFF\xD8\xFF\xE0....", "/photo", "image/jpeg"},
      {"GIF89a....", "/a.css", "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "/a", "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "sv, "/a.wav", "application/octet-stream"},
      {"\0\0\1\0\1\0"sv, "/favicon.ico", "image/x-icon"},
      {"\x89PN", "/short.png", "image/png"},  // too short to sniff: the extension decides
      {"<p>", "/a.html", "text/html"},
      {"a{}", "/a.css", "text/css"},
      {"1", "/app.js", "text/javascript"},
      {"{}", "/data.json", "application/json"},
      {"<svg/>", "/i.svg", "image/svg+xml"},
      {"x", "/a.HTML", "application/octet-stream"},
      {"x", "/archive.tar.gz", "application/octet-stream"},
      {"x", "/README", "application/octet-stream"},
      {"x", "/dir.html/file", "application/octet-stream"},
  };
  for (const auto& [bytes, key, content_type] : cases) {
    EXPECT_EQ(detail::content_type_for(bytes_of(bytes), key), content_type) << key;
  }
}

TEST(EmbeddedAssetTableTest, DecodesEveryCallAndMissesWhatIsNotStored) {
  const auto& table = Fixture::get().table;
  // Asking twice gives the same bytes each time. Keys must match exactly, including the leading
  // slash and letter case.
  EXPECT_EQ(table.get_asset("/styles.css"), bytes_of(styles_css));
  EXPECT_EQ(table.get_asset("/styles.css"), bytes_of(styles_css));
  EXPECT_EQ(table.get_asset("/styles.cs"), std::nullopt);
  EXPECT_EQ(table.get_asset("styles.css"), std::nullopt);
  EXPECT_EQ(table.get_asset("/Styles.css"), std::nullopt);
}

TEST(EmbeddedAssetTableTest, DecodesLargeAndEmptyStreams) {
  std::string large;
  // Builds at least 3u << 20 = 3145728 bytes of text, compressed at quality 5. The empty input
  // still makes a valid stream that decodes to no bytes, which differs from the nullopt of a
  // missing asset.
  for (int i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i) + "\n";
  const auto large_stream = brotli(large, 5);
  const auto empty_stream = brotli("");
  const StoredAsset assets[] = {{"/large.txt", large_stream}, {"/empty.txt", empty_stream}};
  const EmbeddedAssetTable table{assets, {}, {}};
  EXPECT_EQ(table.get_asset("/large.txt"), bytes_of(large));
  EXPECT_EQ(table.get_asset("/empty.txt"), std::vector<std::uint8_t>{});
}

TEST(EmbeddedAssetTableTest, GivesNothingForABrokenStream) {
  const auto stream = brotli(index_html);
  const std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 3);
  const std::vector<std::uint8_t> garbage = bytes_of("definitely not brotli");
  const StoredAsset assets[] = {{"/truncated", truncated}, {"/garbage", garbage}, {"/none", {}}};
  const EmbeddedAssetTable table{assets, {}, {}};
  // A stream cut 3 bytes short, bytes that are not Brotli, and an entry with no bytes at all each
  // give nullopt, never partial output.
  EXPECT_EQ(table.get_asset("/truncated"), std::nullopt);
  EXPECT_EQ(table.get_asset("/garbage"), std::nullopt);
  EXPECT_EQ(table.get_asset("/none"), std::nullopt);
}

TEST(EmbeddedAssetTableTest, ListsEntriesAsStored) {
  const auto& fixture = Fixture::get();
  const auto entries = fixture.table.iterate_assets();
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, fixture.assets[i].key);
    // Comparing data pointers shows the listing hands out the stored spans themselves, not copies
    // or decoded bytes.
    EXPECT_EQ(entries[i].brotli.data(), fixture.assets[i].brotli.data());
    EXPECT_EQ(entries[i].brotli.size(), fixture.assets[i].brotli.size());
  }
}

TEST(EmbeddedAssetTableTest, PutsGlobalScriptHashesBeforeThePageOwn) {
  const auto& table = Fixture::get().table;
  const auto sources_of = [&](std::string_view key) {
    std::vector<std::string_view> out;
    for (const auto& source : table.script_hashes_for(key)) out.push_back(source.source);
    return out;
  };
  // Global hashes come first, then the page's own. A key without a page entry gets only the
  // globals, and a table with neither gives an empty list.
  EXPECT_THAT(
      sources_of("/index.html"),
      ElementsAre("'sha256-globalStyle='", "'sha256-indexScript='", "'sha256-indexStyle='"));
  EXPECT_THAT(sources_of("/sub/page.html"), ElementsAre("'sha256-globalStyle='"));
  const EmbeddedAssetTable bare{{}, {}, {}};
  EXPECT_TRUE(bare.script_hashes_for("/index.html").empty());
}

}  // namespace
}  // namespace shell
