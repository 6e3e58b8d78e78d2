// ProfileStore: the one connection to the encrypted local store, behind the
// lock through which every feature that keeps records reaches it.
//
// Opening (ProfileStore::open_verified, open_deferring_integrity_check):
//
//   open file -> apply key -> "PRAGMA cipher_compatibility = 4;"
//     -> key probe [validate_store_key] -> cipher integrity [verified only]
//     -> connection options, migrations, default organisation [from_connection]
//
// A failed open closes its connection and leaves the file as it was. The
// start-up open skips the integrity check (it reads and authenticates every
// page) and retries once, fully verified, when anything fails; the check then
// runs after the window is shown (ProfileStoreState::verify_deferred_integrity).
//
// Lock states:
//
//   FREE --lock()--> HELD --guard released--> FREE
//   HELD --holder's work ended by an exception--> POISONED   [~Guard]
//   POISONED: lock() fails with profile_store_unavailable for the rest of the run
//
// Record operations of every feature take the lock for their whole work and
// report every SQLite failure as profile_store_unavailable "Orvane could not
// access saved connections.". All of it blocks: callers run it on a blocking
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/secret/secret.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::contracts {
struct CatalogSnapshotRecord;
struct ConnectionTree;
struct EnvironmentChoiceRequest;
struct ImportConnectionRequest;
struct JournalEntry;
struct JournalKept;
struct JournalPage;
struct JournalRowsPage;
enum class JournalState;
struct SaveCatalogSnapshotRequest;
struct SavePostgresProfileRequest;
struct UpdateProfileDetailsRequest;
struct WorkspaceChoiceRequest;
struct WorkspaceMutationRequest;
}  // namespace orvane::contracts

namespace orvane::contracts::settings {
struct OrvaneSettings;
}

namespace orvane::pinned_watches { struct PinnedWatch; }
namespace orvane::pinned_watches { struct PinnedWatchDraft; }
namespace orvane::pinned_watches { struct WatchLogEntry; }
namespace orvane::scheduled_exports { struct ScheduledExport; }
namespace orvane::scheduled_exports { struct ScheduledExportDraft; }
namespace orvane::scheduled_exports { struct ScheduledExportRun; }
namespace orvane::view_as { struct ViewAsPersonaDraft; }
namespace orvane::view_as { struct ViewAsPersonaRecord; }
namespace orvane::ssh_tunnel {
class SshPublicKey;
}
namespace orvane::schema_designs {
struct CreateSchemaDesignRequest;
struct MarkSchemaDesignAppliedRequest;
struct SaveSchemaDesignRequest;
struct SchemaDesignRecord;
struct SchemaDesignSummary;
}  // namespace orvane::schema_designs

namespace orvane::schema_history {
struct ConnectionChangeCount;
struct DriftRule;
struct HistoryEvent;
struct HistoryTarget;
struct LatestCheck;
struct LatestHistorySnapshot;
struct LatestSchemaCheck;
struct ListSchemaHistoryRequest;
struct NewHistoryCheck;
struct NewHistorySnapshot;
struct RecordSchemaHistoryEventRequest;
struct SchemaHistoryList;
struct SchemaHistoryProfileSettings;
struct WrittenCheck;
}  // namespace orvane::schema_history

namespace orvane::schema_snapshots {
struct CreateSchemaSnapshotRequest;
struct SchemaSnapshotRecord;
struct SchemaSnapshotSummary;
}  // namespace orvane::schema_snapshots

namespace orvane::session_recorder {
struct Recording;
struct RecordingSummary;
struct WorkloadCapture;
struct WorkloadHistory;
struct WorkloadInterval;
}  // namespace orvane::session_recorder

namespace orvane::session_recorder::workload_store {
struct Baseline;
}

namespace orvane::session_recorder::you {
struct Run;
}

namespace orvane::write_journal {
struct CapturedEntry;
}

namespace orvane::write_journal::store {
class JournalBytes;
enum class SettleOutcome;
struct LoadedEntry;
}

