// Connection URLs offered from the clipboard: which text counts as one. The
// URL is not parsed here; the form does that once the user accepts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::local_integrations {

// The text trimmed of white space, when it is 1 to 2048 bytes long, holds no
// white space and begins, ignoring ASCII case, with "postgres://",
// "postgresql://", "mysql://", "mariadb://", "sqlserver://" or "mssql://"
// followed by at least one more byte; its case is kept. Otherwise none.
std::optional<std::string> connection_url_candidate(std::string_view text);

}  // namespace orvane::local_integrations
