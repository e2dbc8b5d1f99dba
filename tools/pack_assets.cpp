// Packs the local start page into a C++ source: one Brotli stream per file, and for each HTML
// file the content-security-policy hash of its single inline script, so the shell can serve the
// page from memory under a policy that admits that script and nothing else inline.
//
// Usage: kavro-pack-assets OUTPUT.cpp FRONTEND_DIR FILE...

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"
#include "shell/text.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Result;

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell::fail("cannot open " + path.string());
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return shell::fail("cannot read " + path.string());
  return data;
}

Result<std::vector<std::uint8_t>> brotli_compress(std::string_view data, BrotliEncoderMode mode) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    return shell::fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (shell::ascii_lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (starts_with_nocase(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct OpeningTag {
  std::size_t end;  // just past '>'
  bool has_src;
};

// Scans the attributes of a tag whose name ends at `at`; quoted values may hold '>'.
Result<OpeningTag> scan_opening_tag(std::string_view html, std::size_t at) {
  bool has_src = false;
  std::size_t i = at;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') return OpeningTag{i + 1, has_src};
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    const std::string name = shell::ascii_lower(html.substr(name_start, i - name_start));
    if (name == "src") has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return shell::fail("unterminated <script> tag");
}

// The text between <script> and </script> of every script without a src attribute; comments
// are skipped so that a commented-out script does not count.
Result<std::vector<std::string_view>> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return shell::fail("unterminated comment");
      i = end + 3;
      continue;
    }
    const std::size_t name_end = i + 7;
    if (!starts_with_nocase(html, i, "<script") ||
        (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' &&
         html[name_end] != '/')) {
      ++i;
      continue;
    }
    const auto tag = scan_opening_tag(html, name_end);
    if (!tag) return std::unexpected(tag.error());
    const std::size_t close = find_nocase(html, tag->end, "</script");
    if (close == std::string_view::npos) return shell::fail("<script> without </script>");
    if (!tag->has_src) scripts.push_back(html.substr(tag->end, close - tag->end));
    i = close;
  }
  return scripts;
}

// The CSP source for a script: 'sha256-' + Base64 (with padding) of its SHA-256.
std::string csp_hash_source(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      base64{};
  sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64.data()) + "'";
}

struct PackedFile {
  std::string key;
  std::vector<std::uint8_t> brotli;
  std::optional<std::string> script_hash;
};

bool is_html(const fs::path& path) {
  return path.extension() == ".html" || path.extension() == ".htm";
}

bool is_text(const fs::path& path) {
  static constexpr std::array text_extensions{".html", ".htm",  ".css", ".js",
                                              ".mjs",  ".json", ".svg", ".txt"};
  return std::ranges::find(text_extensions, path.extension().string()) != text_extensions.end();
}

Result<PackedFile> pack(const fs::path& frontend_dir, std::string_view name) {
  const fs::path path = frontend_dir / fs::path(name);
  const auto data = read_file(path);
  if (!data) return std::unexpected(data.error());

  PackedFile packed;
  packed.key = "/" + fs::path(name).lexically_normal().generic_string();
  auto stream = brotli_compress(*data, is_text(path) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
  if (!stream) return std::unexpected(stream.error());
  packed.brotli = std::move(*stream);

  if (is_html(path)) {
    const auto scripts = inline_scripts(*data);
    if (!scripts) return shell::fail(path.string() + ": " + scripts.error().text);
    if (scripts->size() != 1) {
      return shell::fail(path.string() +
                         ": the page must have exactly one inline <script> (one without src), "
                         "found " +
                         std::to_string(scripts->size()));
    }
    packed.script_hash = csp_hash_source(scripts->front());
  }
  return packed;
}

// Keys and hashes are plain ASCII paths and Base64, but escape anyway so any name is valid C++.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      out += '\\';
      for (const int shift : {6, 3, 0}) out += static_cast<char>('0' + ((u >> shift) & 7));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hex_byte(std::uint8_t b) {
  static constexpr std::string_view digits = "0123456789abcdef";
  return {'0', 'x', digits[b >> 4], digits[b & 15]};
}

std::string generate(const std::vector<PackedFile>& files) {
  std::string out =
      "// Generated by kavro-pack-assets; do not edit.\n"
      "#include <cstdint>\n"
      "#include <span>\n\n"
      "#include \"context/embedded_assets.hpp\"\n\n"
      "namespace kavro {\n\n";
  std::string map;
  std::string pages;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string n = std::to_string(f);
    out += "// " + files[f].key + "\nstatic constexpr std::uint8_t asset_" + n + "[] = {";
    for (std::size_t i = 0; i < files[f].brotli.size(); ++i) {
      out += (i % 16 == 0) ? "\n    " : " ";
      out += hex_byte(files[f].brotli[i]) + ",";
    }
    out += "\n};\n\n";
    map += "    {" + cpp_string(files[f].key) + ", asset_" + n + "},\n";

    if (!files[f].script_hash) continue;
    out += "static constexpr shell::ScriptHashSource page_hashes_" + n +
           "[] = {\n"
           "    {shell::ScriptHashSource::Kind::script, " +
           cpp_string(*files[f].script_hash) + "},\n};\n\n";
    pages += "    {" + cpp_string(files[f].key) + ", page_hashes_" + n + "},\n";
  }

  out += "static constexpr shell::StoredAsset asset_map[] = {\n" + map + "};\n\n";
  if (pages.empty()) {
    out += "static constexpr std::span<const shell::PageScriptHashes> page_hashes{};\n\n";
  } else {
    out += "static constexpr shell::PageScriptHashes page_hashes[] = {\n" + pages + "};\n\n";
  }
  out +=
      "shell::EmbeddedAssetTable embedded_asset_table() {\n"
      "  return shell::EmbeddedAssetTable(asset_map, std::span<const shell::ScriptHashSource>{},\n"
      "                                   page_hashes);\n"
      "}\n\n"
      "}  // namespace kavro\n";
  return out;
}

Result<void> write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return shell::fail("cannot write " + path.string());
  return {};
}

Result<void> run(const std::vector<std::string_view>& args) {
  if (args.size() < 3)
    return shell::fail("usage: kavro-pack-assets OUTPUT.cpp FRONTEND_DIR FILE...");
  if (sodium_init() < 0) return shell::fail("libsodium failed to initialise");

  std::vector<PackedFile> files;
  for (const auto name : args | std::views::drop(2)) {
    auto packed = pack(fs::path(args[1]), name);
    if (!packed) return std::unexpected(packed.error());
    files.push_back(std::move(*packed));
  }
  // Sorted by key, so the output does not depend on the order the build lists the files in
  // and a file listed twice sits next to its twin.
  std::ranges::sort(files, {}, &PackedFile::key);
  const auto duplicate = std::ranges::adjacent_find(files, {}, &PackedFile::key);
  if (duplicate != files.end()) return shell::fail(duplicate->key + " listed twice");

  return write_file(fs::path(args[0]), generate(files));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (const auto result = run(args); !result) {
    std::cerr << "kavro-pack-assets: " << result.error().text << '\n';
    return 1;
  }
  return 0;
}
