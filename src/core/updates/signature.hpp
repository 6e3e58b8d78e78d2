// Update package signatures: minisign signatures (Ed25519) checked with
// OpenSSL against the updater's public key.
//
// Both texts arrive base64-encoded, as the updater's configuration and
// manifest carry them. Decoded, they are minisign files:
//
//   public key   "untrusted comment: ...\n" base64( "Ed" | key id (8) | key (32) )
//   signature    "untrusted comment: ...\n" base64( alg (2) | key id (8) | sig (64) )
//                "trusted comment: <text>\n" base64( global sig (64) )
//
// alg "Ed" signs the package itself, "ED" its BLAKE2b-512 digest. The global
// signature covers sig | <text>, so the trusted comment cannot be swapped.
// A package is accepted only when the key ids match and both signatures
// verify.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvane::updates {

// Decodes standard base64 (padding optional, line breaks ignored).
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// Checks the package against the signature; fails with the reason.
Status<std::string> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                            std::string_view public_key_base64);

}  // namespace orvane::updates
