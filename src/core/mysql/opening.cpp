// Opening MySQL and MariaDB connections below the entry points (see
// opening.hpp).
#include "core/mysql/opening.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

#include "core/connection_security/tls_verification.hpp"
#include "core/connections/postgres_validated_open.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/text/unicode.hpp"

namespace orvane::mysql {
namespace {

CommandError invalid() { return {CommandErrorCode::connection_invalid_input, "The connection settings are invalid."}; }

CommandError unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

CommandError timed_out() { return {CommandErrorCode::connection_timeout, "The connection attempt timed out."}; }

constexpr SslModeRow kSslModes[] = {
    {"disable", TlsUse::off, TlsVerification::none, false},
    {"prefer", TlsUse::preferred, TlsVerification::none, true},
    {"require", TlsUse::required, TlsVerification::none, true},
    {"verify-ca", TlsUse::required, TlsVerification::chain, true},
    {"verify-full", TlsUse::required, TlsVerification::full, true},
};

std::string pkcs12_hint(std::string_view certificate_path) {
  std::string text =
      "MySQL and MariaDB connections take the client certificate as a PKCS#12 bundle (.p12) holding the "
      "certificate and its key. Make one with: openssl pkcs12 -export -in ";
  text += certificate_path;
  text += " -inkey client-key.pem -out client.p12";
  return text;
}

// The errno Connector/C puts at the end of a connect failure, "... (111)".
std::optional<int> trailing_errno(std::string_view message) {
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.remove_suffix(1);
  if (message.empty() || message.back() != ')') return std::nullopt;
  const std::size_t open = message.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = message.substr(open + 1, message.size() - open - 2);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return value;
}

bool contains_lowered(std::string_view text, std::string_view needle) {
  std::string lowered(text);
  for (char& letter : lowered) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  }
  return lowered.find(needle) != std::string::npos;
}

// Client error numbers of Connector/C that name an I/O kind.
constexpr std::uint32_t kUnknownHost = 2005;       // CR_UNKNOWN_HOST
constexpr std::uint32_t kSocketError = 2002;       // CR_CONNECTION_ERROR
constexpr std::uint32_t kConnectHostError = 2003;  // CR_CONN_HOST_ERROR
constexpr int kErrnoAddressNotAvailable = 99;      // EADDRNOTAVAIL
constexpr int kErrnoTimedOut = 110;                // ETIMEDOUT
constexpr int kErrnoRefused = 111;                 // ECONNREFUSED
constexpr int kErrnoNetworkUnreachable = 101;      // ENETUNREACH
constexpr int kErrnoHostUnreachable = 113;         // EHOSTUNREACH

CommandError io_failure(const MysqlDriverError& error) {
  if (error.code == kUnknownHost) {
    return {CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname."};
  }
  std::optional<int> number;
  if (error.code == kSocketError || error.code == kConnectHostError) number = trailing_errno(error.server_message);
  if (number == kErrnoAddressNotAvailable) {
    return {CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname."};
  }
  if (number == kErrnoRefused || contains_lowered(error.server_message, "connection refused")) {
    return {CommandErrorCode::connection_refused, "No database server accepted the connection at this host and port."};
  }
  if (number == kErrnoTimedOut || contains_lowered(error.server_message, "timed out")) return timed_out();
  // The TCP connect failed. Under the non-blocking connect the library's
  // errno is not the socket's own (seen: 0, 107, 115 for a refused port), so
  // only the unreachable kinds stand apart: nothing accepted the connection.
  if (error.code == kSocketError || error.code == kConnectHostError) {
    if (number == kErrnoNetworkUnreachable || number == kErrnoHostUnreachable) return unavailable();
    return {CommandErrorCode::connection_refused, "No database server accepted the connection at this host and port."};
  }
  return unavailable();
}

tls::VerificationLevel verification_level(TlsVerification verification) {
  switch (verification) {
    case TlsVerification::none: return tls::VerificationLevel::encrypt_only;
    case TlsVerification::chain: return tls::VerificationLevel::certificate_chain;
    case TlsVerification::full: return tls::VerificationLevel::full;
  }
  return tls::VerificationLevel::full;
}

std::uint64_t elapsed_ms(address_race::Clock::time_point start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(address_race::Clock::now() - start).count();
  if (elapsed <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed);
}

runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> connect_with(ClientConnector connector,
                                                                             ClientOptions options) {
  if (connector) {
    auto connecting = connector(std::move(options));
    co_return co_await std::move(connecting);
  }
  auto connecting = Client::connect(std::move(options));
  co_return co_await std::move(connecting);
}

// One client connect within `limit`: the mapped failure, or
// connection_timeout when the limit passes (the connect is abandoned).
runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> connect_within(
    std::shared_ptr<const AttemptSettings> settings, ClientOptions options, std::chrono::milliseconds limit,
    bool* timed_out_flag) {
  auto connecting =
      runtime::with_time_limit_cancelling(connect_with(settings->connector, std::move(options)), limit);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    *timed_out_flag = true;
    co_return fail(MysqlDriverError{});
  }
  co_return std::move(*connected);
}

}  // namespace

std::optional<SslModeRow> ssl_mode_row(std::string_view ssl_mode) {
  for (const SslModeRow& row : kSslModes) {
    if (row.name == ssl_mode) return row;
  }
  return std::nullopt;
}

Result<ValidatedMysqlRequest> validate_mysql_request(const contracts::PostgresConnectionRequest& request,
                                                     bool require_database) {
  ValidatedMysqlRequest validated;
  validated.host = std::string(text::trim_unicode_space(request.host));
  validated.database = std::string(text::trim_unicode_space(request.database));
  validated.username = std::string(text::trim_unicode_space(request.username));
  if (validated.host.empty() || validated.username.empty() || request.port == 0) return fail(invalid());
  if (request.connect_timeout_seconds < 1 || request.connect_timeout_seconds > 60) return fail(invalid());
  if (require_database && validated.database.empty()) return fail(invalid());
  const std::optional<SslModeRow> mode = ssl_mode_row(request.ssl_mode);
  if (!mode) return fail(invalid());

  validated.cleartext_auth = request.cloud_auth.has_value();
  validated.tls_use = mode->tls_use;
  if (validated.cleartext_auth) {
    // The sign-in token travels in the clear-text plugin: never without TLS.
    if (validated.tls_use == TlsUse::off) {
      return fail(CommandError(CommandErrorCode::connection_invalid_input,
                               "Cloud sign-in sends its access token only over an encrypted connection. Choose an "
                               "SSL mode other than disable."));
    }
    validated.tls_use = TlsUse::required;
  }

  auto files = tls::TlsFiles::read(request.security, mode->reads_files);
  if (!files) return fail(std::move(files).error());
  validated.tls_files = std::move(files).value();
  if (validated.tls_files.client && std::holds_alternative<tls::ClientCertificate::Pem>(validated.tls_files.client->form)) {
    const std::string_view path =
        request.security ? text::trim_unicode_space(request.security->client_certificate_path) : std::string_view();
    return fail(CommandError(CommandErrorCode::connection_invalid_input, pkcs12_hint(path)));
  }

  validated.tls_verification = mode->verification;
  if (mode->name == "verify-ca" && !validated.tls_files.ca) validated.tls_verification = TlsVerification::full;

  if (request.ssh_tunnel) {
    auto tunnel = ssh_tunnel::ValidatedSshTunnel::from_request(*request.ssh_tunnel);
    if (!tunnel) return fail(std::move(tunnel).error());
    validated.ssh_tunnel = std::move(tunnel).value();
  }

  if (request.password && !request.password->empty()) validated.password = request.password->clone();
  validated.port = request.port;
  validated.connect_timeout = std::chrono::seconds(request.connect_timeout_seconds);
  return validated;
}

TlsOptions TlsOptions::clone() const {
  TlsOptions copy;
  copy.tls = tls;
  copy.ca_file = ca_file;
  if (identity_pem) copy.identity_pem = identity_pem->clone();
  return copy;
}

Result<Secret> pkcs12_to_pem(const Secret& bundle, const Secret& password) {
  auto opened = tls::identity_from_pkcs12(bundle.bytes(), password.bytes());
  if (!opened) {
    return fail(CommandError(CommandErrorCode::connection_invalid_input,
                             "Orvane could not open the client certificate bundle. Check the file and its password."));
  }
  tls::ClientIdentity identity = std::move(opened).value();
  std::unique_ptr<BIO, decltype(&BIO_free)> writer(BIO_new(BIO_s_secmem()), &BIO_free);
  if (!writer) writer.reset(BIO_new(BIO_s_mem()));
  bool written = writer && PEM_write_bio_X509(writer.get(), identity.certificate.get()) == 1;
  for (const auto& link : identity.chain) written = written && PEM_write_bio_X509(writer.get(), link.get()) == 1;
  written = written && PEM_write_bio_PrivateKey(writer.get(), identity.key.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr) == 1;
  if (!written) {
    return fail(CommandError(CommandErrorCode::connection_invalid_input,
                             "Orvane could not open the client certificate bundle. Check the file and its password."));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(writer.get(), &data);
  Secret pem = Secret::from_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data),
                                                                static_cast<std::size_t>(size)));
  // The key's text must not outlive the BIO in the clear.
  OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return pem;
}