namespace orvane::profiles {

struct KnownHostKey;
struct SavedProfile;
struct WorkspaceTabStateRecord;

// What a settings save does with the stored document's unread members.
enum class StoredSettingsExtras { keep, drop };

// Where a save, detail update or import placed its profile(s).
struct ProfilePlacement {
  std::string profile_id;
  std::string workspace_id;
  std::string environment_id;
};

struct ImportedProfiles {
  std::string workspace_id;
  std::string environment_id;
  // In the order of the imported connections.
  std::vector<std::string> profile_ids;
};

// The query-history writer's share of the store: how many history rows were
// written since the last prune (read and reset at exit and before a
// workspace is deleted).
struct HistoryWrites {
  std::atomic<std::uint64_t> since_prune{0};
};

class ProfileStore {
 public:
  class Guard;

  // A full open: key probe and cipher integrity check. `existed` says whether
  // the file was there before this open; it decides how a failed key probe is
  // reported (an existing file that this key cannot read is locked with
  // another key: database_key_invalid; otherwise profile_store_unavailable).
  static Result<std::unique_ptr<ProfileStore>> open_verified(const std::filesystem::path& path, const Secret& key,
                                                             bool existed);
  // The start-up open, without the cipher integrity check; any failure gets
  // one fully verified attempt, whose result is returned.
  static Result<std::unique_ptr<ProfileStore>> open_deferring_integrity_check(const std::filesystem::path& path,
                                                                             const Secret& key);
  // Sets the connection options, migrates, and makes sure a default workspace
  // and environment exist. Takes the keyed connection over; on failure it is
  // closed.
  static Result<std::unique_ptr<ProfileStore>> from_connection(sqlite::Connection connection);

  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;
  ~ProfileStore();

  // The only way to the connection. Blocks while another holder works.
  Result<Guard> lock();

  // Folds the write-ahead log back into the file at exit. Never waits for
  // store work in progress: false when the lock is held or poisoned, or when
  // the log could not be truncated.
  bool checkpoint_before_exit();

  // Creates the workspace "Local" with the environment "Development" when the
  // store has no workspace at all.
  Status<> ensure_default_organization();

  // Offers the sample connection "Sample coffee shop" once per store: adds
  // the profile for the sample file at `sample_path` to the first
  // environment of the first workspace, unless that environment already has
  // a profile of that name (in any letter case), and sets the marker
  // "sample_connection_seeded" in the same transaction. Once the marker is
  // set nothing is added again, so a deleted sample profile stays deleted.
  // Any store failure is profile_store_unavailable, with nothing written.
  Status<> ensure_sample_connection(const std::filesystem::path& sample_path);
  // Whether any profile is a sample profile (is_sample = 1).
  Result<bool> has_sample_connection();

  HistoryWrites& history_writes() { return history_writes_; }

  // --- Saved connection profiles (saved_profile.cpp, profile_tree.cpp,
  // profile_save.cpp, profile_changes.cpp, workspaces.cpp,
  // profile_import.cpp). Each takes the lock itself; callers must not hold
  // it. Operations that return the tree commit, release the lock, then list.

  // Workspaces, their environments and their profiles, each in stored order.
  Result<contracts::ConnectionTree> list_tree();
  Result<SavedProfile> get_profile(std::string_view profile_id);
  // Whether any profile other than the sample connection exists.
  Result<bool> has_saved_profiles();
  // Profiles that connect automatically, in tree order.
  Result<std::vector<SavedProfile>> auto_connect_profiles();

  // Creates (no profileId) or changes a profile's connection settings.
  Result<ProfilePlacement> save_profile(const contracts::SavePostgresProfileRequest& request,
                                        std::string_view new_profile_id, std::string_view engine);
  Result<ImportedProfiles> import_profiles(const contracts::WorkspaceChoiceRequest& workspace,
                                           const contracts::EnvironmentChoiceRequest& environment,
                                           const std::vector<contracts::ImportConnectionRequest>& connections);

