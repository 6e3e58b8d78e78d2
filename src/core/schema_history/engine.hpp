// The engine side of schema history: finding the registered session a
// capture or a history read goes through. ConnectionManager::history_session
// (engine.cpp) never opens a connection; it asks the SQLite, MySQL/MariaDB
// and SQL Server maps, then the PostgreSQL map, and refuses a PostgreSQL
// session whose connection (or side connection) has closed without evicting
// it. DuckDB sessions are never returned.
#pragma once

#include "core/connections/connection_manager.hpp"
