// Run-time asset tables for the window tests.
#include "test_assets.hpp"

#include <algorithm>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace orvane::test_support {

std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(size))));
  return "'sha256-" + base64 + "'";
}

TestAssets& TestAssets::file(std::string key, std::string_view contents) {
  std::string out(BrotliEncoderMaxCompressedSize(contents.size()) + 16, '\0');
  size_t out_size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contents.size(),
                        reinterpret_cast<const uint8_t*>(contents.data()), &out_size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(out_size);
  return stored(std::move(key), std::move(out));
}

TestAssets& TestAssets::stored(std::string key, std::string value) {
  files_.emplace_back(std::move(key), std::move(value));
  return *this;
}

TestAssets& TestAssets::script_hash(std::string source) {
  script_hashes_.push_back(std::move(source));
  return *this;
}

TestAssets& TestAssets::page_hashes(std::string page, std::vector<std::string> sources) {
  pages_.emplace_back(std::move(page), std::move(sources));
  return *this;
}

app::window::AssetTable TestAssets::table() {
  assets_view_.clear();
  for (const auto& [key, value] : files_) {
    assets_view_.push_back(
        {key, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(value.data()), value.size())});
  }
  std::sort(assets_view_.begin(), assets_view_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  script_view_.assign(script_hashes_.begin(), script_hashes_.end());

  page_source_views_.clear();
  pages_view_.clear();
  for (const auto& [page, sources] : pages_) {
    auto& view = page_source_views_.emplace_back(sources.begin(), sources.end());
    pages_view_.push_back({page, view});
  }
  std::sort(pages_view_.begin(), pages_view_.end(), [](const auto& a, const auto& b) { return a.page < b.page; });
  return {assets_view_, script_view_, pages_view_};
}

}  // namespace orvane::test_support