  Result<contracts::ConnectionTree> move_profile(std::string_view profile_id, std::string_view workspace_id,
                                                 const std::optional<std::string>& environment_id);
  Result<ProfilePlacement> update_profile_details(const contracts::UpdateProfileDetailsRequest& request);
  Result<contracts::ConnectionTree> delete_profile(std::string_view profile_id);
  Result<SavedProfile> set_profile_locked(std::string_view profile_id, bool locked);

  Result<contracts::ConnectionTree> create_workspace(const contracts::WorkspaceMutationRequest& request);
  Result<contracts::ConnectionTree> update_workspace(std::string_view workspace_id,
                                                     const contracts::WorkspaceMutationRequest& request);
  Result<contracts::ConnectionTree> delete_workspace(std::string_view workspace_id);
  Result<contracts::ConnectionTree> reorder_workspaces(const std::vector<std::string>& workspace_ids);
  Result<contracts::ConnectionTree> move_environment(std::string_view environment_id,
                                                     std::string_view workspace_id);
  Result<std::vector<std::string>> profile_ids_for_workspace(std::string_view workspace_id);
  Result<std::string> profile_environment_name(std::string_view profile_id);
  // delete_workspace, gone ahead with only while the workspace's profiles are
  // exactly `expected_profile_ids` (in any order): a profile saved into it or
  // taken out of it since the caller locked them leaves everything in place
  // and gives no tree (workspaces.cpp).
  Result<std::optional<contracts::ConnectionTree>> delete_workspace_holding(
      std::string_view workspace_id, const std::vector<std::string>& expected_profile_ids);

  // What a deletion leaves outside the store (profile_leftovers.cpp).
  // Whether the profile is the built-in sample connection (profile_not_found
  // when there is no such profile).
  Result<bool> is_sample_profile(std::string_view profile_id);
  // The database_name of every stored profile: whether a file is still used.
  Result<std::vector<std::string>> profile_database_names();
  // The name of the profile's agent masking key, none when it has none.
  Result<std::optional<std::string>> existing_agent_mask_key_name(std::string_view profile_id);

  // The settings record of the single application_settings row
  // (settings_store.cpp). No row, or a payload that is not JSON, gives the
  // defaults; a payload that is JSON goes through the tolerant reader.
  Result<contracts::settings::OrvaneSettings> load_settings();
  // Writes the record as the row (inserted the first time, replaced later)
  // and returns a copy of what was stored. With `keep`, members of the row's
  // current document that no setting of this version reads (another
  // version's settings) are written again after the record's own keys, so a
  // save never drops them; with `drop` the row holds the record alone.
  Result<contracts::settings::OrvaneSettings> save_settings(
      const contracts::settings::OrvaneSettings& settings,
      StoredSettingsExtras extras = StoredSettingsExtras::keep);

  // Workspace tab state (workspace_tab_state.cpp). The check is pure and
  // runs before the write, which does not repeat it.
  static Status<> check_workspace_tab_state(std::string_view workspace_id, std::uint32_t version,
                                            std::string_view payload);
  Status<> write_workspace_tab_state(std::string_view workspace_id, std::uint32_t version, std::string_view payload);
  Result<std::optional<WorkspaceTabStateRecord>> load_workspace_tab_state(std::string_view workspace_id);

  // --- Write journal entries and their states (journal_store.cpp, journal_states.cpp).
  // Store failures are profile_store_unavailable; an entry (or the profile
  // of an append) that does not exist is invalid_application_metadata "This
  // write is no longer in the journal.". Every write of several statements
  // (append, forget, prune, settle) is one transaction.

