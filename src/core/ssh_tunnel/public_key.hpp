// An SSH server's public host key, as the host-key check and the known-host
// records handle it: the algorithm name, the key blob and an optional
// comment. Its text form is OpenSSH's public-key line:
//
//   <algorithm> SP <Base64 of the blob> [SP <comment>]
//
// and its fingerprint is OpenSSH's SHA-256 form: "SHA256:" followed by the
// unpadded Base64 of the SHA-256 digest of the blob.
//
// The blob itself begins with the key type as an SSH string (a 32-bit
// big-endian length, then the name). The algorithm is that type, except for
// RSA keys whose signatures use SHA-256 or SHA-512: their algorithm is
// "rsa-sha2-256" or "rsa-sha2-512" while the blob's type stays "ssh-rsa".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::ssh_tunnel {

class SshPublicKey {
 public:
  // A key from its blob. Empty when the blob does not start with a key type
  // that fits `algorithm` (see above).
  static std::optional<SshPublicKey> from_blob(std::string algorithm, std::string blob, std::string comment = {});
  // A key from an OpenSSH public-key line; surrounding white space is
  // ignored. Empty when the line has no algorithm, the Base64 does not
  // decode exactly, or the blob does not fit the algorithm.
  static std::optional<SshPublicKey> from_openssh(std::string_view line);

  // The name written to the known-host records ("ssh-ed25519",
  // "ecdsa-sha2-nistp256", "rsa-sha2-256", ...).
  const std::string& algorithm() const { return algorithm_; }
  const std::string& blob() const { return blob_; }
  const std::string& comment() const { return comment_; }

  std::string openssh_text() const;
  // "SHA256:" and the unpadded Base64 of the blob's digest.
  std::string sha256_fingerprint() const;

  // Same algorithm and blob; the comment does not count.
  friend bool operator==(const SshPublicKey& left, const SshPublicKey& right) {
    return left.algorithm_ == right.algorithm_ && left.blob_ == right.blob_;
  }

 private:
  SshPublicKey() = default;

  std::string algorithm_;
  std::string blob_;
  std::string comment_;
};

}  // namespace orvane::ssh_tunnel
