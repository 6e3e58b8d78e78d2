// Reading, writing, copying and wiping the connection request records.
//
// Reading goes through "wire" records described for the JSON codec: they
// carry the read form's presence rules (a key with a default may be missing
// or left off the end of an array, but null is still a type error for it)
// and the record names the reader's complaints quote ("struct
// SshTunnelRequest"). The values are then moved into the plain records.
#include "contracts/connection_request.hpp"

#include <utility>

namespace orvane::contracts {
namespace wire {

// A member whose missing key (or left-off array element) takes D::make();
// null is refused like any value of the wrong type.
template <class T, class D>
struct Defaulted {
  T value = D::make();
};

struct EmptyText {
  static std::string make() { return {}; }
};
struct KeyAuth {
  static std::string make() { return default_ssh_auth_method(); }
};
struct SshPort {
  static std::uint16_t make() { return 22; }
};
struct NoHosts {
  static std::vector<SshJumpHostRequest> make() { return {}; }
};
struct False {
  static bool make() { return false; }
};

using Text = Defaulted<std::string, EmptyText>;

struct SqlServerConnectionOptions {
  Text instance;
  Text authentication;
};
ORVANE_RECORD(SqlServerConnectionOptions, instance, authentication)

struct CloudAuthOptions {
  std::string provider;
  Text profile;
  Text region;
  Text source;
  Text account;
  Text tenant;
  Text key_file;
};
ORVANE_RECORD(CloudAuthOptions, provider, profile, region, source, account, tenant, key_file)

struct ConnectionSecurityOptions {
  Text ca_certificate_path;
  Text client_certificate_path;
  Text client_key_path;
  json::Omittable<Secret> client_certificate_password;
  Text password_source;
  Text password_reference;
};
ORVANE_RECORD(ConnectionSecurityOptions, ca_certificate_path, client_certificate_path, client_key_path,
              client_certificate_password, password_source, password_reference)

struct SshJumpHostRequest {
  std::string host;
  Defaulted<std::uint16_t, SshPort> port;
  std::string username;
  Defaulted<std::string, KeyAuth> auth_method;
  Text private_key_path;
  json::Omittable<Secret> secret;
};
ORVANE_RECORD(SshJumpHostRequest, host, port, username, auth_method, private_key_path, secret)

struct SshTunnelRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Defaulted<std::string, KeyAuth> auth_method;
  Text private_key_path;
  json::Omittable<Secret> secret;
  Defaulted<std::vector<contracts::SshJumpHostRequest>, NoHosts> jump_hosts;
};
ORVANE_RECORD(SshTunnelRequest, host, port, username, auth_method, private_key_path, secret, jump_hosts)

struct PostgresConnectionRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::optional<Secret> password;
  std::string ssl_mode;
  std::optional<contracts::SshTunnelRequest> ssh_tunnel;
  std::uint8_t connect_timeout_seconds = 0;
  json::Omittable<contracts::SqlServerConnectionOptions> sqlserver;
  json::Omittable<contracts::ConnectionSecurityOptions> security;
  json::Omittable<contracts::CloudAuthOptions> cloud_auth;
};
ORVANE_RECORD(PostgresConnectionRequest, host, port, database, username, password, ssl_mode, ssh_tunnel,
              connect_timeout_seconds, sqlserver, security, cloud_auth)

}  // namespace wire
}  // namespace orvane::contracts

namespace orvane::json {

template <class T, class D>
struct Codec<contracts::wire::Defaulted<T, D>> {
  static bool read(const Value& value, contracts::wire::Defaulted<T, D>& out, std::string& error) {
    return Codec<T>::read(value, out.value, error);
  }
  static Value write(const contracts::wire::Defaulted<T, D>& value) { return Codec<T>::write(value.value); }
};

namespace detail {
template <class T, class D>
inline constexpr Presence presence_of<contracts::wire::Defaulted<T, D>> = Presence::defaulted;
}  // namespace detail

}  // namespace orvane::json

