// MySQL and MariaDB statements of grid edits, the driver's error record they
// map, and the column-type readers the previews and edits share.
//
// Values are bound parameters ("?"), identifiers are backtick-quoted with
// inner backticks doubled. BIT columns take their value as a decimal number:
// its placeholder is "CAST(? AS UNSIGNED)", so the text "5" stores 5 and not
// the character '5'.
//
// Guards (the values a row held when the grid loaded it) compare the
// column's text form with the loaded text, "CAST(c AS CHAR) <=> ?", the way
// the grid read it, so a FLOAT that reads 1.1 matches "1.1"; NULL matches
// NULL. BIT guards compare numbers. Identity columns compare with "=",
// their value cast to the column's own family when it is numeric:
// "CAST(? AS SIGNED)" or "CAST(? AS UNSIGNED)" for integers (and BIT),
// "CAST(? AS DECIMAL(p,s))" for DECIMAL, so that keys beyond 2^53 are not
// compared as doubles (the type text must then be the full column type,
// "bigint(20) unsigned", "decimal(20,0)").
//
// Every function is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_edits.hpp"
#include "core/result.hpp"
#include "core/table_edits/edit_statements.hpp"

namespace orvane::mysql {

// A failure of the MySQL/MariaDB driver.
struct DriverError {
  // The server's refusal of a statement; none for connection and protocol
  // failures.
  struct Server {
    std::uint32_t number = 0;  // the server's error number, e.g. 1062
    std::string message;       // the server's own text: may quote user data
  };
  std::optional<Server> server;
  // Our own one-line description; never holds server text or secrets.
  std::string text;
};

// The name between backticks, inner backticks doubled; not trimmed.
std::string quote_identifier(std::string_view name);

// True when the type text, trimmed and ASCII-lowercased, is "bit" or starts
// with "bit("; false when absent or empty.
bool mysql_is_bit(std::optional<std::string_view> type);

// The values of an enum column type ("enum('a','b''c')"): each value is the
// text inside a pair of single quotes, "''" standing for one quote and a
// backslash taking the next character literally; text outside quotes is
// skipped. Any text that does not begin with "enum(" (any case) and end
// with ")" gives no values; a value whose quote is never closed is dropped.
std::vector<std::string> mysql_enum_values(std::string_view column_type);

using table_edits::MysqlColumns;

// The value written to a column: none for NULL; for a BIT(w) column (w from
// the type text, 1 when absent or outside 1..64) the trimmed decimal digits
// of a number below 2^w, else table_edit_invalid_value with the BIT
// sentence; any other column's text unchanged.
Result<std::optional<std::string>> mysql_write_value(std::optional<std::string_view> type,
                                                     const std::optional<std::string>& value);

// "UPDATE `s`.`t` SET `c` = ? ... WHERE `k` = ? ... AND guard(c) ...": the
// proposed values of the row named by its identity, guarded by the changed
// cells' loaded values. Refuses an empty or uneven identity, no changes, an
// unacceptable name, or a change of an identity column. Binds proposed
// values, identity values, original values.
Result<table_edits::EditStatement> build_mysql_update(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditRowChange& row,
                                                      const MysqlColumns& columns);

// "DELETE FROM `s`.`t` WHERE `k` = ? ... AND guard(c) ...": the row named by
// its identity, guarded by its "original" values. Refuses an empty or uneven
// identity, an unacceptable name, or a column not in the column list. Binds
// identity values, then the "original" values.
Result<table_edits::EditStatement> build_mysql_delete(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditDelete& removal,
                                                      const MysqlColumns& columns);

// "INSERT INTO `s`.`t` (columns) VALUES (placeholders)" from
// table_edits::mysql_insert_values (whose refusal it returns); an insert
// without values gives "() VALUES ()", a row of defaults. Binds the values.
Result<table_edits::EditStatement> build_mysql_insert(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditInsert& insert,
                                                      const MysqlColumns& columns);

// table_edit_constraint_failed, "The database rejected one or more table
// edits.", followed by the server's text when the server refused the
// statement; other failures keep the plain message.
CommandError mysql_edit_rejection(const DriverError& error);

}  // namespace orvane::mysql
