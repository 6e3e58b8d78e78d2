// OrvaneSettings: the one record of every application preference. It lives as
// a single JSON document: stored in the local store's application_settings
// row, sent to the window by the settings commands and received back from it.
//
// Every record the system holds comes from the defaults below or from the
// tolerant reader (OrvaneSettings::from_value), and both give a complete
// record within the bounds noted per field, so a consumer never checks a
// range itself. Writing goes through the JSON record codec: camelCase keys in
// declared order, every key always present, compact text
// (json::write(settings)).
//
// The back end itself reads only a few values: general.autoConnectSavedProfiles
// (start-up auto-connect), general.useSystemTitleBar (window chrome), four
// connectionsSafety values (connection_settings::apply), the privacy section
// (query history, write journal undo) and schemaHistory. The rest belongs to
// the window and is only kept and passed through.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::contracts::settings {

// The layout version every record built by this system carries.
inline constexpr std::uint32_t kSettingsVersion = 4;

// ---------------------------------------------------------------------------
// Enumerations, declared in their spelling order (the first is the value 0).

enum class ThemePreference { light, dark, system };
ORVANE_ENUM(ThemePreference, (light, "light"), (dark, "dark"), (system, "system"))

enum class AccentColor { indigo, blue, teal, green, orange, rose, graphite };
ORVANE_ENUM(AccentColor, (indigo, "indigo"), (blue, "blue"), (teal, "teal"), (green, "green"), (orange, "orange"),
            (rose, "rose"), (graphite, "graphite"))

enum class TextSize { default_, compact };
ORVANE_ENUM(TextSize, (default_, "default"), (compact, "compact"))

enum class MotionPreference { system, full, reduced };
ORVANE_ENUM(MotionPreference, (system, "system"), (full, "full"), (reduced, "reduced"))

enum class NewTabPlacement { after_active, end };
ORVANE_ENUM(NewTabPlacement, (after_active, "afterActive"), (end, "end"))

enum class UpdateMode { automatic, notify, off };
ORVANE_ENUM(UpdateMode, (automatic, "automatic"), (notify, "notify"), (off, "off"))

enum class KeywordCase { upper, lower };
ORVANE_ENUM(KeywordCase, (upper, "upper"), (lower, "lower"))

enum class TransactionMode { auto_commit, manual };
ORVANE_ENUM(TransactionMode, (auto_commit, "autoCommit"), (manual, "manual"))

enum class ResultsOnRun { replace, keep };
ORVANE_ENUM(ResultsOnRun, (replace, "replace"), (keep, "keep"))

enum class CommaStyle { trailing, leading };
ORVANE_ENUM(CommaStyle, (trailing, "trailing"), (leading, "leading"))

enum class EditorKeyBindings { standard, vim };
ORVANE_ENUM(EditorKeyBindings, (standard, "standard"), (vim, "vim"))

enum class RunShortcutScope { statement, script };
ORVANE_ENUM(RunShortcutScope, (statement, "statement"), (script, "script"))

enum class InterfaceDensity { compact, balanced, comfortable };
ORVANE_ENUM(InterfaceDensity, (compact, "compact"), (balanced, "balanced"), (comfortable, "comfortable"))

enum class CopyFormat { tsv, csv, json, sql };
ORVANE_ENUM(CopyFormat, (tsv, "tsv"), (csv, "csv"), (json, "json"), (sql, "sql"))

enum class NullDisplay { lower, upper, symbol, blank };
ORVANE_ENUM(NullDisplay, (lower, "lower"), (upper, "upper"), (symbol, "symbol"), (blank, "blank"))

enum class TemporalFormat { localized, iso };
ORVANE_ENUM(TemporalFormat, (localized, "localized"), (iso, "iso"))

enum class DisplayTimeZone { local, utc };
ORVANE_ENUM(DisplayTimeZone, (local, "local"), (utc, "utc"))