  // Stores a captured write with its rows in compressed chunks of 1000,
  // applies the journal limits in the same transaction and returns the
  // stored entry. Fails (entry gone) when the limits removed it at once.
  Result<contracts::JournalEntry> journal_append(const write_journal::CapturedEntry& entry);
  // The entry, its metadata and all its row images, for reverting.
  Result<write_journal::store::LoadedEntry> journal_load(std::string_view entry_id);
  Result<contracts::JournalEntry> journal_entry(std::string_view entry_id);
  // Rows [offset, offset + limit) of the entry, limit 0 counting as 1 and
  // capped at 1000; only the chunks overlapping the window are inflated.
  Result<contracts::JournalRowsPage> journal_rows(std::string_view entry_id, std::uint64_t offset,
                                                 std::uint64_t limit);
  // Settles the pending entries of sessions not in `live_sessions`, applies
  // the limits, then reads a page newest first.
  Result<contracts::JournalPage> journal_list(
      std::string_view profile_id, std::optional<std::int64_t> before, std::optional<std::uint32_t> limit,
      const std::set<std::pair<std::string, std::string>>& live_sessions);
  // The 30-day age limit and the 256 MiB size cap.
  Status<> journal_prune();
  // Per profile with entries that keep rows, ordered by profile id.
  Result<std::vector<contracts::JournalKept>> journal_kept();
  Status<> journal_forget(std::string_view entry_id);
  // All profiles when none is given; the number of entries forgotten.
  Result<std::uint64_t> journal_forget_kept(const std::optional<std::string>& profile_id);

  // State changes and run queries (journal_states.cpp). None fails for an
  // entry, run or editor without matching rows.
  Status<> journal_set_state(std::string_view entry_id, contracts::JournalState state,
                             const std::optional<std::string>& reason);
  // Editor entries of the run from the statement index on that are
  // committed or notRevertable become pending again.
  Status<> journal_reopen_run(std::string_view profile_id, std::string_view run_id, std::uint32_t statement_index);
  Status<> journal_settle_transaction(std::string_view profile_id, std::string_view editor_id,
                                      const std::optional<std::string>& session_generation,
                                      write_journal::store::SettleOutcome outcome);
  Status<> journal_settle_orphans(std::string_view profile_id,
                                  const std::set<std::pair<std::string, std::string>>& live_sessions);
  Status<> journal_mark_savepoint_rollback(std::string_view profile_id, std::string_view editor_id);
  // The run's entries but its reverts, in statement order.
  Result<std::vector<contracts::JournalEntry>> journal_run_entries(std::string_view profile_id,
                                                                   std::string_view run_id);
  // The newest revertable entry that is not a revert, among the profile's
  // newest 500.
  Result<std::optional<contracts::JournalEntry>> journal_latest_revertable(std::string_view profile_id);

 private:
  // The journal's cached byte total, with its own mutex inside; made on
  // first use under the store lock and taken only while holding it.
  write_journal::store::JournalBytes& journal_bytes();
  std::shared_ptr<write_journal::store::JournalBytes> journal_bytes_;

 public:

  // --- Catalog snapshots (catalog_snapshots.cpp).

  // The profile's cached catalog, only while the profile still points where
  // it pointed when the catalog was saved; a snapshot of an earlier target is
  // deleted on sight and gives none, as does a missing profile.
  Result<std::optional<contracts::CatalogSnapshotRecord>> load_catalog_snapshot(std::string_view profile_id);
  // Refuses (invalid_application_metadata) a blank profile id and a payload
  // over 8 MiB or not exactly one JSON object, before taking the lock;
  // profile_not_found when the profile is gone.
  Status<> save_catalog_snapshot(const contracts::SaveCatalogSnapshotRequest& request);
  Status<> delete_catalog_snapshot(std::string_view profile_id);
  Status<> clear_catalog_snapshots();

  // --- Session recordings and workload history (recordings.cpp, workload_history.cpp).
  // A profile's recordings and workload history belong to where it pointed
  // when they were made: records of another target are deleted before a
  // save, a listing or the latest lookup, and a capture against another
  // target or major server version starts the history afresh.

