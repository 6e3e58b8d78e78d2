// The core schema of the local store and its migrations.
//
// The schema has no single version number: its state is the set of rows in
// schema_migrations plus the columns that the column-tested steps look for.
// Every step tests before it acts, so the same code builds a new file from
// nothing and brings an old file forward from wherever it stands; a store
// written by a newer build (extra versions or columns) opens unchanged.
//
// Order: version 1 (always run; every statement if-not-exists or or-ignore),
// versions 2-12 (each tested by its ledger row, each in one transaction; the
// profile-table rebuilds 7 and 9-12 with foreign-key enforcement off around
// it and a foreign-key check before the commit, so the drop of the old table
// never cascades into rows that reference profiles),
// version 16 (tested by the column is_sample), version 22 (by ssh_secret),
// version 27 (by the stored table definition), then the unnumbered columns
// engine_options and connection_security.
#pragma once

#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {

// Runs every core step in order. Any failure is profile_store_unavailable;
// a failing numbered step is rolled back as a whole, the steps before it stay.
Status<> run_core_migrations(sqlite::Connection& connection);

// Version 27: widens the engine check of connection_profiles to 'sqlserver'
// by rebuilding the table with foreign-key enforcement off, keeping every
// column, row and index, and refusing to commit when the rebuild leaves a
// dangling foreign key.
Status<> allow_sqlserver_profiles(sqlite::Connection& connection);

}  // namespace orvane::profiles
