// Loading one saved profile, reading and writing its two JSON documents, and
// the column writers that save and import share (password, SSH secret,
// engine options, stored connection security).
#include "core/profiles/saved_profile.hpp"

#include <limits>
#include <utility>

#include "core/cloud_auth/options.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"

namespace orvane::profiles {

using contracts::CloudAuthOptions;
using contracts::ConnectionSecurityOptions;
using contracts::PostgresConnectionRequest;
using contracts::SqlServerConnectionOptions;
using contracts::SshJumpHostRequest;
using contracts::SshTunnelRequest;

// The stored records' JSON forms, in declared key order.
//
//   member type             key absent    null           written
//   T                       missing field refused        always
//   OmitEmpty<T>            empty         refused        unless empty
//   json::Omittable<T>      none          none           unless none
namespace stored_form {

// An optional text or list: absent reads as empty, null is a wrong type,
// and an empty value is left out when written.
template <class T>
struct OmitEmpty {
  T value{};
};

// Found by argument-dependent lookup from the record writer.
template <class T>
bool omitted_on_write(const OmitEmpty<T>& member) {
  return member.value.empty();
}

}  // namespace stored_form
}  // namespace orvane::profiles

namespace orvane::json {

template <class T>
struct Codec<profiles::stored_form::OmitEmpty<T>> {
  static bool read(const Value& value, profiles::stored_form::OmitEmpty<T>& out, std::string& error) {
    return Codec<T>::read(value, out.value, error);
  }
  static Value write(const profiles::stored_form::OmitEmpty<T>& value) { return Codec<T>::write(value.value); }
  static void write_text(std::string& out, const profiles::stored_form::OmitEmpty<T>& value) {
    detail::append_text<T>(out, value.value);
  }
};

namespace detail {
template <class T>
inline constexpr Presence presence_of<profiles::stored_form::OmitEmpty<T>> = Presence::defaulted;
template <class T, class... Seen>
struct SecretScan<profiles::stored_form::OmitEmpty<T>, Seen...> : SecretScan<T, Seen...> {};
}  // namespace detail

}  // namespace orvane::json

