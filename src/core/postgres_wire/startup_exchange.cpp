// Start-up and authentication exchange; see startup_exchange.hpp.
#include "core/postgres_wire/startup_exchange.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "core/postgres_wire/frontend_messages.hpp"

namespace orvane::postgres_wire {
namespace {

constexpr std::string_view kScram = "SCRAM-SHA-256";
constexpr std::string_view kScramPlus = "SCRAM-SHA-256-PLUS";

// Lower-case hex MD5 of `input`, into `out` (32 characters).
bool md5_hex(std::span<const std::uint8_t> input, std::uint8_t* out) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16) {
    return false;
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t byte_idx = 0; byte_idx < 16; ++byte_idx) {
    out[2 * byte_idx] = static_cast<std::uint8_t>(kHex[digest[byte_idx] >> 4]);
    out[2 * byte_idx + 1] = static_cast<std::uint8_t>(kHex[digest[byte_idx] & 15]);
  }
  secure_wipe(digest.data(), digest.size());
  return true;
}

// "md5" + md5hex(md5hex(password + user) + salt), built in wiping buffers.
std::optional<Secret> md5_answer(const Secret& password, std::string_view user, Bytes salt) {
  Secret first_input(password.size() + user.size());
  std::copy(password.bytes().begin(), password.bytes().end(), first_input.data());
  std::copy(user.begin(), user.end(), first_input.data() + password.size());
  Secret second_input(32 + 4);
  if (!md5_hex(first_input.bytes(), second_input.data())) return std::nullopt;
  std::copy(salt.begin(), salt.end(), second_input.data() + 32);
  Secret answer(3 + 32);
  std::copy_n("md5", 3, answer.data());
  if (!md5_hex(second_input.bytes(), answer.data() + 3)) return std::nullopt;
  return answer;
}

}  // namespace

StartupExchange::StartupExchange(StartupConfig config) : config_(std::move(config)) {}

void StartupExchange::set_tls_end_point(std::vector<std::uint8_t> certificate_hash) {
  end_point_hash_ = std::move(certificate_hash);
}

Action StartupExchange::fail_with(WireFailure failure) {
  state_ = State::done;
  return Action::failed(std::move(failure));
}

Action StartupExchange::send(Result<std::vector<std::uint8_t>, WireError> message) {
  if (!message) return fail_with(message.error());
  auto bytes = Secret::from_bytes(*message);
  secure_wipe(message->data(), message->size());
  return Action::write(std::move(bytes));
}

Action StartupExchange::send_startup() {
  state_ = State::authenticating;
  std::vector<std::pair<std::string, std::string>> parameters;
  parameters.emplace_back("user", config_.user);
  if (!config_.database.empty()) parameters.emplace_back("database", config_.database);
  if (!config_.application_name.empty()) parameters.emplace_back("application_name", config_.application_name);
  parameters.insert(parameters.end(), config_.options.begin(), config_.options.end());
  return send(encode_startup(parameters));
}

Action StartupExchange::resume(InputBuffer& input, WireError transport_error) {
  if (state_ == State::done) return Action::failed(WireError::exchange_finished);
  if (transport_error != WireError::none) return fail_with(transport_error);

  switch (state_) {
    case State::initial:
      if (config_.tls == TlsRequest::disable) return send_startup();
      state_ = State::tls_answer;
      return send(encode_ssl_request());
    case State::tls_answer: {
      if (input.size() < 1) return Action::read(1);
      const auto answer = input.available()[0];
      input.consume(1);
      if (answer == 'S') {
        // Anything already buffered came before the handshake, unencrypted: an injection.
        if (input.size() > 0) return fail_with(WireError::data_before_tls);
        session_.tls = true;
        state_ = State::tls_handshake;
        return Action::tls_handshake();
      }
      if (answer == 'N') {
        if (config_.tls == TlsRequest::require) return fail_with(WireError::tls_refused);
        return send_startup();
      }
      return fail_with(WireError::bad_tls_response);
    }
    case State::tls_handshake:
      return send_startup();
    default:
      break;
  }

  // Message states: handle every whole frame that is buffered.
  while (true) {
    auto probe = probe_frame(input.available(), config_.limits);
    if (!probe) return fail_with(probe.error());
    if (!probe->frame) return Action::read(probe->needed);
    const Frame frame = *probe->frame;
    auto next = on_message(frame);
    input.consume(frame.size);
    if (next) return std::move(*next);
  }
}

std::optional<Action> StartupExchange::on_message(const Frame& frame) {
  switch (frame.type) {
    case 'E': {
      auto fields = decode_server_message(frame.body);
      if (!fields) return fail_with(fields.error());
      return fail_with(WireFailure{WireError::server_error, std::move(fields).value()});
    }
    case 'N': {
      auto fields = decode_server_message(frame.body);
      if (!fields) return fail_with(fields.error());
      session_.notices.push_back(std::move(fields).value());
      return std::nullopt;
    }
    case 'R': {
      auto auth = decode_authentication(frame.body);
      if (!auth) return fail_with(auth.error());
      return on_authentication(*auth);
    }
    case 'v': {
      if (state_ != State::authenticating) return fail_with(WireError::unexpected_message);
      auto negotiate = decode_negotiate_protocol_version(frame.body);
      if (!negotiate) return fail_with(negotiate.error());
      // We ask for 3.0, which every 3.x server speaks; only options can be unknown.
      for (const auto option : negotiate->unrecognized_options) session_.unrecognized_options.emplace_back(option);
      return std::nullopt;
    }
    case 'S': {
      if (state_ != State::after_auth) return fail_with(WireError::unexpected_message);
      auto status = decode_parameter_status(frame.body);
      if (!status) return fail_with(status.error());
      session_.parameters[std::string(status->name)] = std::string(status->value);
      return std::nullopt;
    }
    case 'K': {
      if (state_ != State::after_auth) return fail_with(WireError::unexpected_message);
      auto key = decode_backend_key_data(frame.body);
      if (!key) return fail_with(key.error());
      session_.key = *key;
      return std::nullopt;
    }
    case 'Z': {
      if (state_ != State::after_auth) return fail_with(WireError::unexpected_message);
      auto ready = decode_ready_for_query(frame.body);
      if (!ready) return fail_with(ready.error());
      session_.status = ready->status;
      state_ = State::done;
      return Action::finished();
    }
    default:
      return fail_with(WireError::unexpected_message);
  }
}

