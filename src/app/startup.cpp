// Start-up without the window: the data folder, the store thread and the
// managed state, shared by the desktop application and the headless driver.
//
// The store thread ("orvane-store-open"):
//   no data folder                 -> store gate opens with the fallback error
//   folder cannot be created       -> message on stderr, fallback error
//   key life cycle, open, migrate  -> store gate opens with the store or error
#include "app/startup.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/resource_table.hpp"
#include "app/shell_control.hpp"
#include "app/store_startup.hpp"
#include "app/updater_service.hpp"
#include "app/window_chrome.hpp"
#include "app/window_reveal.hpp"
#include "commands/call.hpp"
#include "contracts/settings.hpp"
#include "core/agent_masking/mask_keys.hpp"
#include "core/agents/fix_runs.hpp"
#include "core/backups/backup_jobs.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/keychain/named_secrets.hpp"
#include "core/open_requests/open_requests.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sample_database/sample_database.hpp"
#include "core/session_recorder/recorder_sessions.hpp"
#include "core/ssh_tunnel/host_keys.hpp"
#include "core/system/system_info.hpp"
#include "core/transaction_manager/transaction_manager.hpp"
#include "core/usage_counts/usage_counts.hpp"

namespace orvane::app {
namespace fs = std::filesystem;
namespace {

// XDG_DATA_HOME when set to an absolute path, else ~/.local/share.
std::optional<fs::path> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

// Creates the data folder owner-only (0700); missing parents get the default
// mode. An existing folder that others can read is tightened to 0700.
bool create_data_folder(const fs::path& folder, std::string& error_text) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) {
    error_text = error.message();
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error_text = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error_text = "not a folder";
    return false;
  }
  if ((info.st_mode & 0077) != 0 && info.st_uid == ::getuid()) ::chmod(folder.c_str(), 0700);
  return true;
}

using StoreOpener = decltype(profiles::ProfileStoreState::opening().second);
using StoreSettings = contracts::settings::OrvaneSettings;

// Offers the sample connection once per store and, when a sample profile
// exists but its file does not, writes the file on a detached thread.
// Failures are not reported: the connect of the sample profile rebuilds a
// missing file anyway.
void prepare_sample(profiles::ProfileStore& store, const fs::path& folder) {
  const fs::path sample = folder / "samples" / "orvane-sample.db";
  (void)store.ensure_sample_connection(sample);
  auto has_sample = store.has_sample_connection();
  if (!has_sample || !*has_sample) return;
  std::error_code error;
  if (fs::is_regular_file(sample, error)) return;
  try {
    std::thread([sample] { (void)sample_database::ensure_sample_file(sample); }).detach();
  } catch (const std::system_error&) {
    // No thread: the sample profile's connect builds the file instead.
  }
}

// Mirrors the title-bar choice into its marker file beside the store.
void remember_chrome(const fs::path& folder, const StoreSettings& settings) {
  window_chrome::remember_settings_in(folder, settings.general.use_system_title_bar);
}

std::optional<StoreSettings> open_store(const std::optional<fs::path>& folder,
                                       profiles::SecureStoragePreparation preparation,
                                       const profiles::SecureStorageManager& manager, StoreOpener opener,
                                       std::int64_t start_time_ms) {
  if (!folder) return std::nullopt;  // dropping the opener opens the gate with its fallback
  std::string error_text;
  if (!create_data_folder(*folder, error_text)) {
    std::fprintf(stderr, "Orvane could not create its data folder: %s\n", error_text.c_str());
    return std::nullopt;
  }
  std::move(preparation).prepare();
  auto store = manager.open_profile_store_for_startup(*folder / profiles::kStoreFileName);
  std::optional<StoreSettings> settings;
  if (store) {
    prepare_sample(**store, *folder);
    // A store whose settings cannot be read leaves the connection-wide
    // values at their built-in defaults; nothing is reported.
    if (auto loaded = (*store)->load_settings()) {
      connection_settings::apply(loaded->connections_safety);
      remember_chrome(*folder, *loaded);
      settings.emplace(std::move(*loaded));
    }
    // Runs that a previous application run left open end as failed before
    // anything can start a new run; a failure leaves them for the next start.
    (void)(*store)->close_interrupted_scheduled_export_runs(start_time_ms);
    // The trusted SSH host keys, for host-key checks of SSH connections.
    ssh_tunnel::host_key_registry().load_trusted(**store);
  }
  std::move(opener).open(std::move(store));
  return settings;
}