enum class CopyNullAs { null, empty };
ORVANE_ENUM(CopyNullAs, (null, "null"), (empty, "empty"))

enum class BooleanDisplay { word, number, symbol };
ORVANE_ENUM(BooleanDisplay, (word, "word"), (number, "number"), (symbol, "symbol"))

enum class BinaryDisplay { hex, base64 };
ORVANE_ENUM(BinaryDisplay, (hex, "hex"), (base64, "base64"))

enum class JsonDisplay { compact, pretty };
ORVANE_ENUM(JsonDisplay, (compact, "compact"), (pretty, "pretty"))

enum class PlanBandScale { fixed, query };
ORVANE_ENUM(PlanBandScale, (fixed, "fixed"), (query, "query"))

// Same spellings as CopyFormat, another declaration order.
enum class ExportFormat { csv, tsv, json, sql };
ORVANE_ENUM(ExportFormat, (csv, "csv"), (tsv, "tsv"), (json, "json"), (sql, "sql"))

enum class ExportLineEnding { lf, crlf };
ORVANE_ENUM(ExportLineEnding, (lf, "lf"), (crlf, "crlf"))

enum class ExportEncoding { utf8, utf16 };
ORVANE_ENUM(ExportEncoding, (utf8, "utf8"), (utf16, "utf16"))

enum class ExplorerSearchScope { current_connection };
ORVANE_ENUM(ExplorerSearchScope, (current_connection, "currentConnection"))

enum class HighRiskConfirmation { type_on_production, type_to_confirm, click, off };
ORVANE_ENUM(HighRiskConfirmation, (type_on_production, "typeOnProduction"), (type_to_confirm, "typeToConfirm"),
            (click, "click"), (off, "off"))

// The TLS mode preset for new profiles (a settings value, not the profile's
// own connection option).
enum class SslMode { disable, prefer, require, verify_full };
ORVANE_ENUM(SslMode, (disable, "disable"), (prefer, "prefer"), (require, "require"), (verify_full, "verify-full"))

enum class TerminalCursorStyle { bar, block, underline };
ORVANE_ENUM(TerminalCursorStyle, (bar, "bar"), (block, "block"), (underline, "underline"))

// ---------------------------------------------------------------------------
// Sections. Member initialisers are the defaults; the comments give the bounds
// the reader enforces ("clamp a-b", "one of ...", "name text": trimmed, not
// empty, at most 256 characters).

struct GeneralSettings {
  bool restore_workspace_session = true;
  bool auto_connect_saved_profiles = true;
  bool confirm_quit_with_running_work = true;
  NewTabPlacement new_tab_placement = NewTabPlacement::after_active;
  UpdateMode update_mode = UpdateMode::automatic;
  bool show_welcome_on_launch = true;
  std::uint8_t recently_closed_tabs_limit = 10;  // clamp 5-50
  bool notify_when_long_run_finishes = true;
  std::uint32_t long_run_threshold_seconds = 10;  // clamp 1-3600
  bool open_brief_on_first_connect = true;
  // Mirrored into the "system-title-bar" marker file by the window chrome.
  bool use_system_title_bar = false;

  friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;
};
ORVANE_RECORD(GeneralSettings, restore_workspace_session, auto_connect_saved_profiles,
              confirm_quit_with_running_work, new_tab_placement, update_mode, show_welcome_on_launch,
              recently_closed_tabs_limit, notify_when_long_run_finishes, long_run_threshold_seconds,
              open_brief_on_first_connect, use_system_title_bar)

inline constexpr const char* kDefaultTerminalFontFamily =
    "'JetBrainsMono Nerd Font', 'MesloLGS NF', ui-monospace, SFMono-Regular, Menlo, monospace";

struct AppearanceSettings {
  ThemePreference theme = ThemePreference::system;
  AccentColor accent_color = AccentColor::blue;
  std::uint16_t zoom_percent = 120;  // clamp 60-200
  TextSize text_size = TextSize::default_;
  MotionPreference motion = MotionPreference::system;
  bool show_environment_colors = true;
  std::string terminal_font_family = kDefaultTerminalFontFamily;  // name text

  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};