std::optional<Action> StartupExchange::on_authentication(const Authentication& auth) {
  const auto code = static_cast<AuthCode>(auth.code);
  if (state_ == State::after_auth) return fail_with(WireError::unexpected_message);
  if (state_ == State::sasl_continue && code != AuthCode::sasl_continue) {
    return fail_with(code == AuthCode::ok ? WireError::authentication_skipped : WireError::unexpected_message);
  }
  if (state_ == State::sasl_final && code != AuthCode::sasl_final) {
    return fail_with(code == AuthCode::ok ? WireError::authentication_skipped : WireError::unexpected_message);
  }
  switch (code) {
    case AuthCode::ok:
      if (scram_ && !scram_verified_) return fail_with(WireError::authentication_skipped);
      state_ = State::after_auth;
      return std::nullopt;
    case AuthCode::cleartext_password:
    case AuthCode::md5_password: {
      // One password per connection: a second request is not a step of any method.
      if (password_sent_ || scram_) return fail_with(WireError::unexpected_message);
      if (!config_.password) return fail_with(WireError::password_missing);
      password_sent_ = true;
      session_.auth_code = auth.code;
      if (code == AuthCode::cleartext_password) {
        auto message = encode_password(config_.password->text());
        if (!message) return fail_with(message.error());
        return Action::write(std::move(message).value());
      }
      auto answer = md5_answer(*config_.password, config_.user, auth.data);
      if (!answer) return fail_with(WireError::crypto_failure);
      auto message = encode_password(answer->text());
      if (!message) return fail_with(message.error());
      return Action::write(std::move(message).value());
    }
    case AuthCode::sasl: {
      if (password_sent_ || scram_) return fail_with(WireError::unexpected_message);
      auto mechanisms = decode_sasl_mechanisms(auth.data);
      if (!mechanisms) return fail_with(mechanisms.error());
      const auto offered = [&](std::string_view name) {
        return std::find(mechanisms->begin(), mechanisms->end(), name) != mechanisms->end();
      };
      const bool can_bind = session_.tls && !end_point_hash_.empty();
      std::string_view mechanism;
      ChannelBinding binding = ChannelBinding::none;
      if (offered(kScramPlus) && can_bind) {
        mechanism = kScramPlus;
        binding = ChannelBinding::server_end_point;
      } else if (offered(kScram)) {
        mechanism = kScram;
        // "y": we could bind but the server did not offer it; a server that does
        // support binding then knows the offer was stripped on the way.
        binding = can_bind ? ChannelBinding::unused : ChannelBinding::none;
      } else if (offered(kScramPlus)) {
        return fail_with(WireError::channel_binding_unavailable);
      } else {
        return fail_with(WireError::no_supported_sasl_mechanism);
      }
      if (!config_.password) return fail_with(WireError::password_missing);
      // PostgreSQL takes the user from the start-up message; SCRAM's own name stays empty.
      scram_ = std::make_unique<ScramClient>(std::string(), *config_.password, binding, end_point_hash_,
                                             config_.scram_nonce);
      auto first = scram_->client_first();
      if (!first) return fail_with(first.error());
      session_.auth_code = auth.code;
      session_.channel_bound = binding == ChannelBinding::server_end_point;
      state_ = State::sasl_continue;
      const auto* data = reinterpret_cast<const std::uint8_t*>(first->data());
      return send(encode_sasl_initial_response(mechanism, Bytes(data, first->size())));
    }
    case AuthCode::sasl_continue: {
      if (state_ != State::sasl_continue) return fail_with(WireError::unexpected_message);
      const std::string_view server_first(reinterpret_cast<const char*>(auth.data.data()), auth.data.size());
      auto final_message = scram_->client_final(server_first);
      if (!final_message) return fail_with(final_message.error());
      state_ = State::sasl_final;
      const auto* data = reinterpret_cast<const std::uint8_t*>(final_message->data());
      return send(encode_sasl_response(Bytes(data, final_message->size())));
    }
    case AuthCode::sasl_final: {
      if (state_ != State::sasl_final) return fail_with(WireError::unexpected_message);
      const std::string_view server_final(reinterpret_cast<const char*>(auth.data.data()), auth.data.size());
      auto verified = scram_->verify_server_final(server_final);
      if (!verified) return fail_with(verified.error());
      scram_verified_ = true;
      state_ = State::authenticating;
      return std::nullopt;
    }
    default:
      return fail_with(WireError::unsupported_authentication);
  }
}

}  // namespace orvane::postgres_wire
