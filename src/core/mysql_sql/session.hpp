// The MySQL/MariaDB editor session outside a run: what it assumes about its
// transaction after a statement fails, making a locked session read-only
// again, and opening a session for an editor.
//
// Transaction status of the snapshot (MysqlSqlSession::transaction_state):
//   no connection                    -> disconnected
//   last OK reply present            -> inTransaction (flag 0x0001) / idle
//   otherwise                        -> the expected status, and when that
//                                       is "uncertain", "DO 0" settles it
// expect_error_status, called before every statement the session sends,
// records what to assume if that statement fails: "idle" only in
// autocommit without a transaction and for a statement kind that leaves no
// transaction behind when it fails; "uncertain" otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections/editor_session.hpp"
#include "core/mysql_sql/editor_connection.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::mysql_sql {

// The leading ASCII letters after leading white space, upper-cased.
std::string first_word(std::string_view text);

// The outcome of expect_error_status: whether the connection had a last OK
// reply, and its status flags (0 without one).
struct ReplyFlags {
  bool present = false;
  std::uint16_t flags = 0;
};
ReplyFlags expect_error_status(connections::MysqlExpectedStatus& expected, const std::optional<LastOk>& reply,
                               std::string_view statement_text);

// "SET SESSION transaction_read_only = ON", else "SET SESSION tx_read_only =
// 1"; never fails. Whether one of them was accepted.
runtime::Task<bool> reapply_read_only(std::shared_ptr<MysqlEditorConnection> connection);

// Opens an editor session for a MySQL/MariaDB profile over myopen's opening
// path: the connection read-only on a locked profile, its sql_mode read,
// the profile's control holder attached.
runtime::Task<Result<connections::EditorSession>> open_editor_session(
    std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile);

// A session over an open editor connection (the opener and tests): reads
// "SELECT @@SESSION.sql_mode"; a locked session is made read-only first,
// and fails closed when that cannot be established. Failures are worded for
// `engine` ("mysql" or "mariadb").
runtime::Task<Result<std::shared_ptr<connections::MysqlSqlSession>>> session_over(
    std::string profile_id, std::shared_ptr<MysqlEditorConnection> connection, bool locked,
    std::shared_ptr<MysqlControl> control, std::string engine = "mysql");

}  // namespace orvane::mysql_sql
