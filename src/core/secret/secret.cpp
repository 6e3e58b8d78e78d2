// Secret storage with wipe-on-release.
#include "core/secret/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <string>

namespace orvane {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

Secret::Secret(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

Secret Secret::from_bytes(std::span<const std::uint8_t> bytes) {
  Secret secret(bytes.size());
  if (!bytes.empty()) std::memcpy(secret.data_, bytes.data(), bytes.size());
  return secret;
}

Secret Secret::from_text(std::string_view text) {
  return from_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Secret Secret::take(std::string& text) {
  Secret secret = from_text(text);
  secure_wipe(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
  return secret;
}

Secret::Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() { clear(); }

Secret Secret::clone() const { return from_bytes(bytes()); }

void Secret::clear() {
  secure_wipe(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

bool operator==(const Secret& a, const Secret& b) {
  return a.size_ == b.size_ && CRYPTO_memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace orvane
