// Whatever path a page asks the local origin for, the answer is one of the stored files. The
// keys looked up are "/" and plain segments ("/" and "\" separate, empty and "." segments are
// gone, UTF-8 after decoding), and ".." never climbs: a path with a ".." segment names no stored
// file, so only the last fallback, the local page, answers it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rule_check.hpp"
#include "shell/asset_serving.hpp"
#include "shell/assets.hpp"
#include "shell/url.hpp"

namespace {

using namespace std::literals;

constexpr std::string_view fallback_key = "/index.html";

constexpr shell::ScriptHashSource page_hashes[] = {
    {shell::ScriptHashSource::Kind::script, "'sha256-indexScript='"},
};

// The stored files as plain bytes, each different from the others, and every key looked up.
class RecordingAssets final : public shell::AssetReader {
 public:
  const std::map<std::string, std::string, std::less<>> files{
      {std::string(fallback_key), "<!DOCTYPE html><p>picker</p>"},
      {"/styles.css", "body { margin: 0; }\r\n"},
      {"/icon.png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s},
      {"/sub/page.html", "<!DOCTYPE html><p>sub page</p>"},
  };
  mutable std::vector<std::string> asked;

  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const override {
    asked.emplace_back(key);
    const auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<shell::StoredAsset> iterate_assets() const override { return {}; }
  std::vector<shell::ScriptHashSource> script_hashes_for(std::string_view key) const override {
    if (key == fallback_key) return {std::begin(page_hashes), std::end(page_hashes)};
    return {};
  }
};

// Calls `each` with every piece between the separators, empty ones included.
template <typename Each>
void for_each_segment(std::string_view path, std::string_view separators, Each each) {
  std::size_t start = 0;
  while (true) {
    const auto end = path.find_first_of(separators, start);
    each(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

bool is_plain_key(std::string_view key) {
  if (key == "/") return true;
  if (!key.starts_with('/') || key.find('\\') != std::string_view::npos) return false;
  bool plain = fuzz::is_well_formed_utf8(key);
  for_each_segment(key.substr(1), "/", [&](std::string_view segment) {
    plain = plain && !segment.empty() && segment != ".";
  });
  return plain;
}

bool has_parent_segment(std::string_view request) {
  const auto decoded = shell::percent_decode_lossy(request.substr(0, request.find_first_of("?#")));
  bool found = false;
  for_each_segment(decoded, "/\\",
                   [&](std::string_view segment) { found = found || segment == ".."; });
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::optional<std::string> policy = "default-src 'self'; script-src 'self'";
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  static RecordingAssets assets;
  assets.asked.clear();
  const auto served = shell::serve_embedded_asset(path, assets, policy, [](std::string_view) {});

  for (const auto& key : assets.asked) fuzz::check(is_plain_key(key), "keys are plain segments");
  fuzz::check(!assets.asked.empty(), "a request looks a key up");
  const auto answered = assets.files.find(assets.asked.back());
  fuzz::check(answered != assets.files.end() &&
                  std::string_view(reinterpret_cast<const char*>(served.bytes.data()),
                                   served.bytes.size()) == answered->second,
              "the answer is the stored file of the last key looked up");
  if (has_parent_segment(path)) {
    fuzz::check(answered->first == fallback_key, "\"..\" reaches no stored file");
  }
  fuzz::check(served.content_security_policy.has_value() == answered->first.ends_with(".html"),
              "an HTML file and only an HTML file gets the policy header");
  return 0;
}