Result<TlsOptions> ssl_opts(const ValidatedMysqlRequest& request) {
  TlsOptions options;
  switch (request.tls_verification) {
    case TlsVerification::none: options.tls = ClientTls::accept; break;
    case TlsVerification::chain: options.tls = ClientTls::chain; break;
    case TlsVerification::full: options.tls = ClientTls::full; break;
  }
  // Without checks the CA bundle plays no part (as the native TLS files do).
  if (request.tls_files.ca && request.tls_verification != TlsVerification::none) {
    options.ca_file = std::filesystem::path(request.tls_files.ca->path);
  }
  if (request.tls_files.client) {
    const auto* bundle = std::get_if<tls::ClientCertificate::Pkcs12>(&request.tls_files.client->form);
    if (bundle == nullptr) return fail(invalid());
    auto pem = pkcs12_to_pem(bundle->bundle, bundle->password);
    if (!pem) return fail(std::move(pem).error());
    options.identity_pem = std::move(pem).value();
  }
  return options;
}

ClientOptions opts_builder(std::string_view host, std::uint16_t port, std::string_view address,
                           const ValidatedMysqlRequest& request, const TlsOptions* tls) {
  ClientOptions options;
  options.host_name = std::string(host);
  options.address = std::string(address);
  options.port = port;
  options.user = request.username;
  if (request.password) options.password = request.password->clone();
  if (!request.database.empty()) options.database = request.database;
  options.connect_timeout = kAttemptLimit;
  if (tls != nullptr) {
    options.tls = tls->tls;
    options.ca_file = tls->ca_file;
    if (tls->identity_pem) options.identity_pem = tls->identity_pem->clone();
  } else {
    options.tls = ClientTls::off;
  }
  // A cloud token is never offered through the clear-text plugin without TLS.
  options.allow_cleartext = request.cleartext_auth && options.tls != ClientTls::off;
  options.init_statement = std::string(kSetupStatement);
  return options;
}

