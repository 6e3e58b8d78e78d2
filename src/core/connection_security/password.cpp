// Password resolution over the secret cache and the managers' tools.
#include "core/connection_security/password.hpp"

#include "core/connection_security/secret_cache.hpp"
#include "core/connection_security/secret_tool.hpp"

namespace orvane::connection_security {

runtime::Task<Result<Secret>> secret_source::read_secret(SecretManager manager, std::string reference) {
  SecretKey key = secret_key(manager, reference);
  std::optional<Secret> cached = cache().lookup(key, SecretCache::Clock::now());
  if (cached) co_return std::move(*cached);

  auto command = secret_command(manager, key.reference);
  if (!command) co_return fail(std::move(command).error());
  std::optional<std::string> json_key = command->json_key;

  auto output = co_await run_cli(manager, std::move(command).value());
  if (!output) co_return fail(std::move(output).error());

  auto value = extract_value(manager, std::move(output).value(), json_key);
  if (!value) co_return fail(std::move(value).error());

  // The time the tool returned, not the time the read began.
  cache().insert(std::move(key), value->clone(), SecretCache::Clock::now());
  co_return std::move(value).value();
}

runtime::Task<Result<std::optional<Secret>>> resolve_secret(std::string source, std::string reference) {
  auto named = password_source(source, reference);
  if (!named) co_return fail(std::move(named).error());
  if (!named.value()) co_return std::optional<Secret>();

  auto secret = co_await secret_source::read_secret(named.value()->manager, std::move(named.value()->reference));
  if (!secret) co_return fail(std::move(secret).error());
  co_return std::optional<Secret>(std::move(secret).value());
}

void forget_rejected_password(std::string_view source, std::string_view reference, const CommandError& error) {
  if (error.code() != CommandErrorCode::connection_authentication_failed) return;
  auto named = password_source(source, reference);
  if (!named || !named.value()) return;
  secret_source::forget(named.value()->manager, named.value()->reference);
}

Result<std::optional<PasswordSource>> password_source(const contracts::PostgresConnectionRequest& request) {
  if (!request.security) return std::optional<PasswordSource>();
  return password_source(request.security->password_source, request.security->password_reference);
}

runtime::Task<Result<ResolvedRequest>> resolve_password(const contracts::PostgresConnectionRequest& request) {
  auto named = password_source(request);
  if (!named) co_return fail(std::move(named).error());
  if (!named.value()) co_return ResolvedRequest::borrowed(request);

  const SecretManager manager = named.value()->manager;
  std::string reference = std::move(named.value()->reference);
  auto secret = co_await secret_source::read_secret(manager, std::move(reference));
  if (!secret) co_return fail(std::move(secret).error());

  contracts::PostgresConnectionRequest copy = request.clone();
  // Moving the Secret in leaves nothing of it behind; the copy's former
  // password is wiped by the assignment.
  copy.password = std::move(secret).value();
  co_return ResolvedRequest::owned(std::move(copy));
}

void forget_rejected_password(const contracts::PostgresConnectionRequest& request, const CommandError& error) {
  if (!request.security) return;
  forget_rejected_password(request.security->password_source, request.security->password_reference, error);
}

}  // namespace orvane::connection_security