  // A recording without steps is not stored. Keeps the profile's 200
  // newest; profile_not_found when the profile is gone.
  Status<> save_recording(const session_recorder::Recording& recording);
  // No recording id: the latest. None when missing or of another profile.
  Result<std::optional<session_recorder::Recording>> load_recording(std::string_view profile_id,
                                                                    const std::optional<std::string>& recording_id);
  Result<std::optional<session_recorder::Recording>> load_recording_for_plan(
      std::string_view profile_id, const std::optional<std::string>& recording_id);
  Result<std::optional<std::string>> latest_recording_id(std::string_view profile_id);
  // Newest first; the aggregates leave out the patterns the user sent.
  Result<std::vector<session_recorder::RecordingSummary>> list_recordings(std::string_view profile_id);
  // With a step ordinal renames that step (blank clears it), else the
  // recording (blank gives "Recording"); invalid_application_metadata "This
  // recording no longer exists." when nothing was renamed.
  Status<> rename_recording(std::string_view recording_id, std::optional<std::uint32_t> step_ordinal,
                            const std::optional<std::string>& name);
  Status<> delete_recording(std::string_view recording_id);
  // The profile's 500 newest editor runs with SQL text that had not ended
  // before `since` (Unix ms), oldest first.
  Result<std::vector<session_recorder::you::Run>> recorder_runs(std::string_view profile_id, std::int64_t since);

  // Stores a capture as the new baseline and, when the history continues,
  // the interval since the previous one (returned); prunes the history.
  Result<std::optional<session_recorder::WorkloadInterval>> save_workload_capture(
      std::string_view profile_id, std::optional<std::int64_t> server_version,
      const session_recorder::WorkloadCapture& capture);
  // The last `days` (0 counts as 1, at most 30) before `now` (Unix ms).
  Result<session_recorder::WorkloadHistory> workload_history(std::string_view profile_id, std::string_view engine,
                                                            std::uint32_t days, std::int64_t now);
  // None unless the stored baseline was taken against the current target.
  Result<std::optional<session_recorder::workload_store::Baseline>> workload_baseline(std::string_view profile_id);
  // Pattern keys with a non-empty stored text.
  Result<std::set<std::string>> workload_known_texts(std::string_view profile_id);

  // --- Schema history, drift rules and app groups (schema_history_records.cpp).
  // Types in core/schema_history/types.hpp. Invalid input is
  // schema_history_invalid and is refused before the lock is taken.

  // Writes one check (and, for a first or changed check, its history
  // snapshot with its blobs and links), then runs the retention pass, all in
  // one transaction. `keep_snapshot_id` survives retention; `keep_days` is
  // the age past which checks go.
  Result<schema_history::WrittenCheck> write_schema_history_check(
      const schema_history::NewHistoryCheck& check, const std::optional<schema_history::NewHistorySnapshot>& snapshot,
      const std::optional<std::string>& keep_snapshot_id, std::uint32_t keep_days);
  // The newest check that did not fail, of a schema under one target.
  Result<std::optional<schema_history::LatestCheck>> latest_schema_history_check(std::string_view profile_id,
                                                                                 std::string_view schema_name,
                                                                                 std::string_view target_fingerprint);
  // The snapshot of the newest usable check that has one, with the time of
  // the newest usable check.
  Result<std::optional<schema_history::LatestHistorySnapshot>> latest_schema_history_snapshot(
      std::string_view profile_id, std::string_view schema_name, std::string_view target_fingerprint);
  // The store's clock as history time text.
  Result<std::string> schema_history_now();

  // The first event recorded for the request's snapshot pair (recording is
  // idempotent). A "to" or "from" snapshot that is not the profile's and
  // schema's: schema_snapshot_not_found.
  Result<schema_history::HistoryEvent> record_schema_history_event(
      const schema_history::RecordSchemaHistoryEventRequest& request);
  // Events and check-in runs inside the window; the newest check and the
  // pairs still waiting for an event regardless of it.
  Result<schema_history::SchemaHistoryList> list_schema_history(const schema_history::ListSchemaHistoryRequest& request);
  // The newest check of every schema of the profile, by schema name.
  Result<std::vector<schema_history::LatestSchemaCheck>> list_latest_schema_checks(std::string_view profile_id);
  // Per profile and schema, the events that ended at or after `since`
  // (baselines left out) and their summed change counts.
  Result<std::vector<schema_history::ConnectionChangeCount>> list_schema_history_since(std::string_view since);
  // Events, checks and history snapshots of the profile (of one schema when
  // given); manual and before-apply snapshots stay.
  Status<> delete_schema_history(std::string_view profile_id, const std::optional<std::string>& schema_name);

