// One statement of a prepared SQL run: its piece of the submitted text, where
// it sits in the editor, how safe it is and its parameter placeholders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/sql_safety.hpp"
#include "core/sql_parameters/placeholder.hpp"

namespace orvane {

struct PreparedSqlInternalStatement {
  // A fresh random UUID (version 4, lower-case, hyphenated), made at splitting.
  std::string statement_id;
  // The piece exactly as cut from the submitted text: it may begin with
  // comments and white space and end with white space; never the
  // terminating semicolon. Placeholder positions are byte positions in it.
  std::string text;
  // The classification's one-sentence reason.
  std::string reason;
  // Empty when split; filled by sql_parameters::attach_placeholders.
  std::vector<sql_parameters::Placeholder> placeholders;
  // First character after the leading comments and white space, and just
  // past the piece's last character, in UTF-16 code units from the start of
  // the submitted text (never bytes).
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  SqlSafetyLevel safety = SqlSafetyLevel::high_risk;

  friend bool operator==(const PreparedSqlInternalStatement&, const PreparedSqlInternalStatement&) = default;
};

}  // namespace orvane
