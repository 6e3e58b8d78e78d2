// The embedded front-end asset table: the files of the front end's output
// folder, each stored as one Brotli stream under its path ("/index.html",
// "/assets/index-<hash>.js"), and the content-security hash sources of the
// scripts. The build generates the definition (tools/asset_packer); the table
// is constant data, sorted by key so a lookup is a binary search.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::app::window {

struct EmbeddedAsset {
  std::string_view key;  // path below the output folder, with a leading "/"
  std::span<const unsigned char> compressed;
};

struct PageHashes {
  std::string_view page;  // path of an HTML page
  // "'sha256-<base64>'" of each inline script of the page.
  std::span<const std::string_view> sources;
};

// A view of one asset table. Every span is sorted by key (page for the page
// hash lists) in byte order.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<base64>'" of every ".js" file of the table.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table compiled into this executable.
AssetTable embedded_asset_table();

}  // namespace orvane::app::window