  // Every profile's settings, in the connection tree's order.
  Result<std::vector<schema_history::SchemaHistoryProfileSettings>> list_schema_history_settings();
  Result<schema_history::SchemaHistoryProfileSettings> set_schema_history_profile(
      std::string_view profile_id, bool enabled, const std::vector<std::string>& watched);
  // Moves (or adds) the schema to the end of the watch list, starting from
  // the engine's usual schema when nothing is watched; at most 20 kept.
  Result<schema_history::SchemaHistoryProfileSettings> watch_schema(std::string_view profile_id,
                                                                    std::string_view schema_name);
  Result<schema_history::HistoryTarget> schema_history_target(std::string_view profile_id);

  // Accepts (or re-accepts, keeping the rule's id) an object's values.
  Result<schema_history::DriftRule> accept_drift(std::string_view workspace_id, std::string_view app_group,
                                                 std::string_view object_key, std::string_view values_hash);
  // Newest acceptance first.
  Result<std::vector<schema_history::DriftRule>> list_drift_rules(std::string_view workspace_id,
                                                                  std::string_view app_group);
  Status<> remove_drift_rule(std::string_view rule_id);
  // Trimmed; none or blank clears the group.
  Status<> set_profile_app_group(std::string_view profile_id, const std::optional<std::string>& app_group);
  // Moves the workspace's rules of one group to another; a rule of the new
  // group for the same object is replaced by the moved one.
  Status<> rename_drift_rules_group(std::string_view workspace_id, std::string_view old_group,
                                    std::string_view new_group);

  // --- Schema snapshots and designs (schema_snapshots.cpp, schema_designs.cpp).
  // Types in core/schema_history/snapshots.hpp and
  // core/schema_designs/designs.hpp.

  // Stores a "manual" or "beforeApply" snapshot whole; only the newest 20
  // before-apply snapshots of a schema stay.
  Result<schema_snapshots::SchemaSnapshotRecord> create_schema_snapshot(
      const schema_snapshots::CreateSchemaSnapshotRequest& request);
  Result<schema_snapshots::SchemaSnapshotRecord> load_schema_snapshot(std::string_view snapshot_id);
  // Newest first; every origin; of one schema when given.
  Result<std::vector<schema_snapshots::SchemaSnapshotSummary>> list_schema_snapshots(
      std::string_view profile_id, const std::optional<std::string>& schema_name);
  Result<schema_snapshots::SchemaSnapshotSummary> rename_schema_snapshot(std::string_view snapshot_id,
                                                                         std::string_view label);
  Status<> delete_schema_snapshot(std::string_view snapshot_id);

  Result<schema_designs::SchemaDesignRecord> create_schema_design(
      const schema_designs::CreateSchemaDesignRequest& request);
  Result<schema_designs::SchemaDesignRecord> load_schema_design(std::string_view design_id);
  // Most recently updated first, ties by name; of one profile when given.
  Result<std::vector<schema_designs::SchemaDesignSummary>> list_schema_designs(
      const std::optional<std::string>& profile_id);
  // Refused with schema_design_conflict unless the request's revision is the
  // stored one.
  Result<schema_designs::SchemaDesignSummary> save_schema_design(const schema_designs::SaveSchemaDesignRequest& request);
  Result<schema_designs::SchemaDesignRecord> mark_schema_design_applied(
      const schema_designs::MarkSchemaDesignAppliedRequest& request);
  Status<> delete_schema_design(std::string_view design_id);

