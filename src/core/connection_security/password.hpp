// Password resolution: the first step of every opener of a server
// connection. A connection whose security options name a password source
// (1Password, Vault or AWS Secrets Manager) gets its password from that
// manager's command-line tool at connect time, through the five-minute
// secret cache; any other connection keeps the password it carries.
//
// These functions take the two texts of the request's security options
// (passwordSource and passwordReference; empty when the request has no
// security options) so they stay independent of the request record. The
// request-level step wraps them:
//
//   resolve_password(request):
//     secret = co_await resolve_secret(source, reference)   // error: answer it
//     no secret  -> connect with the request unchanged
//     secret     -> connect with a copy whose password is the secret
//
//   after a failed attempt: forget_rejected_password(source, reference, error)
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

}  // namespace orvane::connection_security
