// AssetProvider over the embedded asset table: binary search by key, Brotli
// decompression per request.
#include "app/window/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace orvane::app::window {

AssetProvider::AssetProvider() : table_(embedded_asset_table()) {}

AssetProvider::AssetProvider(AssetTable table) : table_(table) {}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Compressed front-end text is usually a quarter of its size; start there
  // and let the buffer grow.
  out.resize(std::max<std::size_t>(4096, compressed.size() * 4));
  const uint8_t* next_in = compressed.data();
  size_t available_in = compressed.size();
  size_t produced = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (produced == out.size()) out.resize(out.size() * 2);
    uint8_t* next_out = out.data() + produced;
    size_t available_out = out.size() - produced;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
  }
  BrotliDecoderDestroyInstance(decoder);
  // NEEDS_MORE_INPUT: the stream was cut short. Leftover input: bytes after
  // the end of the stream. Neither is a stored file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  auto it = std::lower_bound(table_.assets.begin(), table_.assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view wanted) { return asset.key < wanted; });
  if (it == table_.assets.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->compressed);
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> AssetProvider::list() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> entries;
  entries.reserve(table_.assets.size());
  for (const auto& asset : table_.assets) entries.emplace_back(asset.key, asset.compressed);
  return entries;
}

std::vector<std::string> AssetProvider::page_hash_sources(std::string_view page) const {
  std::vector<std::string> sources;
  auto it = std::lower_bound(table_.page_hashes.begin(), table_.page_hashes.end(), page,
                             [](const PageHashes& entry, std::string_view wanted) { return entry.page < wanted; });
  if (it != table_.page_hashes.end() && it->page == page) sources.assign(it->sources.begin(), it->sources.end());
  sources.insert(sources.end(), table_.script_hashes.begin(), table_.script_hashes.end());
  return sources;
}

}  // namespace orvane::app::window