bool is_mariadb(std::string_view engine, std::string_view server_version) {
  return engine == "mariadb" || contains_lowered(server_version, "mariadb");
}

CommandError map_mysql_error(const MysqlDriverError& error) {
  if (!is_server_error(error)) return io_failure(error);
  switch (error.code) {
    case 1044:
    case 1227:
      return {CommandErrorCode::connection_authorization_failed,
              "The server does not allow this user to connect to the selected database."};
    case 1045:
    case 1251:
    case 1698:
      return {CommandErrorCode::connection_authentication_failed, "The server rejected the username or password."};
    case 1049:
      return {CommandErrorCode::connection_database_not_found, "The selected database does not exist."};
    case 1130:
      return CommandError(CommandErrorCode::connection_host_not_allowed,
                          "The server's access rules do not allow this user to connect from this host. This is not "
                          "a password problem.")
          .with_server_message(error.server_message);
    case 3159:
      return CommandError(CommandErrorCode::connection_server_rejected, "The server rejected the connection.")
          .with_server_message(error.server_message);
    default:
      return {CommandErrorCode::connection_server_rejected, "The server rejected the connection."};
  }
}

std::string with_statement_budget(std::string_view sql, bool mariadb, std::uint32_t budget_ms) {
  // The table reads' form (core/mysql/table_reads.hpp) is the one wording.
  return with_statement_budget(sql, std::uint64_t{budget_ms},
                               mariadb ? connections::MysqlFlavour::mariadb : connections::MysqlFlavour::mysql);
}

runtime::Task<Result<std::shared_ptr<Client>>> connect_mysql_client(std::string address,
                                                                    std::shared_ptr<const AttemptSettings> settings) {
  const ValidatedMysqlRequest& request = settings->request;
  const bool use_tls = request.tls_use != TlsUse::off && settings->tls;
  bool timed_out_flag = false;
  if (!use_tls) {
    ClientOptions plain = opts_builder(settings->host, settings->port, address, request, nullptr);
    auto connecting = connect_within(settings, std::move(plain), kAttemptLimit, &timed_out_flag);
    auto connected = co_await std::move(connecting);
    if (timed_out_flag) co_return fail(timed_out());
    if (!connected) co_return fail(map_mysql_error(connected.error()));
    co_return std::move(connected).value();
  }

  ClientOptions secured = opts_builder(settings->host, settings->port, address, request, &*settings->tls);
  const auto limit = request.tls_use == TlsUse::preferred ? kPreferredTlsLimit : kAttemptLimit;
  auto connecting = connect_within(settings, std::move(secured), limit, &timed_out_flag);
  auto connected = co_await std::move(connecting);
  if (!timed_out_flag && connected) co_return std::move(connected).value();
  if (request.tls_use == TlsUse::required) {
    if (timed_out_flag) co_return fail(timed_out());
    co_return fail(map_mysql_error(connected.error()));
  }
  // "prefer": the server's own refusal is the answer; anything else (the
  // handshake failed or stalled) is tried again without TLS.
  if (!timed_out_flag && is_server_error(connected.error())) co_return fail(map_mysql_error(connected.error()));
  timed_out_flag = false;
  ClientOptions plain = opts_builder(settings->host, settings->port, address, request, nullptr);
  auto again = connect_within(settings, std::move(plain), kAttemptLimit, &timed_out_flag);
  auto second = co_await std::move(again);
  if (timed_out_flag) co_return fail(timed_out());
  if (!second) co_return fail(map_mysql_error(second.error()));
  co_return std::move(second).value();
}

