// The MySQL/MariaDB control connection and KILL QUERY (see control.hpp).
#include "core/mysql_sql/control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/address_race/resolve.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::mysql_sql {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpenDelay = 1s;
constexpr auto kSlotWait = 3s;
constexpr auto kKillLimit = 3s;

// The process-wide registry of holders.
struct Controls {
  std::mutex mutex;
  std::vector<std::weak_ptr<MysqlControl>> holders;
};
Controls& controls() {
  static Controls* registry = new Controls();  // never destroyed: used until exit
  return *registry;
}

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// A ControlLink over a driver connection that can only run statements.
class StatementControlLink final : public ControlLink {
 public:
  explicit StatementControlLink(std::shared_ptr<connections::mysql::MysqlStatementConnection> connection)
      : connection_(std::move(connection)) {}
  runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) override {
    auto running = connection_->execute(std::move(sql));
    co_return co_await std::move(running);
  }
  runtime::Task<void> close_politely() override {
    connection_.reset();
    co_return;
  }
  void drop() override { connection_.reset(); }

 private:
  std::shared_ptr<connections::mysql::MysqlStatementConnection> connection_;
};

runtime::Task<Status<MysqlDriverError>> send_on(std::shared_ptr<ControlLink> link, std::string sql) {
  auto sending = link->execute_text(std::move(sql));
  co_return co_await std::move(sending);
}

runtime::Task<runtime::AsyncMutex::Guard> lock_slot(std::shared_ptr<MysqlControl> holder, runtime::AsyncMutex* mutex) {
  (void)holder;  // keeps the mutex alive while the wait may outlive its caller
  co_return co_await mutex->lock();
}

runtime::Task<Result<std::vector<std::string>>> only(std::string address) {
  co_return std::vector<std::string>{std::move(address)};
}

// A resolver that answers the one address, whatever the name.
address_race::Resolver pinned_to(std::string address) {
  return [address](std::string, std::uint16_t) { return only(address); };
}

runtime::Task<Result<std::shared_ptr<ControlLink>, MysqlDriverError>> open_profile_link(
    contracts::PostgresConnectionRequest request, std::string engine, bool locked, std::string address) {
  connections::mysql::MysqlOpenOptions options;
  options.read_only = locked;
  options.database_required = true;
  options.resolver = pinned_to(std::move(address));
  std::string opened_as = engine == "mariadb" ? "mariadb" : "mysql";
  auto opening = connections::mysql::open_mysql_checked(std::move(request), std::move(opened_as), std::move(options));
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(MysqlDriverError{0, {}, {}});
  std::shared_ptr<connections::DriverConnection> connection = std::move(opened->connection);
  if (auto driver = std::dynamic_pointer_cast<mysql::MariadbConnection>(connection)) {
    if (driver->client()) co_return control_link(driver->client(), driver);
  }
  if (auto statements = std::dynamic_pointer_cast<connections::mysql::MysqlStatementConnection>(connection))
    co_return std::shared_ptr<ControlLink>(std::make_shared<StatementControlLink>(std::move(statements)));
  co_return fail(MysqlDriverError{0, {}, {}});
}

}  // namespace

std::string MysqlControl::key_of(const profiles::SavedProfile& profile, std::string_view address) {
  std::string ssh;
  if (profile.ssh_tunnel) {
    const contracts::SshTunnelRequest& tunnel = *profile.ssh_tunnel;
    ssh = fmt::format("{}|{}|{}|{}|{}", tunnel.host, tunnel.port, tunnel.username, tunnel.auth_method,
                      tunnel.private_key_path);
    for (const auto& hop : tunnel.jump_hosts)
      ssh += fmt::format("|hop:{}|{}|{}|{}|{}", hop.host, hop.port, hop.username, hop.auth_method,
                         hop.private_key_path);
  }
  // Where the password comes from and how TLS is set up decide which server
  // session a kill reaches and with what rights: a change makes a new holder.
  std::string tls = profile.ssl_mode;
  std::string password_source;
  if (profile.security) {
    tls += fmt::format("|{}|{}|{}", profile.security->ca_certificate_path, profile.security->client_certificate_path,
                       profile.security->client_key_path);
    password_source = fmt::format("{}|{}", profile.security->password_source, profile.security->password_reference);
  }
  std::string cloud;
  if (profile.cloud_auth) {
    const contracts::CloudAuthOptions& auth = *profile.cloud_auth;
    cloud = fmt::format("{}|{}|{}|{}|{}|{}|{}", auth.provider, auth.profile, auth.region, auth.source, auth.account,
                        auth.tenant, auth.key_file);
  }
  const std::string parts[] = {profile.id, profile.engine, lower_trimmed(profile.host), std::to_string(profile.port),
                               profile.username, ssh, tls, password_source, cloud, std::string(address)};
  std::string key;
  for (std::size_t part_idx = 0; part_idx < std::size(parts); ++part_idx) {
    if (part_idx > 0) key.push_back('\0');
    key += parts[part_idx];
  }
  return key;
}

std::shared_ptr<MysqlControl> MysqlControl::for_key(std::string key, ControlOpener opener) {
  Controls& registry = controls();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.holders, [](const std::weak_ptr<MysqlControl>& weak) { return weak.expired(); });
  for (const auto& weak : registry.holders) {
    if (auto holder = weak.lock(); holder && holder->key() == key) return holder;
  }
  auto made = std::make_shared<MysqlControl>(std::move(key), std::move(opener));
  registry.holders.push_back(made);
  return made;
}