namespace orvane::contracts {

void wipe_text(std::string& text) {
  if (text.capacity() > 0) secure_wipe(text.data(), text.capacity());
  text.clear();
}

std::string default_ssh_auth_method() { return "key"; }

bool is_postgres_ssl_mode(std::string_view mode) {
  return mode == "disable" || mode == "prefer" || mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

bool is_sqlserver_ssl_mode(std::string_view mode) {
  return mode == "disable" || mode == "prefer" || mode == "require" || mode == "verify-full" || mode == "strict";
}

void SqlServerConnectionOptions::wipe() {
  wipe_text(instance);
  wipe_text(authentication);
}

void CloudAuthOptions::wipe() {
  for (std::string* text : {&provider, &profile, &region, &source, &account, &tenant, &key_file}) wipe_text(*text);
}

namespace {

std::optional<Secret> clone_secret(const std::optional<Secret>& secret) {
  if (!secret) return std::nullopt;
  return secret->clone();
}

}  // namespace

ConnectionSecurityOptions ConnectionSecurityOptions::clone() const {
  ConnectionSecurityOptions copy;
  copy.ca_certificate_path = ca_certificate_path;
  copy.client_certificate_path = client_certificate_path;
  copy.client_key_path = client_key_path;
  copy.client_certificate_password = clone_secret(client_certificate_password);
  copy.client_certificate_password_stored = client_certificate_password_stored;
  copy.password_source = password_source;
  copy.password_reference = password_reference;
  return copy;
}

void ConnectionSecurityOptions::wipe() {
  wipe_text(ca_certificate_path);
  wipe_text(client_certificate_path);
  wipe_text(client_key_path);
  client_certificate_password.reset();
  client_certificate_password_stored = false;
  wipe_text(password_source);
  wipe_text(password_reference);
}

SshJumpHostRequest SshJumpHostRequest::clone() const {
  SshJumpHostRequest copy;
  copy.host = host;
  copy.port = port;
  copy.username = username;
  copy.auth_method = auth_method;
  copy.private_key_path = private_key_path;
  copy.secret = clone_secret(secret);
  copy.secret_stored = secret_stored;
  return copy;
}

void SshJumpHostRequest::wipe() {
  wipe_text(host);
  port = 0;
  wipe_text(username);
  wipe_text(auth_method);
  wipe_text(private_key_path);
  secret.reset();
  secret_stored = false;
}

SshTunnelRequest SshTunnelRequest::clone() const {
  SshTunnelRequest copy;
  copy.host = host;
  copy.port = port;
  copy.username = username;
  copy.auth_method = auth_method;
  copy.private_key_path = private_key_path;
  copy.secret = clone_secret(secret);
  copy.secret_stored = secret_stored;
  copy.jump_hosts.reserve(jump_hosts.size());
  for (const SshJumpHostRequest& hop : jump_hosts) copy.jump_hosts.push_back(hop.clone());
  return copy;
}

void SshTunnelRequest::wipe() {
  wipe_text(host);
  port = 0;
  wipe_text(username);
  wipe_text(auth_method);
  wipe_text(private_key_path);
  secret.reset();
  secret_stored = false;
  for (SshJumpHostRequest& hop : jump_hosts) hop.wipe();
  jump_hosts.clear();
  // The emptied entries' own bytes (ports, flags, short texts moved out on
  // a reallocation) stay in the list's storage until it is freed.
  if (jump_hosts.capacity() > 0) {
    secure_wipe(static_cast<void*>(jump_hosts.data()), jump_hosts.capacity() * sizeof(SshJumpHostRequest));
  }
}

PostgresConnectionRequest PostgresConnectionRequest::clone() const {
  PostgresConnectionRequest copy;
  copy.host = host;
  copy.port = port;
  copy.database = database;
  copy.username = username;
  copy.password = clone_secret(password);
  copy.ssl_mode = ssl_mode;
  if (ssh_tunnel) copy.ssh_tunnel = ssh_tunnel->clone();
  copy.connect_timeout_seconds = connect_timeout_seconds;
  copy.sqlserver = sqlserver;
  if (security) copy.security = security->clone();
  copy.cloud_auth = cloud_auth;
  return copy;
}

void PostgresConnectionRequest::wipe() {
  wipe_text(host);
  port = 0;
  wipe_text(database);
  wipe_text(username);
  password.reset();
  wipe_text(ssl_mode);
  if (ssh_tunnel) ssh_tunnel->wipe();
  ssh_tunnel.reset();
  connect_timeout_seconds = 0;
  if (sqlserver) sqlserver->wipe();
  sqlserver.reset();
  if (security) security->wipe();
  security.reset();
  if (cloud_auth) cloud_auth->wipe();
  cloud_auth.reset();
}

}  // namespace orvane::contracts

namespace orvane::json {

using namespace orvane::contracts;

namespace {

template <class Form>
bool read_form(const Value& value, Form& form, std::string& error) {
  return Codec<Form>::read(value, form, error);
}

std::optional<Secret> take(std::optional<Secret>& secret) {
  std::optional<Secret> out = std::move(secret);
  secret.reset();
  return out;
}

}  // namespace

bool Codec<SqlServerConnectionOptions>::read(const Value& value, SqlServerConnectionOptions& out, std::string& error) {
  wire::SqlServerConnectionOptions form;
  if (!read_form(value, form, error)) return false;
  out.instance = std::move(form.instance.value);
  out.authentication = std::move(form.authentication.value);
  return true;
}

Value Codec<SqlServerConnectionOptions>::write(const SqlServerConnectionOptions& value) {
  Value object(Value::value_t::object);
  object["instance"] = value.instance;
  object["authentication"] = value.authentication;
  return object;
}

bool Codec<CloudAuthOptions>::read(const Value& value, CloudAuthOptions& out, std::string& error) {
  wire::CloudAuthOptions form;
  if (!read_form(value, form, error)) return false;
  out.provider = std::move(form.provider);
  out.profile = std::move(form.profile.value);
  out.region = std::move(form.region.value);
  out.source = std::move(form.source.value);
  out.account = std::move(form.account.value);
  out.tenant = std::move(form.tenant.value);
  out.key_file = std::move(form.key_file.value);
  return true;
}

Value Codec<CloudAuthOptions>::write(const CloudAuthOptions& value) {
  Value object(Value::value_t::object);
  object["provider"] = value.provider;
  object["profile"] = value.profile;
  object["region"] = value.region;
  object["source"] = value.source;
  object["account"] = value.account;
  object["tenant"] = value.tenant;
  object["keyFile"] = value.key_file;
  return object;
}

bool Codec<ConnectionSecurityOptions>::read(const Value& value, ConnectionSecurityOptions& out, std::string& error) {
  wire::ConnectionSecurityOptions form;
  if (!read_form(value, form, error)) return false;
  out.ca_certificate_path = std::move(form.ca_certificate_path.value);
  out.client_certificate_path = std::move(form.client_certificate_path.value);
  out.client_key_path = std::move(form.client_key_path.value);
  out.client_certificate_password = take(form.client_certificate_password);
  out.client_certificate_password_stored = false;
  out.password_source = std::move(form.password_source.value);
  out.password_reference = std::move(form.password_reference.value);
  return true;
}

Value Codec<ConnectionSecurityOptions>::write(const ConnectionSecurityOptions& value) {
  Value object(Value::value_t::object);
  object["caCertificatePath"] = value.ca_certificate_path;
  object["clientCertificatePath"] = value.client_certificate_path;
  object["clientKeyPath"] = value.client_key_path;
  object["clientCertificatePasswordStored"] = value.client_certificate_password_stored;
  object["passwordSource"] = value.password_source;
  object["passwordReference"] = value.password_reference;
  return object;
}

bool Codec<SshJumpHostRequest>::read(const Value& value, SshJumpHostRequest& out, std::string& error) {
  wire::SshJumpHostRequest form;
  if (!read_form(value, form, error)) return false;
  out.host = std::move(form.host);
  out.port = form.port.value;
  out.username = std::move(form.username);
  out.auth_method = std::move(form.auth_method.value);
  out.private_key_path = std::move(form.private_key_path.value);
  out.secret = take(form.secret);
  out.secret_stored = false;
  return true;
}

Value Codec<SshJumpHostRequest>::write(const SshJumpHostRequest& value) {
  Value object(Value::value_t::object);
  object["host"] = value.host;
  object["port"] = value.port;
  object["username"] = value.username;
  object["authMethod"] = value.auth_method;
  object["privateKeyPath"] = value.private_key_path;
  object["secretStored"] = value.secret_stored;
  return object;
}

bool Codec<SshTunnelRequest>::read(const Value& value, SshTunnelRequest& out, std::string& error) {
  wire::SshTunnelRequest form;
  if (!read_form(value, form, error)) return false;
  out.host = std::move(form.host);
  out.port = form.port;
  out.username = std::move(form.username);
  out.auth_method = std::move(form.auth_method.value);
  out.private_key_path = std::move(form.private_key_path.value);
  out.secret = take(form.secret);
  out.secret_stored = false;
  out.jump_hosts = std::move(form.jump_hosts.value);
  return true;
}

Value Codec<SshTunnelRequest>::write(const SshTunnelRequest& value) {
  Value object(Value::value_t::object);
  object["host"] = value.host;
  object["port"] = value.port;
  object["username"] = value.username;
  object["authMethod"] = value.auth_method;
  object["privateKeyPath"] = value.private_key_path;
  object["secretStored"] = value.secret_stored;
  if (!value.jump_hosts.empty()) {
    Value hops(Value::value_t::array);
    for (const SshJumpHostRequest& hop : value.jump_hosts) hops.push_back(Codec<SshJumpHostRequest>::write(hop));
    object["jumpHosts"] = std::move(hops);
  }
  return object;
}

bool Codec<PostgresConnectionRequest>::read(const Value& value, PostgresConnectionRequest& out, std::string& error) {
  wire::PostgresConnectionRequest form;
  if (!read_form(value, form, error)) return false;
  out.host = std::move(form.host);
  out.port = form.port;
  out.database = std::move(form.database);
  out.username = std::move(form.username);
  out.password = take(form.password);
  out.ssl_mode = std::move(form.ssl_mode);
  out.ssh_tunnel = std::move(form.ssh_tunnel);
  out.connect_timeout_seconds = form.connect_timeout_seconds;
  out.sqlserver = std::move(form.sqlserver);
  out.security = std::move(form.security);
  out.cloud_auth = std::move(form.cloud_auth);
  return true;
}

}  // namespace orvane::json
