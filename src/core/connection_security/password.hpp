// Password resolution: the first step of every opener of a server
// connection. A connection whose security options name a password source
// (1Password, Vault or AWS Secrets Manager) gets its password from that
// manager's command-line tool at connect time, through the five-minute
// secret cache; any other connection keeps the password it carries.
//
// resolve_secret and forget_rejected_password take the two texts of the
// request's security options (passwordSource and passwordReference; empty
// when the request has no security options), independent of the request
// record; the templates resolve_password and forget_rejected_password apply
// them to a connection request (a record with
// `password` (std::optional<Secret>), `security->password_source`,
// `security->password_reference` and `clone()`):
//
//   auto resolved = co_await resolve_password(request);   // error: answer it
//   const Request& to_connect = *resolved ? **resolved : request;
//   ... connect with to_connect ...
//   after a failed attempt: forget_rejected_password(request, error)
//
// Every failure is connection_secret_unavailable with a sentence for the
// user; nothing is cached after a failure. Secrets never reach a message.
#pragma once

#include <optional>
#include <string>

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

// The request to connect with: none when the request names no password
// source (use the caller's request, password and all, unchanged); otherwise
// a copy whose password is the secret (replacing any password it held). The
// request must stay alive until the task ends.
template <class Request>
runtime::Task<Result<std::optional<Request>>> resolve_password(const Request& request) {
  // Into locals first: g++ 12 miscompiles temporaries made by a conditional
  // expression inside a co_await's arguments.
  std::string source;
  std::string reference;
  if (request.security) {
    source = request.security->password_source;
    reference = request.security->password_reference;
  }
  auto secret = co_await resolve_secret(std::move(source), std::move(reference));
  if (!secret) co_return fail(std::move(secret).error());
  if (!secret.value()) co_return std::optional<Request>();
  std::optional<Request> copy(request.clone());
  copy->password = std::move(*secret.value());
  co_return copy;
}

template <class Request>
void forget_rejected_password(const Request& request, const CommandError& error) {
  if (!request.security) return;
  forget_rejected_password(request.security->password_source, request.security->password_reference, error);
}

}  // namespace orvane::connection_security