  // --- Scheduled exports (scheduled_export_records.cpp).
  // Failures are the plain text "Orvane could not access saved connections."
  // or a save's own message; the scheduled-export commands wrap them.
  // Records: core/scheduled_exports/schedule.hpp; tables and row reading:
  // core/scheduled_exports/store.hpp.

  // Inserts (no id) or updates (id) a schedule and gives it back completed.
  // The draft check runs before the lock; a changed repeat or enabled flag
  // restarts the schedule from now (baseline_at).
  Result<scheduled_exports::ScheduledExport, std::string> save_scheduled_export(
      const scheduled_exports::ScheduledExportDraft& draft);
  Result<std::optional<scheduled_exports::ScheduledExport>, std::string> get_scheduled_export(std::string_view id);
  // By id first, then by name (any letter case); the key is trimmed.
  Result<std::optional<scheduled_exports::ScheduledExport>, std::string> find_scheduled_export(std::string_view key);
  // All schedules of all profiles, by name without regard to case.
  Result<std::vector<scheduled_exports::ScheduledExport>, std::string> list_scheduled_exports();
  // The runs go with it; an unknown id is not an error.
  Status<std::string> delete_scheduled_export(std::string_view id);
  // The newest 20 runs, newest first.
  Result<std::vector<scheduled_exports::ScheduledExportRun>, std::string> scheduled_export_runs(
      std::string_view schedule_id);
  // Inserts a run, or updates the outcome of the run with its id (trigger and
  // start stay); then keeps the schedule's 20 newest runs.
  Status<std::string> record_scheduled_export_run(const scheduled_exports::ScheduledExportRun& run);
  // The paths the schedule keeps; an unknown schedule or unreadable list
  // gives none.
  Result<std::vector<std::string>, std::string> scheduled_export_files(std::string_view schedule_id);
  // Keeps the first 2000 paths. Removing files from disk goes through
  // scheduled_exports::remove_exported_file, never through this list alone.
  Status<std::string> set_scheduled_export_files(std::string_view schedule_id, const std::vector<std::string>& files);
  // Moves the baseline forward only.
  Status<std::string> set_scheduled_export_baseline(std::string_view schedule_id, std::int64_t at);
  // The profile's name; none for a missing profile or any failure.
  std::optional<std::string> scheduled_export_connection_name(std::string_view profile_id);
  // Every run still "running" becomes "failed" at `finished_at` with the
  // message "Orvane closed during this run, so the file was not written.".
  // Called once per application run when the store has been opened.
  Status<std::string> close_interrupted_scheduled_export_runs(std::int64_t finished_at);

  // --- Pinned watches (pinned_watch_records.cpp).
  // Failures are CommandErrors; every failed write leaves the store as it
  // was. Records and checks: core/pinned_watches/pinned_watches.hpp.

  // Inserts (no id) or updates (id) a watch; the draft is checked before the
  // lock. profile_not_found for a missing profile, invalid_application_metadata
  // "This pinned watch no longer exists." for an id that is gone.
  Result<pinned_watches::PinnedWatch> save_pinned_watch(const pinned_watches::PinnedWatchDraft& draft);
  // All watches of all profiles, oldest first (then by id).
  Result<std::vector<pinned_watches::PinnedWatch>> list_pinned_watches();
  // The watch and its log; an unknown id is not an error.
  Status<> delete_pinned_watch(std::string_view watch_id);
  // Appends entries of one or several watches (at most 10,000 per call, all
  // checked before anything is stored); entries of a watch that no longer
  // exists are dropped. Every watch that received entries is then bounded
  // to 7 days and 10,000 entries.
  Status<> append_watch_log(const std::vector<pinned_watches::WatchLogEntry>& entries);
  // Newest first, no older than 7 days nor than `since`; `limit` 500 when
  // absent, at most 10,000.
  Result<std::vector<pinned_watches::WatchLogEntry>> read_watch_log(std::string_view watch_id,
                                                                    std::optional<std::int64_t> since,
                                                                    std::optional<std::uint32_t> limit);