ORVANE_RECORD(AppearanceSettings, theme, accent_color, zoom_percent, text_size, motion, show_environment_colors,
              terminal_font_family)

struct SqlEditorSettings {
  std::string font_family = "SFMono-Regular, Consolas, monospace";  // name text
  std::uint8_t font_size = 13;                                      // clamp 9-28
  std::uint8_t tab_size = 2;                                        // clamp 1-8
  bool line_numbers = true;
  bool word_wrap = true;
  bool automatic_sql_completions = true;
  bool auto_close_brackets_quotes = true;
  KeywordCase keyword_case = KeywordCase::upper;
  bool catalog_checks = true;
  // At most 2000 characters, kept as given (may be empty).
  std::string new_tab_template = "SELECT *\nFROM ";
  bool font_ligatures = true;
  std::uint16_t line_height_percent = 140;  // clamp 100-220
  TransactionMode default_transaction_mode = TransactionMode::auto_commit;
  bool confirm_close_unsaved_tab = true;
  bool highlight_matching_identifiers = true;
  bool bracket_matching = true;
  bool snippets = true;
  bool focus_results_after_run = false;
  ResultsOnRun results_on_run = ResultsOnRun::replace;
  bool format_on_save = false;
  CommaStyle format_comma_style = CommaStyle::trailing;
  EditorKeyBindings key_bindings = EditorKeyBindings::standard;
  RunShortcutScope run_shortcut = RunShortcutScope::statement;

  static SqlEditorSettings defaults() { return {}; }
  friend bool operator==(const SqlEditorSettings&, const SqlEditorSettings&) = default;
};
ORVANE_RECORD(SqlEditorSettings, font_family, font_size, tab_size, line_numbers, word_wrap,
              automatic_sql_completions, auto_close_brackets_quotes, keyword_case, catalog_checks,
              new_tab_template, font_ligatures, line_height_percent, default_transaction_mode,
              confirm_close_unsaved_tab, highlight_matching_identifiers, bracket_matching, snippets,
              focus_results_after_run, results_on_run, format_on_save, format_comma_style, key_bindings,
              run_shortcut)

struct DataGridSettings {
  InterfaceDensity row_density = InterfaceDensity::balanced;
  std::uint8_t font_size = 12;                      // clamp 11-18
  std::uint32_t max_cell_preview_length = 120;      // clamp 40-500
  std::uint32_t max_automatic_column_width = 420;   // clamp 160-800
  CopyFormat default_copy_format = CopyFormat::tsv;
  bool include_column_headers_when_copying = true;
  std::uint32_t table_preview_page_size = 100;  // one of 25, 50, 100, 250, 500
  NullDisplay null_display = NullDisplay::lower;
  TemporalFormat temporal_format = TemporalFormat::localized;
  DisplayTimeZone time_zone = DisplayTimeZone::local;
  CopyNullAs copy_null_as = CopyNullAs::null;
  bool number_grouping = false;
  bool round_decimals = false;
  std::uint8_t decimal_places = 2;  // clamp 0-10
  BooleanDisplay boolean_display = BooleanDisplay::word;
  BinaryDisplay binary_display = BinaryDisplay::hex;
  JsonDisplay json_display = JsonDisplay::compact;
  bool show_row_numbers = true;
  std::uint32_t result_batch_size = 1000;  // one of 250, 500, 1000, 2000, 5000
  PlanBandScale plan_band_scale = PlanBandScale::fixed;

  friend bool operator==(const DataGridSettings&, const DataGridSettings&) = default;
};
ORVANE_RECORD(DataGridSettings, row_density, font_size, max_cell_preview_length, max_automatic_column_width,
              default_copy_format, include_column_headers_when_copying, table_preview_page_size, null_display,
              temporal_format, time_zone, copy_null_as, number_grouping, round_decimals, decimal_places,
              boolean_display, binary_display, json_display, show_row_numbers, result_batch_size,
              plan_band_scale)

