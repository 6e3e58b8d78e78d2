// ConnectionManager: the registry of live database work (sessions, editor
// sessions, prepared plans, running jobs, transaction states). Registered as
// managed state at start-up and alive until exit.
//
// This is its first form: it owns the shutdown state and the sample database
// path. Live sessions, editors and jobs join with the connection manager's
// own subsystem.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/shutdown/shutdown_state.hpp"

namespace orvane::connections {

class ConnectionManager {
 public:
  ConnectionManager() = default;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  shutdown::ShutdownState& shutdown_state() { return shutdown_; }

  // The sample SQLite database's path: a set-once cell, offered once by the
  // setup step; a value already present is kept.
  void offer_sample_database_path(std::filesystem::path path);
  std::optional<std::filesystem::path> sample_database_path() const;
  // Whether a SQLite path names the sample database (compared as normalised
  // paths).
  bool is_sample_database(const std::filesystem::path& path) const;

 private:
  shutdown::ShutdownState shutdown_;
  mutable std::mutex sample_mutex_;
  std::optional<std::filesystem::path> sample_path_;
};

}  // namespace orvane::connections
