// A test signer for update packages: a fresh Ed25519 key in OpenSSL, and the
// minisign public key and signature texts (base64, as the updater takes them)
// that it makes.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/updates/signature.hpp"

namespace orvane::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
      throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
    RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), static_cast<int>(key_id_.size()));
  }

  // base64 of the two-line minisign public key file.
  std::string public_key() const {
    std::array<unsigned char, 32> raw{};
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    std::string blob = "Ed" + std::string(key_id_.data(), key_id_.size()) +
                       std::string(reinterpret_cast<const char*>(raw.data()), length);
    std::string file = "untrusted comment: minisign public key: test\n" + updates::encode_base64(blob) + "\n";
    return updates::encode_base64(file);
  }

  // base64 of the four-line minisign signature file; prehashed uses "ED"
  // (BLAKE2b-512 of the data) as current minisign does.
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1 file:orvane") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int length = 0;
      EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<const char*>(digest), length);
    }
    std::string signature = raw_sign(message);
    std::string blob = std::string(prehashed ? "ED" : "Ed") + std::string(key_id_.data(), key_id_.size()) + signature;
    std::string global = raw_sign(signature + trusted);
    std::string file = "untrusted comment: signature from test key\n" + updates::encode_base64(blob) +
                       "\ntrusted comment: " + trusted + "\n" + updates::encode_base64(global) + "\n";
    return updates::encode_base64(file);
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };

  std::string raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[64];
    size_t length = sizeof out;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, out, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(out), length);
  }

  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<char, 8> key_id_{};
};

}  // namespace orvane::testing