std::shared_ptr<MysqlControl> MysqlControl::for_profile(const profiles::SavedProfile& profile, std::string address) {
  std::string key = key_of(profile, address);
  return for_key(std::move(key), profile_control_opener(profile, std::move(address)));
}

ControlOpener profile_control_opener(const profiles::SavedProfile& profile, std::string address) {
  auto request = std::make_shared<contracts::PostgresConnectionRequest>(profile.connection_request());
  std::string engine = profile.engine;
  const bool locked = profile.locked;
  return [request, engine, locked, address]() { return open_profile_link(request->clone(), engine, locked, address); };
}

bool MysqlControl::is_open() {
  auto held = slot_mutex_.try_lock();
  return held && slot_ != nullptr;
}

void MysqlControl::warm() {
  if (claims_.load() == 0) return;
  {
    auto held = slot_mutex_.try_lock();
    if (held && slot_) return;
  }
  if (warming_.exchange(true)) return;
  runtime::Runtime& runtime = runtime::Runtime::shared();
  if (!runtime.on_worker_thread() || runtime.is_shut_down()) {
    warming_.store(false);
    return;
  }
  runtime.spawn(open_after_delay(weak_from_this()));
}

runtime::Task<void> MysqlControl::open_after_delay(std::weak_ptr<MysqlControl> weak) {
  co_await runtime::sleep_for(kOpenDelay);
  ControlOpener opener;
  {
    auto holder = weak.lock();
    if (!holder) co_return;
    if (holder->claims_.load() == 0) {
      holder->warming_.store(false);
      holder->warm();
      co_return;
    }
    opener = holder->opener_;
  }
  auto opening = opener();
  auto opened = co_await std::move(opening);
  auto holder = weak.lock();
  if (!opened) {
    if (holder) holder->warming_.store(false);
    co_return;
  }
  std::shared_ptr<ControlLink> link = std::move(opened).value();
  if (!holder) {
    link->drop();
    co_return;
  }
  bool placed = false;
  {
    auto held = co_await holder->slot_mutex_.lock();
    if (!holder->slot_ && holder->claims_.load() != 0) {
      holder->slot_ = link;
      placed = true;
    }
  }
  holder->warming_.store(false);
  if (placed) co_return;
  auto closing = link->close_politely();
  co_await std::move(closing);
  holder->warm();
}

runtime::Task<void> MysqlControl::close_when_idle(std::weak_ptr<MysqlControl> weak) {
  auto holder = weak.lock();
  if (!holder) co_return;
  std::shared_ptr<ControlLink> taken;
  {
    auto held = co_await holder->slot_mutex_.lock();
    if (holder->claims_.load() != 0) co_return;
    taken = std::move(holder->slot_);
  }
  if (!taken) co_return;
  auto closing = taken->close_politely();
  co_await std::move(closing);
}

runtime::Task<bool> MysqlControl::kill(std::uint64_t thread_id) {
  auto self = shared_from_this();
  auto locking = lock_slot(self, &slot_mutex_);
  auto locking_limited = runtime::with_time_limit(std::move(locking), kSlotWait);
  std::optional<runtime::AsyncMutex::Guard> held = co_await std::move(locking_limited);
  if (!held || !slot_) co_return false;
  std::shared_ptr<ControlLink> link = slot_;
  // The thread id is a number the server gave; nothing else enters the text.
  auto sending = send_on(link, fmt::format("KILL QUERY {}", thread_id));
  auto sending_limited = runtime::with_time_limit(std::move(sending), kKillLimit);
  std::optional<Status<MysqlDriverError>> sent = co_await std::move(sending_limited);
  if (sent && sent->ok()) co_return true;
  slot_.reset();
  link->drop();
  co_return false;
}

ControlRun::ControlRun(std::shared_ptr<MysqlControl> control) : control_(std::move(control)) {
  control_->claims_.fetch_add(1);
  control_->warm();
}

ControlRun::~ControlRun() {
  if (control_->claims_.fetch_sub(1) != 1) return;
  runtime::Runtime& runtime = runtime::Runtime::shared();
  if (runtime.on_worker_thread() && !runtime.is_shut_down()) {
    runtime.spawn(MysqlControl::close_when_idle(control_));
    return;
  }
  auto held = control_->slot_mutex_.try_lock();
  if (held && control_->claims_.load() == 0 && control_->slot_) {
    std::shared_ptr<ControlLink> taken = std::move(control_->slot_);
    taken->drop();
  }
}

runtime::Task<Status<MysqlDriverError>> kill_query_via(std::shared_ptr<MysqlControl> control, ControlOpener fresh,
                                                       std::uint64_t thread_id) {
  if (control) {
    auto killing = control->kill(thread_id);
    const bool killed = co_await std::move(killing);
    if (killed) co_return ok();
    control->warm();
  }
  if (!fresh) co_return fail(MysqlDriverError{0, {}, {}});
  auto opening = fresh();
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  std::shared_ptr<ControlLink> link = std::move(opened).value();
  auto sending = link->execute_text(fmt::format("KILL QUERY {}", thread_id));
  Status<MysqlDriverError> sent = co_await std::move(sending);
  auto closing = link->close_politely();
  co_await std::move(closing);
  co_return sent;
}

}  // namespace orvane::mysql_sql