namespace orvane::profiles {
namespace stored_form {

using Text = OmitEmpty<std::string>;

struct StoredJumpHost {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_method;
  Text private_key_path;
  json::Omittable<Secret> secret;
};
ORVANE_RECORD(StoredJumpHost, host, port, username, auth_method, private_key_path, secret)

struct StoredConnectionSecurity {
  Text ca_certificate_path;
  Text client_certificate_path;
  Text client_key_path;
  json::Omittable<Secret> client_certificate_password;
  Text password_source;
  Text password_reference;
  OmitEmpty<std::vector<StoredJumpHost>> jump_hosts;
};
ORVANE_RECORD(StoredConnectionSecurity, ca_certificate_path, client_certificate_path, client_key_path,
              client_certificate_password, password_source, password_reference, jump_hosts)

struct StoredEngineOptions {
  json::Omittable<SqlServerConnectionOptions> sqlserver;
  json::Omittable<CloudAuthOptions> cloud_auth;
};
ORVANE_RECORD(StoredEngineOptions, sqlserver, cloud_auth)

// The longest text json::write can make of `form`: every byte of a value
// escaped to at most six, plus the keys and punctuation. Reserving it up
// front means the text is never reallocated while written, so no unwiped
// copy of a secret is left in a released buffer.
std::size_t written_size_bound(const StoredConnectionSecurity& form) {
  constexpr std::size_t kRecordFrame = 256;  // keys, quotes, separators, braces
  constexpr std::size_t kHopFrame = 128;     // the same for one jump host, port included
  std::size_t values = form.ca_certificate_path.value.size() + form.client_certificate_path.value.size() +
                       form.client_key_path.value.size() + form.password_source.value.size() +
                       form.password_reference.value.size();
  if (form.client_certificate_password) values += form.client_certificate_password->size();
  std::size_t frames = kRecordFrame;
  for (const StoredJumpHost& hop : form.jump_hosts.value) {
    values += hop.host.size() + hop.username.size() + hop.auth_method.size() + hop.private_key_path.value.size();
    if (hop.secret) values += hop.secret->size();
    frames += kHopFrame;
  }
  return values * 6 + frames;
}

}  // namespace stored_form

namespace {

std::optional<Secret> clone_secret(const std::optional<Secret>& secret) {
  if (!secret) return std::nullopt;
  return secret->clone();
}

}  // namespace

// ---------------------------------------------------------------------------
// The stored records.

StoredConnectionSecurity StoredConnectionSecurity::read(const std::optional<Secret>& text) {
  StoredConnectionSecurity record;
  if (!text) return record;
  auto parsed = json::read_text<stored_form::StoredConnectionSecurity>(text->text());
  if (!parsed) return record;
  stored_form::StoredConnectionSecurity& form = *parsed;
  record.ca_certificate_path = std::move(form.ca_certificate_path.value);
  record.client_certificate_path = std::move(form.client_certificate_path.value);
  record.client_key_path = std::move(form.client_key_path.value);
  record.client_certificate_password = std::move(form.client_certificate_password);
  record.password_source = std::move(form.password_source.value);
  record.password_reference = std::move(form.password_reference.value);
  for (stored_form::StoredJumpHost& hop : form.jump_hosts.value) {
    StoredJumpHost stored;
    stored.host = std::move(hop.host);
    stored.port = hop.port;
    stored.username = std::move(hop.username);
    stored.auth_method = std::move(hop.auth_method);
    stored.private_key_path = std::move(hop.private_key_path.value);
    stored.secret = std::move(hop.secret);
    record.hops.push_back(std::move(stored));
  }
  return record;
}

StoredConnectionSecurity StoredConnectionSecurity::read(std::optional<std::string>&& text) {
  if (!text) return {};
  return read(std::optional<Secret>(Secret::take(*text)));
}

StoredConnectionSecurity StoredConnectionSecurity::read_column(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return {};
  return read(Secret::from_text(row.column_text_view(column)));
}

std::optional<Secret> StoredConnectionSecurity::write() const {
  if (ca_certificate_path.empty() && client_certificate_path.empty() && client_key_path.empty() &&
      password_source.empty() && hops.empty()) {
    return std::nullopt;
  }
  stored_form::StoredConnectionSecurity form;
  form.ca_certificate_path.value = ca_certificate_path;
  form.client_certificate_path.value = client_certificate_path;
  form.client_key_path.value = client_key_path;
  form.client_certificate_password = clone_secret(client_certificate_password);
  form.password_source.value = password_source;
  form.password_reference.value = password_reference;
  for (const StoredJumpHost& hop : hops) {
    stored_form::StoredJumpHost written;
    written.host = hop.host;
    written.port = hop.port;
    written.username = hop.username;
    written.auth_method = hop.auth_method;
    written.private_key_path.value = hop.private_key_path;
    written.secret = clone_secret(hop.secret);
    form.jump_hosts.value.push_back(std::move(written));
  }
  std::string text;
  text.reserve(stored_form::written_size_bound(form));
  json::detail::append_text<stored_form::StoredConnectionSecurity>(text, form);
  return Secret::take(text);
}

std::optional<ConnectionSecurityOptions> StoredConnectionSecurity::options(bool include_secrets) const {
  if (is_blank(ca_certificate_path) && is_blank(client_certificate_path) && is_blank(client_key_path) &&
      is_blank(password_source)) {
    return std::nullopt;
  }
  ConnectionSecurityOptions options;
  options.ca_certificate_path = ca_certificate_path;
  options.client_certificate_path = client_certificate_path;
  options.client_key_path = client_key_path;
  if (include_secrets) options.client_certificate_password = clone_secret(client_certificate_password);
  options.client_certificate_password_stored = client_certificate_password.has_value();
  options.password_source = password_source;
  options.password_reference = password_reference;
  return options;
}

std::vector<SshJumpHostRequest> StoredConnectionSecurity::jump_hosts(bool include_secrets) const {
  std::vector<SshJumpHostRequest> requests;
  requests.reserve(hops.size());
  for (const StoredJumpHost& hop : hops) {
    SshJumpHostRequest request;
    request.host = hop.host;
    request.port = hop.port;
    request.username = hop.username;
    request.auth_method = hop.auth_method;
    request.private_key_path = hop.private_key_path;
    if (include_secrets) request.secret = clone_secret(hop.secret);
    request.secret_stored = hop.secret.has_value();
    requests.push_back(std::move(request));
  }
  return requests;
}

std::optional<StoredEngineOptions> StoredEngineOptions::parse(std::string_view text) {
  auto parsed = json::read_text<stored_form::StoredEngineOptions>(text);
  if (!parsed) return std::nullopt;
  StoredEngineOptions options;
  if (parsed->sqlserver) options.sqlserver = std::move(*parsed->sqlserver);
  if (parsed->cloud_auth) options.cloud_auth = std::move(*parsed->cloud_auth);
  return options;
}

std::optional<std::string> StoredEngineOptions::write() const {
  if (!sqlserver && !cloud_auth) return std::nullopt;
  stored_form::StoredEngineOptions form;
  if (sqlserver) form.sqlserver = *sqlserver;
  if (cloud_auth) form.cloud_auth = *cloud_auth;
  return json::write(form);
}

std::string ssh_auth_method(const std::optional<std::string>& stored) { return stored ? *stored : "key"; }

std::optional<SqlServerConnectionOptions> stored_sqlserver_options(std::string_view engine,
                                                                   const std::optional<std::string>& engine_options) {
  if (engine != "sqlserver" || !engine_options) return std::nullopt;
  auto options = StoredEngineOptions::parse(*engine_options);
  if (!options) return std::nullopt;
  return options->sqlserver;
}

std::optional<CloudAuthOptions> stored_cloud_auth(std::string_view engine,
                                                  const std::optional<std::string>& engine_options) {
  if (!engine_options) return std::nullopt;
  auto options = StoredEngineOptions::parse(*engine_options);
  if (!options || !options->cloud_auth) return std::nullopt;
  if (!cloud_auth::check_options(engine, *options->cloud_auth)) return std::nullopt;
  return options->cloud_auth;
}

std::optional<std::string_view> storable_secret(const PostgresConnectionRequest& request, std::string_view engine) {
  if (request.cloud_auth) return std::nullopt;
  if (engine == "sqlserver" && request.sqlserver && request.sqlserver->authentication == "windows") {
    return std::nullopt;
  }
  if (request.security && !is_blank(request.security->password_source)) return std::nullopt;
  if (request.password && !request.password->empty()) return request.password->text();
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Column writers.

Status<> store_ssh_auth(sqlite::Connection& connection, std::string_view profile_id,
                        const std::optional<SshTunnelRequest>& tunnel) {
  auto run = [&]() -> sqlite::Status {
    if (!tunnel) {
      auto cleared = connection.prepare(
          "UPDATE connection_profiles SET ssh_auth_method = NULL, ssh_secret = NULL WHERE id = ?1");
      if (!cleared) return fail(std::move(cleared).error());
      if (auto bound = cleared->bind_all(profile_id); !bound) return bound;
      return cleared->run();
    }
    const std::string& method = tunnel->auth_method;
    // The secret column: cleared for the agent, replaced by a new secret,
    // kept while the method is unchanged, cleared when the method changed.
    if (method != "agent" && tunnel->secret && !tunnel->secret->empty()) {
      auto update = connection.prepare(
          "UPDATE connection_profiles SET ssh_auth_method = ?2, ssh_secret = ?3 WHERE id = ?1");
      if (!update) return fail(std::move(update).error());
      if (auto bound = update->bind_all(profile_id, method, tunnel->secret->text()); !bound) return bound;
      return update->run();
    }
    auto update = connection.prepare(
        "UPDATE connection_profiles SET ssh_secret = CASE WHEN ?2 <> 'agent' AND COALESCE(ssh_auth_method, 'key') = ?2 "
        "THEN ssh_secret ELSE NULL END, ssh_auth_method = ?2 WHERE id = ?1");
    if (!update) return fail(std::move(update).error());
    if (auto bound = update->bind_all(profile_id, method); !bound) return bound;
    return update->run();
  };
  if (!run()) return fail(profile_store_unavailable());
  return ok();
}

Status<> store_engine_options(sqlite::Connection& connection, std::string_view profile_id, std::string_view engine,
                              const std::optional<SqlServerConnectionOptions>& sqlserver, bool keep_password,
                              const std::optional<CloudAuthOptions>& cloud_auth) {
  std::optional<SqlServerConnectionOptions> fresh;
  if (engine == "sqlserver" && sqlserver) {
    SqlServerConnectionOptions options{trim(sqlserver->instance), sqlserver->authentication};
    if (options.authentication.empty()) options.authentication = "sql-login";
    if (!(options.instance.empty() && options.authentication == "sql-login")) fresh = std::move(options);
  }

  auto current = connection.prepare("SELECT engine_options FROM connection_profiles WHERE id = ?1");
  if (!current || !current->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = current->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  auto stored = stored_sqlserver_options("sqlserver", current->column_text(0));

  auto authentication_of = [](const std::optional<SqlServerConnectionOptions>& options) -> std::string {
    if (!options || options->authentication.empty()) return "sql-login";
    return options->authentication;
  };
  const bool clear_password =
      cloud_auth.has_value() || (!keep_password && authentication_of(stored) != authentication_of(fresh));

  StoredEngineOptions document{fresh, cloud_auth};
  auto written = document.write();
  auto update = connection.prepare(
      "UPDATE connection_profiles SET engine_options = ?2, "
      "password = CASE WHEN ?3 THEN NULL ELSE password END WHERE id = ?1");
  if (!update || !update->bind_all(profile_id, written, clear_password ? 1 : 0) || !update->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> store_connection_security(sqlite::Connection& connection, std::string_view profile_id,
                                   std::string_view engine, const PostgresConnectionRequest& request) {
  // 1-2. The record stored now: what a kept secret may come from.
  StoredConnectionSecurity previous;
  {
    auto current = connection.prepare("SELECT connection_security FROM connection_profiles WHERE id = ?1");
    if (!current || !current->bind_all(profile_id)) return fail(profile_store_unavailable());
    auto row = current->step();
    if (!row || !*row) return fail(profile_store_unavailable());
    previous = StoredConnectionSecurity::read_column(*current, 0);
  }

  // 3-6. The new record; a SQLite profile keeps none.
  StoredConnectionSecurity next;
  if (engine != "sqlite") {
    if (request.security) {
      const ConnectionSecurityOptions& security = *request.security;
      next.ca_certificate_path = trim(security.ca_certificate_path);
      next.client_certificate_path = trim(security.client_certificate_path);
      next.client_key_path = trim(security.client_key_path);
      next.password_source = trim(security.password_source);
      next.password_reference = trim(security.password_reference);
      // A certificate password belongs to its certificate file: without a
      // file none is kept, and a file that changed drops the old password.
      if (!next.client_certificate_path.empty()) {
        if (security.client_certificate_password && !security.client_certificate_password->empty()) {
          next.client_certificate_password = security.client_certificate_password->clone();
        } else if (previous.client_certificate_password &&
                   previous.client_certificate_path == next.client_certificate_path) {
          next.client_certificate_password = std::move(previous.client_certificate_password);
        }
      }
    }
    if (request.ssh_tunnel) {
      const std::vector<SshJumpHostRequest>& requested = request.ssh_tunnel->jump_hosts;
      for (std::size_t hop_idx = 0; hop_idx < requested.size(); ++hop_idx) {
        const SshJumpHostRequest& hop = requested[hop_idx];
        StoredJumpHost stored;
        stored.host = trim(hop.host);
        stored.port = hop.port;
        stored.username = trim(hop.username);
        stored.auth_method = hop.auth_method;
        stored.private_key_path = trim(hop.private_key_path);
        // A secret is kept only for the hop at the same position that still
        // names the same host, port, user, method and key.
        if (hop.auth_method != "agent") {
          if (hop.secret && !hop.secret->empty()) {
            stored.secret = hop.secret->clone();
          } else if (hop_idx < previous.hops.size()) {
            StoredJumpHost& before = previous.hops[hop_idx];
            if (before.secret && before.host == stored.host && before.port == stored.port &&
                before.username == stored.username && before.auth_method == stored.auth_method &&
                before.private_key_path == stored.private_key_path) {
              stored.secret = std::move(before.secret);
            }
          }
        }
        next.hops.push_back(std::move(stored));
      }
    }
  }

  // 7. A password from a secret manager leaves no saved password behind.
  if (!next.password_source.empty()) {
    auto cleared = connection.prepare("UPDATE connection_profiles SET password = NULL WHERE id = ?1");
    if (!cleared || !cleared->bind_all(profile_id) || !cleared->run()) return fail(profile_store_unavailable());
  }

  // 8-10. The text is a Secret: wiped when it goes, on every path.
  const std::optional<Secret> text = next.write();
  std::optional<std::string_view> value;
  if (text) value = text->text();
  auto update = connection.prepare("UPDATE connection_profiles SET connection_security = ?2 WHERE id = ?1");
  if (!update || !update->bind_all(profile_id, value) || !update->run()) return fail(profile_store_unavailable());
  return ok();
}

// ---------------------------------------------------------------------------
// SavedProfile.

PostgresConnectionRequest SavedProfile::connection_request() const {
  PostgresConnectionRequest request;
  request.host = host;
  request.port = port;
  request.database = database_name;
  request.username = username;
  request.password = clone_secret(password);
  request.ssl_mode = ssl_mode;
  if (ssh_tunnel) request.ssh_tunnel = ssh_tunnel->clone();
  request.connect_timeout_seconds = connect_timeout_seconds;
  request.sqlserver = sqlserver;
  if (security) request.security = security->clone();
  request.cloud_auth = cloud_auth;
  return request;
}

namespace {

// A stored integer that must fit `T`; no value otherwise.
template <class T>
std::optional<T> narrow(std::int64_t value) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(value);
}

}  // namespace

Result<SavedProfile> ProfileStore::get_profile(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto statement = connection.prepare(
      "SELECT id, engine, host, port, database_name, username, connect_timeout_seconds, auto_connect, locked, "
      "password, ssl_mode, ssh_host, ssh_port, ssh_username, ssh_private_key_path, ssh_auth_method, ssh_secret, "
      "engine_options, connection_security FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());

  SavedProfile profile;
  auto port = narrow<std::uint16_t>(statement->column_int64(3));
  auto timeout = narrow<std::uint8_t>(statement->column_int64(6));
  if (!port || !timeout) return fail(profile_store_unavailable());
  profile.id = statement->column_text(0).value_or("");
  profile.engine = statement->column_text(1).value_or("");
  profile.host = statement->column_text(2).value_or("");
  profile.port = *port;
  profile.database_name = statement->column_text(4).value_or("");
  profile.username = statement->column_text(5).value_or("");
  profile.connect_timeout_seconds = *timeout;
  profile.auto_connect = statement->column_int64(7) != 0;
  profile.locked = statement->column_int64(8) != 0;
  if (!statement->column_is_null(9)) profile.password = Secret::from_text(statement->column_text_view(9));
  profile.ssl_mode = statement->column_text(10).value_or("");

  auto engine_options = statement->column_text(17);
  profile.cloud_auth = stored_cloud_auth(profile.engine, engine_options);
  profile.sqlserver = stored_sqlserver_options(profile.engine, engine_options);
  StoredConnectionSecurity security = StoredConnectionSecurity::read_column(*statement, 18);

  if (!statement->column_is_null(11) && !statement->column_is_null(12) && !statement->column_is_null(13) &&
      !statement->column_is_null(14)) {
    auto ssh_port = narrow<std::uint16_t>(statement->column_int64(12));
    if (!ssh_port) return fail(profile_store_unavailable());
    SshTunnelRequest tunnel;
    tunnel.host = statement->column_text(11).value_or("");
    tunnel.port = *ssh_port;
    tunnel.username = statement->column_text(13).value_or("");
    tunnel.private_key_path = statement->column_text(14).value_or("");
    tunnel.auth_method = ssh_auth_method(statement->column_text(15));
    if (!statement->column_is_null(16)) tunnel.secret = Secret::from_text(statement->column_text_view(16));
    tunnel.secret_stored = tunnel.secret.has_value();
    tunnel.jump_hosts = security.jump_hosts(true);
    profile.ssh_tunnel = std::move(tunnel);
  }
  profile.security = security.options(true);
  return profile;
}

Result<bool> ProfileStore::has_saved_profiles() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto any = guard->connection().query_int64("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE is_sample = 0)");
  if (!any) return fail(profile_store_unavailable());
  return *any != 0;
}

Result<std::vector<SavedProfile>> ProfileStore::auto_connect_profiles() {
  auto tree = list_tree();
  if (!tree) return fail(std::move(tree).error());
  std::vector<SavedProfile> profiles;
  for (const auto& workspace : tree->workspaces) {
    for (const auto& environment : workspace.environments) {
      for (const auto& summary : environment.connections) {
        auto profile = get_profile(summary.id);
        if (!profile) return fail(std::move(profile).error());
        if (profile->auto_connect) profiles.push_back(std::move(*profile));
      }
    }
  }
  return profiles;
}

}  // namespace orvane::profiles
