#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// One content-security-policy source for an inline script or style of an HTML asset,
// such as "'sha256-…='".
struct ScriptHashSource {
  enum class Kind { script, style };
  Kind kind;
  std::string_view source;
};

// One stored file: its key ("/" + path below the frontend folder) and its Brotli stream.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// The inline-script digests of one HTML asset.
struct PageScriptHashes {
  std::string_view key;
  std::span<const ScriptHashSource> sources;
};

// What the shell's asset scheme reads from. Implementations must be safe to call from
// any thread at the same time.
class AssetReader {
 public:
  virtual ~AssetReader() = default;
  // The file's bytes, decoded anew into a buffer of the caller's; none when the key is absent.
  virtual std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const = 0;
  // Every entry as stored (compressed), in table order.
  virtual std::vector<StoredAsset> iterate_assets() const = 0;
  // The global sources followed by the key's own sources.
  virtual std::vector<ScriptHashSource> script_hashes_for(std::string_view key) const = 0;
};

// An asset table over compiled-in constant tables; building it copies no asset data.
class EmbeddedAssetTable final : public AssetReader {
 public:
  EmbeddedAssetTable(std::span<const StoredAsset> asset_map,
                     std::span<const ScriptHashSource> global_script_hashes,
                     std::span<const PageScriptHashes> page_script_hashes)
      : asset_map_(asset_map),
        global_script_hashes_(global_script_hashes),
        page_script_hashes_(page_script_hashes) {}

  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const override;
  std::vector<StoredAsset> iterate_assets() const override;
  std::vector<ScriptHashSource> script_hashes_for(std::string_view key) const override;

 private:
  std::span<const StoredAsset> asset_map_;
  std::span<const ScriptHashSource> global_script_hashes_;
  std::span<const PageScriptHashes> page_script_hashes_;
};

}  // namespace shell