void store_thread_main(std::optional<fs::path> folder, profiles::SecureStoragePreparation preparation,
                       profiles::SecureStorageManager manager, StoreOpener opener, std::int64_t start_time_ms,
                       std::shared_ptr<StoreThreadResult> result) {
  pthread_setname_np(pthread_self(), "orvane-store-open");
  // A fault ends only this thread: the opener is dropped on the way out and
  // opens the store gate with its fallback error, so no command waits for
  // ever; the continuation then sees no settings.
  try {
    result->settings = open_store(folder, std::move(preparation), manager, std::move(opener), start_time_ms);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "Orvane's store thread failed: %s\n", fault.what());
  } catch (...) {
    std::fprintf(stderr, "Orvane's store thread failed.\n");
  }
}

}  // namespace

std::int64_t read_start_time_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

Startup begin_startup(const ApplicationContext& context, LaunchState launch) {
  Startup startup;
  startup.app = std::make_shared<AppHandle>();
  startup.start_time_ms = read_start_time_ms();

  std::optional<fs::path> folder;
  if (auto base = user_data_dir()) folder = *base / context.identifier;
  startup.app->set_data_dir(folder);

  auto [store_state, store_opener] = profiles::ProfileStoreState::opening();
  fs::path store_path = folder ? *folder / profiles::kStoreFileName : fs::path(profiles::kStoreFileName);
  fs::path bootstrap_path =
      folder ? *folder / profiles::kBootstrapKeyFileName : fs::path(profiles::kBootstrapKeyFileName);
  auto provider = std::make_shared<profiles::SystemDatabaseKeyProvider>(context.identifier);
  auto [manager, preparation] =
      profiles::SecureStorageManager::preparing_release(store_path, bootstrap_path, std::move(provider));
  profiles::SecureStorageManager thread_manager = manager.share();

  // Managed state; the other subsystems' state objects join as they are built.
  startup.app->manage(std::make_shared<open_requests::OpenRequestState>());
  startup.app->manage(store_state);
  startup.app->manage(std::make_shared<profiles::SecureStorageManager>(std::move(manager)));
  auto manager_state = std::make_shared<connections::ConnectionManager>();
  // The setup step offers the same path again; the headless driver has no
  // setup step, and deleting the sample profile there must find its file too.
  if (folder) manager_state->offer_sample_database_path(*folder / "samples" / "orvane-sample.db");
  startup.app->manage(std::move(manager_state));
  startup.app->manage(std::make_shared<ShellControl>());
  startup.app->manage(std::make_shared<LaunchState>(launch));
  startup.app->manage(std::make_shared<EarlyAutoConnect>());
  // Agent masking keys live in the Secret Service under their own service
  // name; deleting a profile or workspace forgets its key there.
  startup.app->manage(std::make_shared<agent_masking::MaskKeys>(
      std::make_shared<keychain::KeychainSecrets>(context.identifier + ".agent-masks")));
  startup.app->manage(std::make_shared<WindowReveal>());
  const bool reporting_off = telemetry_environment::disabled_on_this_machine();
  startup.app->manage(std::make_shared<usage_counts::UsageCounts>(reporting_off));
  startup.app->manage(std::make_shared<usage_counts::CrashReporting>(reporting_off));
  // Window shell services: the per-window resource tables and the updater.
  startup.app->manage(std::make_shared<ResourceTables>());
  startup.app->manage(UpdaterService::from_context(context));
  startup.app->manage(std::make_shared<session_recorder::RecorderSessions>());
  startup.app->manage(std::make_shared<backups::BackupJobs>());
  startup.app->manage(std::make_shared<agents::FixRuns>());
  // Editor transactions: the per-editor bookkeeping of manual transactions.
  startup.app->manage(std::make_shared<transaction_manager::TransactionManager>());

  try {
    startup.store_thread.emplace(store_thread_main, folder, std::move(preparation), std::move(thread_manager),
                                 std::move(store_opener), startup.start_time_ms, startup.store_result);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Orvane could not start its store thread: %s\n", error.what());
  }
  return startup;
}

void run_store_continuation(Startup& startup) {
  std::optional<contracts::settings::OrvaneSettings> settings;
  if (startup.store_thread && startup.store_thread->joinable()) {
    startup.store_thread->join();
    settings = std::move(startup.store_result->settings);
  }
  store_startup::after_store_opened(*startup.app, settings ? &*settings : nullptr, startup.start_time_ms);
}

void stop_after_exit(Startup& startup) {
  if (startup.store_thread && startup.store_thread->joinable()) startup.store_thread->join();
  runtime::Runtime::shared().shutdown();
  // The shutdown destroyed the tasks suspended in the event loop, answering
  // their calls; a task parked elsewhere (a lock or gate nobody releases any
  // more) is answered here, so every call gets its one answer.
  commands::ReplyHandle::answer_outstanding();
}

}  // namespace orvane::app