  // --- Project-folder links (project_links.cpp).
  // Links a profile to a folder, replacing an earlier link. The folder must
  // be an existing directory given as an absolute path; the link keeps its
  // canonical form (repo_bridge::store::linkable_folder, checked before the
  // lock). profile_not_found for a missing profile.
  Status<> set_repo_link(std::string_view profile_id, std::string_view folder);
  // The linked folder, none when the profile has no link.
  Result<std::optional<std::string>> repo_link_root(std::string_view profile_id);
  // Removing a link that does not exist is not an error.
  Status<> clear_repo_link(std::string_view profile_id);

  // --- View-as personas (personas.cpp).
  // Records and checks: core/view_as/persona.hpp. Saves run in one
  // transaction: the profile must exist, names are unique per profile
  // (exact comparison), a profile keeps at most 50 personas.
  Result<view_as::ViewAsPersonaRecord> save_view_as_persona(const view_as::ViewAsPersonaDraft& draft);
  // Ordered by name without regard to case, then id; unknown profile: empty.
  Result<std::vector<view_as::ViewAsPersonaRecord>> list_view_as_personas(std::string_view profile_id);
  // Sets last_used_at to now; an unknown id changes nothing.
  Status<> touch_view_as_persona(std::string_view persona_id);
  // An unknown id is not an error.
  Status<> delete_view_as_persona(std::string_view persona_id);

  // --- SSH known hosts (ssh_known_hosts.cpp).
  // Every stored key in the table's own order; rows whose port is outside
  // 0-65535 or whose key text does not parse are left out (not deleted).
  Result<std::vector<KnownHostKey>> ssh_host_keys();
  // Stores the key for (host, port) exactly as given; a key of the same
  // algorithm is replaced, with created_at renewed. Port 0 fails.
  Status<> save_ssh_host_key(std::string_view host, std::uint16_t port, const ssh_tunnel::SshPublicKey& key);
  // Deletes every key of (host, port); how many rows went.
  Result<std::uint64_t> delete_ssh_host_keys(std::string_view host, std::uint16_t port);

 private:
  friend class ProfileStoreState;
  explicit ProfileStore(sqlite::Connection connection) : connection_(std::move(connection)) {}

  // Closes the store file without folding its write-ahead log into it and
  // puts an empty in-memory database in its place, so that a holder still
  // working meets no data rather than a damaged file. Called with the lock
  // held, after the integrity check failed.
  void retire_damaged_file(Guard& guard);

  HistoryWrites history_writes_;
  std::mutex mutex_;
  // Written only under mutex_; atomic so that the exit checkpoint's failed
  // try-lock path and tests can read it without the lock.
  std::atomic<bool> poisoned_{false};
  sqlite::Connection connection_;
};

// Exclusive access to the store connection; releases the lock when it goes.
class ProfileStore::Guard {
 public:
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  sqlite::Connection& connection() { return store_->connection_; }
  sqlite::Connection* operator->() { return &store_->connection_; }

 private:
  friend class ProfileStore;
  Guard(ProfileStore& store, std::unique_lock<std::mutex> lock);

  ProfileStore* store_;
  std::unique_lock<std::mutex> lock_;
  // std::uncaught_exceptions() when the lock was taken: more of them when the
  // guard is destroyed means the holder's work was cut short by an exception
  // and may have left the connection half-way (an open transaction, a
  // partial write sequence).
  int exceptions_at_entry_;
};

// database_corrupt "Orvane's encrypted local data could not be verified.".
CommandError database_corrupt();
// database_key_invalid "Orvane could not unlock its encrypted local data.".
CommandError database_key_invalid();

// "PRAGMA cipher_integrity_check" on an open store connection: sound when it
// gives no row or only rows reading "ok" (any letter case); anything else,
// or a statement that cannot run, is database_corrupt.
Status<> check_cipher_integrity(sqlite::Connection& connection);

}  // namespace orvane::profiles
