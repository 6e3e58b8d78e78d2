// The desktop's Secret Service (org.freedesktop.secrets over the D-Bus
// session bus), reached with libsecret: byte secrets addressed by a service
// name and an account name, read, written and deleted.
//
// Every call is blocking: it opens a Secret Service session on the session
// bus (DBUS_SESSION_BUS_ADDRESS), does its one job and lets the session go. Run it on the blocking pool or the store thread, never on a runtime
// worker or the GTK main thread. libsecret negotiates the session itself: it
// asks for the encrypted transfer ("dh-ietf1024-sha256-aes128-cbc-pkcs7") and
// uses a plain session only when the service offers no encrypted one.
//
// Each call is bounded by one time limit for all of its steps (connecting,
// the session, an unlock prompt, the transfer). When the limit passes the
// call is cancelled (a prompt still open is dismissed) and fails with
// `timed_out`, so a Secret Service that never answers cannot hold start-up or
// a command for ever.
//
// Missing items are told apart from every other outcome: `load` answers no
// value only when no item matches at all. An item that exists but stays
// locked (the user dismissed the unlock prompt, or the keyring cannot be
// unlocked) is a failure, never "missing".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::keychain {

enum class SecretServiceFailure {
  unreachable,  // no session bus, or no Secret Service on it
  locked,       // the item exists but could not be unlocked
  timed_out,    // the time limit passed; the call was cancelled
  refused,      // the service answered with an error
};

struct SecretServiceOptions {
  // How long one call may take in all: long enough for the user to answer
  // the desktop's unlock prompt, short enough that a Secret Service that
  // never answers cannot hold start-up for ever.
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// One item: (service, account).
struct SecretAddress {
  std::string service;
  std::string account;
};

// The item's secret; no value when no item matches.
Result<std::optional<Secret>, SecretServiceFailure> load_secret(const SecretAddress& address,
                                                                const SecretServiceOptions& options);

// Writes the bytes into the default collection, replacing an item with the
// same address there. `label` is what keyring managers show.
Result<Unit, SecretServiceFailure> store_secret(const SecretAddress& address, std::span<const std::uint8_t> bytes,
                                                const std::string& label, const SecretServiceOptions& options);

// Deletes every item with the address; no item counts as deleted.
Result<Unit, SecretServiceFailure> remove_secret(const SecretAddress& address, const SecretServiceOptions& options);

}  // namespace orvane::keychain
