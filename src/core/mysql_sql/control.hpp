// The control connection of a MySQL/MariaDB profile: a second connection
// to the same server that sends KILL QUERY for a statement running on an
// editor connection (which is busy with it and cannot send anything).
//
// One holder per distinct (profile, engine, host, port, user, SSH, TLS,
// password source, cloud sign-in, server address), found through the process-wide registry
// of weak references (MysqlControl::for_profile). A run takes a ControlRun
// claim for as long as it lasts; one second after a claim the holder opens
// its connection in the background if a claim is still alive, and it closes
// it when the last claim ends.
//
//   NONE --warm() [claims>0, 1 s later, still claimed]--> OPENING
//   OPENING --opened, slot empty, claimed--> OPEN      (open_after_delay)
//   OPENING --failed / unclaimed / slot taken--> NONE  (the extra one closed)
//   OPEN --last ControlRun dropped--> NONE             (close_when_idle)
//   OPEN --a kill through it failed or stalled--> NONE (dropped at once)
//
// kill_query_via sends the kill over the open control connection (3 s for
// the slot and 3 s for the statement) and otherwise over a fresh connection
// opened with the editor connection's own options.
//
// A thread id names a session on one server only. A host name can stand for
// several servers (round-robin DNS, a cluster endpoint, v4 and v6 addresses
// reaching different instances), so both the control connection and the
// fresh one dial the one numeric address the editor connection was made
// to, never the host name again, and that address is part of the holder's
// key.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/mysql_sql/editor_connection.hpp"
#include "core/runtime/async_mutex.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::mysql_sql {

class MysqlControl : public std::enable_shared_from_this<MysqlControl> {
 public:
  MysqlControl(std::string key, ControlOpener opener) : key_(std::move(key)), opener_(std::move(opener)) {}

  // The shared holder of the profile's editor connections made to `address`
  // (created on first use); it opens its connection to that address with the
  // profile's request, engine and read-only lock.
  static std::shared_ptr<MysqlControl> for_profile(const profiles::SavedProfile& profile, std::string address);
  // The same with a given opener (tests, and callers that open otherwise).
  static std::shared_ptr<MysqlControl> for_key(std::string key, ControlOpener opener);
  // The identity of a profile's holder. Holds no secret: the password and
  // keys are left out, only where they come from is part of it. `address`
  // is the numeric server address the holder's connections dial.
  static std::string key_of(const profiles::SavedProfile& profile, std::string_view address);

  const std::string& key() const { return key_; }
  std::uint32_t claims() const { return claims_.load(); }
  // Whether a control connection is in the slot (false while it is busy).
  bool is_open();

  // Starts opening the connection in the background when a claim is alive,
  // none is visibly open and none is being opened; never waits.
  void warm();

  // KILL QUERY over the open control connection: whether it was sent and
  // accepted. A connection that fails or stalls is dropped.
  runtime::Task<bool> kill(std::uint64_t thread_id);

 private:
  friend class ControlRun;
  static runtime::Task<void> open_after_delay(std::weak_ptr<MysqlControl> weak);
  static runtime::Task<void> close_when_idle(std::weak_ptr<MysqlControl> weak);

  const std::string key_;
  const ControlOpener opener_;
  runtime::AsyncMutex slot_mutex_;
  std::shared_ptr<ControlLink> slot_;  // under slot_mutex_
  std::atomic<std::uint32_t> claims_{0};
  std::atomic<bool> warming_{false};
};

// A run's claim on a holder: keeps it alive and wanted.
class ControlRun {
 public:
  explicit ControlRun(std::shared_ptr<MysqlControl> control);
  ~ControlRun();
  ControlRun(const ControlRun&) = delete;
  ControlRun& operator=(const ControlRun&) = delete;

 private:
  std::shared_ptr<MysqlControl> control_;
};

// "KILL QUERY {thread_id}" over the holder's control connection, else over
// a fresh connection from `fresh` (which is then closed politely). Success
// when the server accepted one of them; otherwise the fresh connection's
// error. No time limit of its own beyond the control connection's 3 s.
runtime::Task<Status<MysqlDriverError>> kill_query_via(std::shared_ptr<MysqlControl> control, ControlOpener fresh,
                                                       std::uint64_t thread_id);

// The profile's request opened with myopen's opening path as a ControlLink
// (the engine's own opener; read-only on a locked profile). The host name is
// not resolved again: the connection is made to the numeric `address` only
// (TLS still checks the configured host name).
ControlOpener profile_control_opener(const profiles::SavedProfile& profile, std::string address);

}  // namespace orvane::mysql_sql
