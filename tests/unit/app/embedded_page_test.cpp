#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/embedded_assets.hpp"
#include "png_image.hpp"

namespace {

const std::string source_dir = KAVRO_SOURCE_DIR;

std::string read_file(const std::string& relative) {
  std::ifstream in(source_dir + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const {
    return pixels[(std::size_t{y} * width + x) * 4 + 3];
  }
};

Rgba decode_png(const std::string& bytes) {
  PngImage image;
  Rgba out;
  if (!png_image_begin_read_from_memory(image.get(), bytes.data(), bytes.size())) {
    ADD_FAILURE() << image.get()->message;
    return out;
  }
  image.get()->format = PNG_FORMAT_RGBA;
  out.width = image.get()->width;
  out.height = image.get()->height;
  out.pixels.resize(PNG_IMAGE_SIZE(*image.get()));
  if (!png_image_finish_read(image.get(), nullptr, out.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << image.get()->message;
  }
  return out;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

struct ShippedFile {
  std::string_view key;
  std::string_view path;
};

constexpr std::array shipped_files{
    ShippedFile{"/index.html", "src/index.html"},
    ShippedFile{"/styles.css", "src/styles.css"},
    ShippedFile{"/icon.png", "src/icon.png"},
};

TEST(EmbeddedAssets, EachKeyDecodesToTheShippedFile) {
  const auto table = kavro::embedded_asset_table();
  std::vector<std::string_view> keys;
  for (const auto& stored : table.iterate_assets()) keys.push_back(stored.key);
  EXPECT_EQ(keys.size(), shipped_files.size());

  for (const auto& file : shipped_files) {
    SCOPED_TRACE(file.key);
    EXPECT_NE(std::ranges::find(keys, file.key), keys.end());
    const auto bytes = table.get_asset(file.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(as_string(*bytes), read_file(std::string(file.path)));
  }
}

TEST(EmbeddedAssets, PageHashIsTheHashOfItsInlineScript) {
  const std::string html = read_file("src/index.html");
  const auto open = html.find("<script>");
  const auto close = html.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string script = html.substr(open + 8, close - open - 8);
  ASSERT_TRUE(script.starts_with("\n") && script.ends_with("\n"));

  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      base64{};
  sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = "'sha256-" + std::string(base64.data()) + "'";

  const auto table = kavro::embedded_asset_table();
  const auto sources = table.script_hashes_for("/index.html");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].kind, shell::ScriptHashSource::Kind::script);
  EXPECT_EQ(sources[0].source.size(), 53u);
  EXPECT_EQ(sources[0].source, expected);

  EXPECT_TRUE(table.script_hashes_for("/styles.css").empty());
}

TEST(StartPage, CardsLeadToThePanelsInOrder) {
  const std::string html = read_file("src/index.html");
  const std::regex card(R"re(<a class="card" href="([^"]*)">)re");
  std::vector<std::string> links;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), card); it != std::sregex_iterator();
       ++it) {
    links.push_back((*it)[1]);
  }
  const std::vector<std::string> expected{
      "https://kavro.ir/admin/index",
      "https://kavro.ir/store/index",
      "https://kavro.ir/concept/index",
      "https://kavro.ir/organizer/index",
  };
  EXPECT_EQ(links, expected);
  // A target attribute would open the panel outside the shell's window.
  EXPECT_EQ(html.find("target="), std::string::npos);
}

TEST(StartPage, PersianTextKeepsItsJoinersAndHamza) {
  const std::string html = read_file("src/index.html");
  EXPECT_EQ(count(html, "\u200c"), 8u);
  EXPECT_NE(html.find("<p class=\"tagline\">\u0633\u0627\u0645\u0627\u0646\u0647\u0654 "),
            std::string::npos);
}

TEST(StartPage, OnlyTheHashedScriptRunsInline) {
  const std::string html = read_file("src/index.html");
  EXPECT_EQ(count(html, "<script"), 1u);
  EXPECT_EQ(count(html, "</script>"), 1u);
  // The policy admits only the hashed script: inline styles and handlers would be refused.
  EXPECT_FALSE(std::regex_search(html, std::regex(R"(\s(on[a-z]+|style)=)")));
  EXPECT_EQ(html.find("<style"), std::string::npos);
  // The hash covers the bytes as committed; a CR LF checkout would change them.
  EXPECT_EQ(html.find('\r'), std::string::npos);
}

TEST(StartPage, StylesAreAsciiWithCrLfLines) {
  const std::string css = read_file("src/styles.css");
  ASSERT_FALSE(css.empty());
  EXPECT_TRUE(css.ends_with("\r\n"));
  for (std::size_t i = 0; i < css.size(); ++i) {
    const auto c = static_cast<unsigned char>(css[i]);
    ASSERT_LT(c, 0x80) << "at byte " << i;
    const bool lf_ends_crlf = c != '\n' || (i > 0 && css[i - 1] == '\r');
    const bool cr_starts_crlf = c != '\r' || (i + 1 < css.size() && css[i + 1] == '\n');
    ASSERT_TRUE(lf_ends_crlf && cr_starts_crlf) << "lone CR or LF at byte " << i;
  }
}

TEST(Icons, PageIconIsA256PxRgbaPngWithOnlyTheCriticalChunks) {
  const std::string png = read_file("src/icon.png");
  ASSERT_GE(png.size(), 8u);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  std::vector<std::string> chunks;
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    chunks.push_back(png.substr(at + 4, 4));
    if (chunks.back() == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(be32(png, at + 8), 256u);                      // width
      EXPECT_EQ(be32(png, at + 12), 256u);                     // height
      EXPECT_EQ(static_cast<unsigned char>(png[at + 16]), 8);  // bit depth
      EXPECT_EQ(static_cast<unsigned char>(png[at + 17]), 6);  // colour type RGBA
      EXPECT_EQ(static_cast<unsigned char>(png[at + 20]), 0);  // interlace
    }
    at += 12 + std::size_t{length};
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

// The 256 px image appears in three files; regenerating only one would let them drift apart.
TEST(Icons, LargeIconFilesHoldThePageIcon) {
  const std::string icon = read_file("src/icon.png");
  EXPECT_EQ(read_file("app/icons/128x128@2x.png"), icon);

  const std::string ico = read_file("app/icons/icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  ASSERT_EQ(ico[4], 6);
  const std::size_t last = 6 + 5 * 16;  // 32, 16, 24, 48, 64, then 256
  EXPECT_EQ(ico[last], 0);              // 0 means 256
  EXPECT_EQ(ico.substr(le32(ico, last + 12), le32(ico, last + 8)), icon);
}

TEST(Icons, DefaultIconIsTheDecoded32PxIcon) {
  const Rgba expected = decode_png(read_file("app/icons/32x32.png"));
  ASSERT_EQ(expected.width, kavro::default_icon_width);
  ASSERT_EQ(expected.height, kavro::default_icon_height);
  ASSERT_EQ(sizeof kavro::default_icon_rgba, 4096u);
  const std::vector<std::uint8_t> embedded(std::begin(kavro::default_icon_rgba),
                                           std::end(kavro::default_icon_rgba));
  EXPECT_EQ(embedded, expected.pixels);

  const Rgba icon{32, 32, embedded};
  constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> corners{
      {{0, 0}, {31, 0}, {0, 31}, {31, 31}}};
  for (const auto& [x, y] : corners) {
    EXPECT_EQ(icon.alpha(x, y), 0) << "corner " << x << "," << y;
  }
  EXPECT_EQ(icon.alpha(16, 16), 255);
}

}  // namespace