runtime::Task<Status<>> make_client_read_only(Client& client) {
  auto setting = client.execute(std::string(kReadOnlyStatement));
  auto first = co_await std::move(setting);
  if (first) co_return ok();
  // Servers that know only the older variable.
  auto falling_back = client.execute(std::string(kOldReadOnlyStatement));
  auto second = co_await std::move(falling_back);
  if (!second) co_return fail(map_mysql_error(second.error()));
  co_return ok();
}

runtime::Task<Result<connections::PreparedMysqlConnection>> open_validated_mysql(ValidatedOpenInput input) {
  // Resolution of the target (the tunnel's local end or the host).
  const address_race::Resolver resolver = input.resolver ? input.resolver : address_race::system_resolver();
  auto resolving = resolver(input.target_host, input.target_port);
  auto addresses = co_await std::move(resolving);
  if (!addresses) co_return fail(std::move(addresses).error());

  // The race; every attempt shares the settings.
  std::shared_ptr<const AttemptSettings> shared = input.settings;
  address_race::Attempt<std::shared_ptr<Client>> attempt = [shared](std::string address) {
    return connect_mysql_client(std::move(address), shared);
  };
  auto racing = address_race::connect_first<std::shared_ptr<Client>>(std::move(addresses).value(), input.deadline,
                                                                      std::move(attempt));
  auto raced = co_await std::move(racing);
  if (!raced) co_return fail(std::move(raced).error());
  std::shared_ptr<Client> client = std::move(raced).value();
  if (!client) co_return fail(unavailable());

  // Read-only before anything else runs on the session.
  if (input.read_only) {
    auto setting = make_client_read_only(*client);
    auto set = co_await std::move(setting);
    if (!set) co_return fail(std::move(set).error());
  }

  // The facts of the session.
  auto asking = client->query_rows(std::string(kFactsQuery));
  auto facts = co_await std::move(asking);
  if (!facts) co_return fail(map_mysql_error(facts.error()));
  if (facts->empty()) co_return fail(unavailable());
  const TextRow& row = facts->front();
  auto cell = [&row](std::size_t index) -> std::optional<std::string> {
    if (index >= row.size()) return std::nullopt;
    return row[index];
  };
  const std::string version = cell(0).value_or(std::string());
  const std::string user = cell(1).value_or(std::string());
  const std::optional<std::string> current_database = cell(2);

  connections::ConnectionSummaryFields fields;
  fields.engine = input.engine;
  fields.host = input.settings->request.host;
  fields.port = input.settings->request.port;
  fields.database = current_database ? *current_database : input.settings->request.database;
  fields.username = user;
  fields.server_version = version;
  fields.elapsed_ms = elapsed_ms(input.start);
  connections::ConnectionSummary summary = connections::ConnectionSummary::from_fields(std::move(fields));

  const bool mariadb = is_mariadb(input.engine, version);

  if (input.verification) {
    std::optional<std::string> protocol;
    if (input.ssl_mode != "disable") {
      auto reporting = client->query_rows(std::string(kTlsVersionQuery));
      auto reported = co_await std::move(reporting);
      if (reported && !reported->empty() && reported->front().size() > 1 && reported->front()[1]) {
        const std::string_view value = text::trim_unicode_space(*reported->front()[1]);
        if (!value.empty()) protocol = std::string(value);
      }
    }
    const bool encrypted = protocol.has_value();
    const contracts::SshTunnelRequest* tunnel =
        input.caller_request.ssh_tunnel ? &*input.caller_request.ssh_tunnel : nullptr;
    auto verifying = connection_security::verification(std::move(protocol), encrypted, input.caller_request,
                                                       input.settings->request.tls_files, tunnel,
                                                       verification_level(input.settings->request.tls_verification));
    summary.verification = co_await std::move(verifying);
  }

  connections::PreparedMysqlConnection prepared;
  // The one place the opened client becomes the session's driver connection.
  prepared.connection = std::make_shared<MariadbConnection>(std::move(client), input.engine);
  prepared.read_only = input.read_only;
  prepared.summary = std::move(summary);
  prepared.flavour = mariadb ? connections::MysqlFlavour::mariadb : connections::MysqlFlavour::mysql;
  co_return prepared;
}

}  // namespace orvane::mysql
