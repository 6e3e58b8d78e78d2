// Where the release client finds the maker's release service, and the
// settings the tests use to point it at a local server instead.
//
// The base address is a build setting (CMake cache variable
// ORVANE_RELEASE_BASE_URL). When the build honours test settings (CMake option
// ORVANE_RELEASE_TEST_SETTINGS, on in development builds, off in release
// packages), three environment variables replace built-in values:
//
//   ORVANE_RELEASE_BASE_URL   the base address (validated like the built-in one)
//   ORVANE_RELEASE_CA_FILE    a PEM file of the only certificate authorities the
//                             release client trusts (verification stays on)
//   ORVANE_UPDATER_PUBKEY     the updater's signature-verification key
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::updates {

// The base address text before validation: the build setting or its test
// override.
std::string release_base_text();

// The certificate-authority file that replaces the system's trust store, when
// a test set one.
std::optional<std::string> trust_anchor_file();

// The updater key a test set, replacing the built-in one.
std::optional<std::string> updater_public_key_override();

}  // namespace orvane::updates
