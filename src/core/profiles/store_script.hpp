// A feature's table script run as one store transaction: the migrate steps
// of the feature records all take this form.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {

// Begins, runs every statement of the script, commits. Any failure rolls
// back and is profile_store_unavailable, the database error dropped.
inline Status<> run_store_script(sqlite::Connection& connection, std::string_view script) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (!connection.exec(script)) return fail(profile_store_unavailable());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
