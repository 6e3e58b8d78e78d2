// Asset tables built at run time for tests: files given as plain bytes (or
// as raw stored values, for broken entries), Brotli-compressed like the real
// table, with spans that stay valid as long as the TestAssets object lives.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "app/window/asset_table.hpp"

namespace orvane::test_support {

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string hash_source(std::string_view bytes);

class TestAssets {
 public:
  // A file stored compressed, as the packer stores it.
  TestAssets& file(std::string key, std::string_view contents);
  // A stored value taken as is (need not be a Brotli stream).
  TestAssets& stored(std::string key, std::string value);
  TestAssets& script_hash(std::string source);
  TestAssets& page_hashes(std::string page, std::vector<std::string> sources);

  // The table; sorted by key. Valid until this object changes or dies.
  app::window::AssetTable table();

 private:
  std::list<std::pair<std::string, std::string>> files_;  // key, stored bytes
  std::list<std::string> script_hashes_;
  std::list<std::pair<std::string, std::vector<std::string>>> pages_;
  std::vector<app::window::EmbeddedAsset> assets_view_;
  std::vector<std::string_view> script_view_;
  std::list<std::vector<std::string_view>> page_source_views_;
  std::vector<app::window::PageHashes> pages_view_;
};

}  // namespace orvane::test_support
