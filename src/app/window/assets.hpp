// AssetProvider: how the window shell reads the embedded front end. Every
// request decompresses the stored Brotli stream again into a fresh buffer;
// nothing is cached and nothing is shared, so any thread may ask at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window/asset_table.hpp"

namespace orvane::app::window {

class AssetProvider {
 public:
  // The table compiled into the executable.
  AssetProvider();
  // Another table (tests serve pages of their own).
  explicit AssetProvider(AssetTable table);

  // The file's uncompressed bytes; nothing when the key is absent (keys start
  // with "/"; "index.html" is not found) or its value does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every (key, stored compressed bytes) pair, in table order.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> list() const;

  // The page's own inline-script hash sources (none for a page without an
  // entry), followed by the whole script hash list.
  std::vector<std::string> page_hash_sources(std::string_view page) const;

 private:
  AssetTable table_;
};

// Decompresses one complete Brotli stream; nothing on any decoding error,
// including a stream that ends early or carries bytes after its end.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace orvane::app::window
