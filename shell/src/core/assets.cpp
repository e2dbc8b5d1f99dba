/*
 * Serves embedded assets stored Brotli-compressed. get_asset finds an entry by exact key and
 * decompresses a fresh copy on each call. iterate_assets copies the stored entries out, and
 * script_hashes_for gathers the hash sources for one key. Decoding is a streaming loop that grows
 * its output buffer until the decoder reports success.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

// Lets unique_ptr destroy the decoder on every return path of decompress, the failing ones
// included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Text assets usually shrink to a quarter or less; the buffer doubles when that guess is short.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 4096));
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::size_t total_out = 0;
  while (true) {
    std::uint8_t* next_out = out.data() + total_out;
    std::size_t available_out = out.size() - total_out;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Bytes written so far are the buffer's size less what is still free; a 40960-byte buffer with
    // 960 left means 40000 written.
    total_out = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        out.resize(total_out);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Resizing keeps the bytes already written. The next pass resumes at total_out with the
        // decoder's state intact. A 10000-byte stream starts with 40000 bytes and grows to 80000,
        // then 160000.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: it is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get_asset(std::string_view key) const {
  const auto found =
      std::ranges::find_if(asset_map_, [key](const StoredAsset& a) { return a.key == key; });
  // A missing key and a stream that fails to decode both give nullopt.
  if (found == asset_map_.end()) return std::nullopt;
  return decompress(found->brotli);
}

std::vector<StoredAsset> EmbeddedAssetTable::iterate_assets() const {
  return {asset_map_.begin(), asset_map_.end()};
}

// Global hashes come first, then those of the first page entry whose key equals key exactly; a key
// with no page entry gets only the globals.
std::vector<ScriptHashSource> EmbeddedAssetTable::script_hashes_for(std::string_view key) const {
  std::vector<ScriptHashSource> sources(global_script_hashes_.begin(), global_script_hashes_.end());
  const auto page = std::ranges::find_if(page_script_hashes_,
                                         [key](const PageScriptHashes& p) { return p.key == key; });
  if (page != page_script_hashes_.end()) {
    sources.insert(sources.end(), page->sources.begin(), page->sources.end());
  }
  return sources;
}

}  // namespace shell