struct ExportSettings {
  ExportFormat format = ExportFormat::csv;
  std::string delimiter = ",";  // exactly one character
  std::string quote = "\"";     // exactly one character
  ExportLineEnding line_ending = ExportLineEnding::lf;
  std::string null_value = "NULL";  // trimmed, at most 32 characters, may be empty
  ExportEncoding encoding = ExportEncoding::utf8;
  bool remember_last_options = true;

  static ExportSettings defaults() { return {}; }
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};
ORVANE_RECORD(ExportSettings, format, delimiter, quote, line_ending, null_value, encoding, remember_last_options)

struct ExplorerSettings {
  bool show_system_objects = false;
  // Has a single value; the reader never changes it.
  ExplorerSearchScope search_scope = ExplorerSearchScope::current_connection;

  friend bool operator==(const ExplorerSettings&, const ExplorerSettings&) = default;
};
ORVANE_RECORD(ExplorerSettings, show_system_objects, search_scope)

struct KeyboardSettings {
  // Action name -> shortcut text, both trimmed, not empty, at most 128
  // characters; ordered by key bytes.
  std::map<std::string, std::string> custom_shortcuts;

  friend bool operator==(const KeyboardSettings&, const KeyboardSettings&) = default;
};
ORVANE_RECORD(KeyboardSettings, custom_shortcuts)

struct ConnectionsSafetySettings {
  std::uint8_t default_connect_timeout_seconds = 10;  // clamp 1-60
  // Initial state of a new connection's write lock (true: locked).
  bool default_write_lock_state = true;
  HighRiskConfirmation high_risk_confirmation = HighRiskConfirmation::type_on_production;
  std::uint32_t max_result_rows = 10000;         // one of 1000, 10000, 50000, 100000
  std::uint32_t statement_timeout_seconds = 0;   // one of 0, 30, 60, 300, 900, 3600 (0: none)
  std::uint32_t ddl_lock_timeout_seconds = 5;    // one of 0, 1, 2, 5, 10, 30, 60
  SslMode default_ssl_mode = SslMode::prefer;
  std::string application_name = "Orvane";  // name text, at most 63 characters
  bool auto_reconnect = false;
  std::uint32_t idle_disconnect_minutes = 0;  // one of 0, 15, 30, 60, 240 (0: never)
  std::uint32_t relock_after_minutes = 0;     // one of 0, 5, 15, 30, 60 (0: never)
  std::uint32_t timeout_multiplier = 1;       // one of 1, 2, 4

  friend bool operator==(const ConnectionsSafetySettings&, const ConnectionsSafetySettings&) = default;
};
ORVANE_RECORD(ConnectionsSafetySettings, default_connect_timeout_seconds, default_write_lock_state,
              high_risk_confirmation, max_result_rows, statement_timeout_seconds, ddl_lock_timeout_seconds,
              default_ssl_mode, application_name, auto_reconnect, idle_disconnect_minutes, relock_after_minutes,
              timeout_multiplier)

struct TerminalSettings {
  std::uint8_t font_size = 10;  // clamp 8-24
  TerminalCursorStyle cursor_style = TerminalCursorStyle::bar;
  bool cursor_blink = true;
  std::uint32_t scrollback = 10000;  // one of 1000, 10000, 50000
  std::string shell;                 // name text, or empty: not set
  std::string start_directory;       // trimmed, at most 1024 characters
  std::string shell_arguments;       // trimmed, at most 1024 characters
  bool copy_on_select = false;

  friend bool operator==(const TerminalSettings&, const TerminalSettings&) = default;
};
ORVANE_RECORD(TerminalSettings, font_size, cursor_style, cursor_blink, scrollback, shell, start_directory,
              shell_arguments, copy_on_select)

