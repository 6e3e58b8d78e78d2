// Password resolution: the first step of every opener of a server
// connection (PostgreSQL, MySQL/MariaDB, SQL Server) and of the backups'
// password step. A request whose security options name a password source
// (1Password, Vault or AWS Secrets Manager) gets its password from that
// manager's command-line tool at connect time, through the five-minute
// secret cache; any other request keeps the password it carries.
//
// How an opener uses it, before it checks the request, signs in to a cloud,
// opens a tunnel or dials:
//
//   auto resolved = co_await connection_security::resolve_password(request);
//   if (!resolved) co_return fail(std::move(resolved).error());   // unchanged
//   const PostgresConnectionRequest& to_connect = resolved->request();
//   ... attempt with to_connect ...
//   on any failure of the attempt:
//     connection_security::forget_rejected_password(request, error);
//
// The backups' password step resolves too but never forgets.
//
// Every failure is connection_secret_unavailable with a sentence for the
// user; nothing is cached after a failure. Secrets never reach a message.
#pragma once

#include <optional>
#include <string>

#include "contracts/connection_request.hpp"
#include "core/connection_security/secret_source.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::connection_security {

namespace secret_source {
// The secret of a manager and a reference: from the cache when it was read
// less than 300 seconds ago, otherwise from a run of the tool, which is then
// cached. The cache is not locked while the tool runs.
runtime::Task<Result<Secret>> read_secret(SecretManager manager, std::string reference);
}  // namespace secret_source

// None when the source is blank (connect with the request's own password);
// otherwise the secret to put into a copy of the request, or the error of
// password_source or of the read.
runtime::Task<Result<std::optional<Secret>>> resolve_secret(std::string source, std::string reference);

// After a connection attempt failed: when the server refused the password
// (code connection_authentication_failed) and the request names a password
// source, its cached secret is dropped so that the next attempt asks the
// tool again. Any other error, or no usable source, changes nothing.
void forget_rejected_password(std::string_view source, std::string_view reference, const CommandError& error);

// The request to connect with: the caller's own request (which must then
// outlive this object) or a copy owned here, whose password is the secret.
class ResolvedRequest {
 public:
  static ResolvedRequest borrowed(const contracts::PostgresConnectionRequest& request) {
    ResolvedRequest resolved;
    resolved.borrowed_ = &request;
    return resolved;
  }
  static ResolvedRequest owned(contracts::PostgresConnectionRequest request) {
    ResolvedRequest resolved;
    resolved.owned_.emplace(std::move(request));
    return resolved;
  }

  const contracts::PostgresConnectionRequest& request() const { return owned_ ? *owned_ : *borrowed_; }
  // Whether this is a copy carrying a secret from a secret manager.
  bool owns_copy() const { return owned_.has_value(); }

 private:
  ResolvedRequest() = default;

  const contracts::PostgresConnectionRequest* borrowed_ = nullptr;
  std::optional<contracts::PostgresConnectionRequest> owned_;
};

// The password source a request names: none without security options or
// with a blank passwordSource; the unknown-manager error otherwise.
Result<std::optional<PasswordSource>> password_source(const contracts::PostgresConnectionRequest& request);

// Without a password source: the caller's request, password and all,
// unchanged. With one: a full copy (PostgresConnectionRequest::clone) whose
// password is the secret, replacing any password it held. The caller's
// request must outlive the task and the answer.
runtime::Task<Result<ResolvedRequest>> resolve_password(const contracts::PostgresConnectionRequest& request);

// After a failed connection attempt with the request (the caller's or the
// resolved one: both name the same source): drops the cached secret when the
// server refused the login (connection_authentication_failed).
void forget_rejected_password(const contracts::PostgresConnectionRequest& request, const CommandError& error);

}  // namespace orvane::connection_security