struct PrivacySettings {
  bool query_history = true;
  std::uint32_t query_history_retention_days = 30;  // one of 0, 7, 30, 90
  bool keep_unsuccessful_runs = true;
  bool keep_rows_for_undo = true;
  std::uint32_t undo_rows_per_write = 50000;  // one of 1000, 10000, 50000, 200000
  // Saved-profile ids whose writes keep no undo rows: at most 500, trimmed,
  // not empty, no two equal.
  std::vector<std::string> undo_excluded_connections;

  friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;
};
ORVANE_RECORD(PrivacySettings, query_history, query_history_retention_days, keep_unsuccessful_runs,
              keep_rows_for_undo, undo_rows_per_write, undo_excluded_connections)

struct SchemaHistorySettings {
  bool enabled = true;
  std::uint32_t keep_checkins_days = 90;  // one of 30, 90, 365

  friend bool operator==(const SchemaHistorySettings&, const SchemaHistorySettings&) = default;
};
ORVANE_RECORD(SchemaHistorySettings, enabled, keep_checkins_days)

struct OrvaneSettings {
  // Layout version of the record; also written to application_settings.version.
  std::uint32_t version = kSettingsVersion;
  GeneralSettings general;
  AppearanceSettings appearance;
  SqlEditorSettings sql_editor = SqlEditorSettings::defaults();
  DataGridSettings data_grid;
  ExportSettings exports = ExportSettings::defaults();
  ExplorerSettings explorer;
  KeyboardSettings keyboard;
  ConnectionsSafetySettings connections_safety;
  TerminalSettings terminal;
  PrivacySettings privacy;
  SchemaHistorySettings schema_history;

  // The record with every default (`default` is taken by the language).
  static OrvaneSettings defaults() { return {}; }
  // The tolerant reader: any JSON value gives a complete, valid record with
  // version 4. Missing, mistyped, out-of-range or unknown members fall back
  // to their defaults key by key; older kebab-case top-level members are read
  // where the current key is absent. Never fails.
  static OrvaneSettings from_value(const json::Value& value);

  friend bool operator==(const OrvaneSettings&, const OrvaneSettings&) = default;
};
ORVANE_RECORD(OrvaneSettings, version, general, appearance, sql_editor, data_grid, exports, explorer, keyboard,
              connections_safety, terminal, privacy, schema_history)

// The members of a stored settings document that a written record does not
// hold: top-level members other than "version" and the sections, and, per
// section object, members other than its current keys, as an object of the
// same shape ({"newSection": ..., "general": {"newKey": ...}}). Settings of
// other versions of Orvane live there: a later version's new keys, and the
// legacy members an earlier version reads (once the record is written, its
// current keys always win over them, so keeping them changes nothing here).
// A save writes them back with write_keeping so that they are never lost.
json::Value unread_members(const json::Value& document);
// The record's compact JSON text with `unread` (from unread_members) added
// after the record's own members: top-level members after the last section,
// section members after the section's own keys. A member never replaces one
// of the record's. With nothing unread, exactly json::write(settings).
std::string write_keeping(const OrvaneSettings& settings, const json::Value& unread);

// The reader's text rules, also used on their own by callers that read a
// single value the same way. `candidate` is null when the member is absent.
//
// Name text: a string, trimmed; when anything is left, its first 256
// characters; otherwise `fallback`.
std::string string_field(const json::Value* candidate, const std::string& fallback);
// Exactly one character, not trimmed; the two characters "\t" (backslash,
// t) stand for a tab. Otherwise `fallback`.
std::string short_text_field(const json::Value* candidate, const std::string& fallback);
// The shortcut map of keyboard.customShortcuts: a non-object gives an empty
// map; each member is kept or skipped on its own.
std::map<std::string, std::string> shortcuts_field(const json::Value* candidate);

}  // namespace orvane::contracts::settings
