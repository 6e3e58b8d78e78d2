// The tolerant settings reader: any JSON value to a complete OrvaneSettings.
//
// Each section is a table of fields: the current key, the older top-level
// member read when the current key is absent (empty when there is none), the
// record member, and the rule that accepts or refuses a candidate. A refused
// candidate leaves the member at its default, so one bad value never costs
// the others. The candidate of a field is found in this order:
//
//   section object has the key        -> that value, usable or not
//   else the legacy member exists     -> the legacy member's value
//   else                              -> none: the default stays
//
// general.updateMode is the one field outside the tables: an unusable
// "updateMode" falls back to the legacy "checkForUpdatesAutomatically"
// (read_update_mode).
#include "contracts/settings.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "core/text/unicode.hpp"

namespace orvane::contracts::settings {
namespace {

using json::Value;

// Name texts are cut to this many characters.
constexpr std::size_t kNameTextLimit = 256;
constexpr std::size_t kShortcutTextLimit = 128;
constexpr std::size_t kUndoExcludedLimit = 500;

struct ReadContext {
  // The top-level "version" is a non-negative integer of at least 4. Only
  // connectionsSafety.highRiskConfirmation depends on it.
  bool version_at_least_4 = false;
};

// A JSON integer written without fraction or exponent, not negative, within
// 64 bits. The parser keeps those unsigned; values built in code may hold a
// signed one.
std::optional<std::uint64_t> non_negative_integer(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

std::string trimmed_prefix(std::string_view text, std::size_t limit) {
  return std::string(text::prefix_code_points(text::trim_unicode_space(text), limit));
}

// --- Rules: each returns the accepted value, or nothing for "keep the default".

struct Flag {
  std::optional<bool> operator()(const Value& candidate, const ReadContext&) const {
    if (candidate.is_boolean()) return candidate.get<bool>();
    return std::nullopt;
  }
};

template <class T>
struct Clamp {
  T low;
  T high;
  std::optional<T> operator()(const Value& candidate, const ReadContext&) const {
    auto number = non_negative_integer(candidate);
    if (!number) return std::nullopt;
    std::uint64_t clamped = std::clamp<std::uint64_t>(*number, low, high);
    return static_cast<T>(clamped);
  }
};

template <std::size_t N>
struct OneOf {
  std::array<std::uint32_t, N> values;
  std::optional<std::uint32_t> operator()(const Value& candidate, const ReadContext&) const {
    auto number = non_negative_integer(candidate);
    if (!number) return std::nullopt;
    for (std::uint32_t allowed : values) {
      if (*number == allowed) return allowed;
    }
    return std::nullopt;
  }
};
template <std::size_t N>
constexpr OneOf<N> one_of(const std::uint32_t (&values)[N]) {
  OneOf<N> rule{};
  std::copy(values, values + N, rule.values.begin());
  return rule;
}

// A string equal, byte for byte, to one of the enumeration's spellings.
template <class E>
std::optional<E> spelling_of(const Value& candidate) {
  if (!candidate.is_string()) return std::nullopt;
  const auto& text = candidate.get_ref<const std::string&>();
  for (const auto& entry : json::detail::enum_table<E>) {
    if (text == entry.text) return entry.value;
  }
  return std::nullopt;
}

template <class E>
struct Choice {
  std::optional<E> operator()(const Value& candidate, const ReadContext&) const { return spelling_of<E>(candidate); }
};

// Older windows wrote the placement in kebab-case.
struct TabPlacementChoice {
  std::optional<NewTabPlacement> operator()(const Value& candidate, const ReadContext&) const {
    if (candidate.is_string()) {
      const auto& text = candidate.get_ref<const std::string&>();
      if (text == "after-active" || text == "after-current") return NewTabPlacement::after_active;
    }
    return spelling_of<NewTabPlacement>(candidate);
  }
};

// "typeToConfirm" only counts in records of layout 4 or later; in older ones
// it meant what "typeOnProduction" means now.
struct HighRiskChoice {
  std::optional<HighRiskConfirmation> operator()(const Value& candidate, const ReadContext& context) const {
    auto value = spelling_of<HighRiskConfirmation>(candidate);
    if (value == HighRiskConfirmation::type_to_confirm && !context.version_at_least_4) {
      return HighRiskConfirmation::type_on_production;
    }
    return value;
  }
};

// The editor once kept its wrap mode as text.
struct WordWrap {
  std::optional<bool> operator()(const Value& candidate, const ReadContext&) const {
    if (candidate.is_boolean()) return candidate.get<bool>();
    if (candidate.is_string()) {
      const auto& text = candidate.get_ref<const std::string&>();
      if (text == "on" || text == "viewport") return true;
      if (text == "off") return false;
    }
    return std::nullopt;
  }
};

// Trimmed, not empty, at most `limit` characters (never more than 256).
struct NameText {
  std::size_t limit = kNameTextLimit;
  std::optional<std::string> operator()(const Value& candidate, const ReadContext&) const {
    if (!candidate.is_string()) return std::nullopt;
    std::string_view trimmed = text::trim_unicode_space(candidate.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(text::prefix_code_points(trimmed, std::min(limit, kNameTextLimit)));
  }
};

struct SingleCharacter {
  std::optional<std::string> operator()(const Value& candidate, const ReadContext&) const {
    if (!candidate.is_string()) return std::nullopt;
    std::string_view text = candidate.get_ref<const std::string&>();
    if (text == "\\t") return std::string("\t");
    if (text.empty() || text::prefix_code_points(text, 1).size() != text.size()) return std::nullopt;
    return std::string(text);
  }
};

// Any string, not trimmed, cut to `limit` characters; may end up empty.
struct Text {
  std::size_t limit;
  std::optional<std::string> operator()(const Value& candidate, const ReadContext&) const {
    if (!candidate.is_string()) return std::nullopt;
    return std::string(text::prefix_code_points(candidate.get_ref<const std::string&>(), limit));
  }
};

// Trimmed and cut to `limit` characters; a blank string gives the empty text.
struct TrimmedText {
  std::size_t limit;
  std::optional<std::string> operator()(const Value& candidate, const ReadContext&) const {
    if (!candidate.is_string()) return std::nullopt;
    return trimmed_prefix(candidate.get_ref<const std::string&>(), limit);
  }
};

// The search scope has one value; whatever was stored, it stays.
struct Fixed {
  std::optional<ExplorerSearchScope> operator()(const Value&, const ReadContext&) const { return std::nullopt; }
};

struct Shortcuts {
  std::optional<std::map<std::string, std::string>> operator()(const Value& candidate, const ReadContext&) const {
    return shortcuts_field(&candidate);
  }
};

struct ExcludedConnections {
  std::optional<std::vector<std::string>> operator()(const Value& candidate, const ReadContext&) const {
    std::vector<std::string> ids;
    if (!candidate.is_array()) return ids;
    std::set<std::string, std::less<>> taken;
    for (const Value& element : candidate) {
      if (ids.size() >= kUndoExcludedLimit) break;
      if (!element.is_string()) continue;
      std::string_view id = text::trim_unicode_space(element.get_ref<const std::string&>());
      if (id.empty() || taken.contains(id)) continue;
      taken.emplace(id);
      ids.emplace_back(id);
    }
    return ids;
  }
};

// --- Field tables.

template <class Section, class T, class Rule>
struct Field {
  std::string_view key;
  std::string_view legacy;  // top-level member read when `key` is absent; empty: none
  T Section::*target;
  Rule rule;
};

template <class Section, class T, class Rule>
constexpr Field<Section, T, Rule> field(std::string_view key, T Section::*target, Rule rule,
                                        std::string_view legacy = {}) {
  return {key, legacy, target, rule};
}

template <class Section, class Fields>
void read_section(const Value& root, std::string_view section_key, const Fields& fields, const ReadContext& context,
                  Section& section) {
  const Value* section_object = member(root, section_key);
  if (section_object != nullptr && !section_object->is_object()) section_object = nullptr;
  std::apply(
      [&](const auto&... entries) {
        (
            [&](const auto& entry) {
              const Value* candidate = section_object != nullptr ? member(*section_object, entry.key) : nullptr;
              if (candidate == nullptr && !entry.legacy.empty()) candidate = member(root, entry.legacy);
              if (candidate == nullptr) return;
              if (auto accepted = entry.rule(*candidate, context)) section.*entry.target = std::move(*accepted);
            }(entries),
            ...);
      },
      fields);
}

using G = GeneralSettings;
const auto kGeneralFields = std::make_tuple(
    field("restoreWorkspaceSession", &G::restore_workspace_session, Flag{}, "restore-layout"),
    field("autoConnectSavedProfiles", &G::auto_connect_saved_profiles, Flag{}, "reconnect-profiles"),
    field("confirmQuitWithRunningWork", &G::confirm_quit_with_running_work, Flag{}, "confirm-quit-running"),
    field("newTabPlacement", &G::new_tab_placement, TabPlacementChoice{}, "new-tab-placement"),
    // updateMode: read_update_mode.
    field("showWelcomeOnLaunch", &G::show_welcome_on_launch, Flag{}),
    field("recentlyClosedTabsLimit", &G::recently_closed_tabs_limit, Clamp<std::uint8_t>{5, 50}),
    field("notifyWhenLongRunFinishes", &G::notify_when_long_run_finishes, Flag{}),
    field("longRunThresholdSeconds", &G::long_run_threshold_seconds, Clamp<std::uint32_t>{1, 3600}),
    field("openBriefOnFirstConnect", &G::open_brief_on_first_connect, Flag{}),
    field("useSystemTitleBar", &G::use_system_title_bar, Flag{}));

using A = AppearanceSettings;
const auto kAppearanceFields = std::make_tuple(
    field("theme", &A::theme, Choice<ThemePreference>{}, "theme"),
    field("accentColor", &A::accent_color, Choice<AccentColor>{}),
    field("zoomPercent", &A::zoom_percent, Clamp<std::uint16_t>{60, 200}),
    field("textSize", &A::text_size, Choice<TextSize>{}),
    field("motion", &A::motion, Choice<MotionPreference>{}, "motion"),
    field("showEnvironmentColors", &A::show_environment_colors, Flag{}, "environment-colors"),
    field("terminalFontFamily", &A::terminal_font_family, NameText{}, "terminal-font-family"));

using E = SqlEditorSettings;
const auto kSqlEditorFields = std::make_tuple(
    field("fontFamily", &E::font_family, NameText{}, "editor-font-family"),
    field("fontSize", &E::font_size, Clamp<std::uint8_t>{9, 28}, "editor-font-size"),
    field("tabSize", &E::tab_size, Clamp<std::uint8_t>{1, 8}, "editor-tab-size"),
    field("lineNumbers", &E::line_numbers, Flag{}, "editor-line-numbers"),
    field("wordWrap", &E::word_wrap, WordWrap{}, "editor-word-wrap"),
    field("automaticSqlCompletions", &E::automatic_sql_completions, Flag{}, "editor-suggestions"),
    field("autoCloseBracketsQuotes", &E::auto_close_brackets_quotes, Flag{}, "auto-close-pairs"),
    field("keywordCase", &E::keyword_case, Choice<KeywordCase>{}),
    field("catalogChecks", &E::catalog_checks, Flag{}),
    field("newTabTemplate", &E::new_tab_template, Text{2000}),
    field("fontLigatures", &E::font_ligatures, Flag{}),
    field("lineHeightPercent", &E::line_height_percent, Clamp<std::uint16_t>{100, 220}),
    field("defaultTransactionMode", &E::default_transaction_mode, Choice<TransactionMode>{}),
    field("confirmCloseUnsavedTab", &E::confirm_close_unsaved_tab, Flag{}),
    field("highlightMatchingIdentifiers", &E::highlight_matching_identifiers, Flag{}),
    field("bracketMatching", &E::bracket_matching, Flag{}),
    field("snippets", &E::snippets, Flag{}),
    field("focusResultsAfterRun", &E::focus_results_after_run, Flag{}),
    field("resultsOnRun", &E::results_on_run, Choice<ResultsOnRun>{}),
    field("formatOnSave", &E::format_on_save, Flag{}),
    field("formatCommaStyle", &E::format_comma_style, Choice<CommaStyle>{}),
    field("keyBindings", &E::key_bindings, Choice<EditorKeyBindings>{}),
    field("runShortcut", &E::run_shortcut, Choice<RunShortcutScope>{}));

using D = DataGridSettings;
const auto kDataGridFields = std::make_tuple(
    field("rowDensity", &D::row_density, Choice<InterfaceDensity>{}, "table-density"),
    field("fontSize", &D::font_size, Clamp<std::uint8_t>{11, 18}, "table-font-size"),
    field("maxCellPreviewLength", &D::max_cell_preview_length, Clamp<std::uint32_t>{40, 500}, "cell-preview-length"),
    field("maxAutomaticColumnWidth", &D::max_automatic_column_width, Clamp<std::uint32_t>{160, 800},
          "automatic-column-width"),
    field("defaultCopyFormat", &D::default_copy_format, Choice<CopyFormat>{}, "copy-format"),
    field("includeColumnHeadersWhenCopying", &D::include_column_headers_when_copying, Flag{}, "copy-headers"),
    field("tablePreviewPageSize", &D::table_preview_page_size, one_of({25, 50, 100, 250, 500}),
          "table-preview-page-size"),
    field("nullDisplay", &D::null_display, Choice<NullDisplay>{}),
    field("temporalFormat", &D::temporal_format, Choice<TemporalFormat>{}),
    field("timeZone", &D::time_zone, Choice<DisplayTimeZone>{}),
    field("copyNullAs", &D::copy_null_as, Choice<CopyNullAs>{}),
    field("numberGrouping", &D::number_grouping, Flag{}),
    field("roundDecimals", &D::round_decimals, Flag{}),
    field("decimalPlaces", &D::decimal_places, Clamp<std::uint8_t>{0, 10}),
    field("booleanDisplay", &D::boolean_display, Choice<BooleanDisplay>{}),
    field("binaryDisplay", &D::binary_display, Choice<BinaryDisplay>{}),
    field("jsonDisplay", &D::json_display, Choice<JsonDisplay>{}),
    field("showRowNumbers", &D::show_row_numbers, Flag{}),
    field("resultBatchSize", &D::result_batch_size, one_of({250, 500, 1000, 2000, 5000})),
    field("planBandScale", &D::plan_band_scale, Choice<PlanBandScale>{}));

using X = ExportSettings;
const auto kExportFields = std::make_tuple(
    field("format", &X::format, Choice<ExportFormat>{}),
    field("delimiter", &X::delimiter, SingleCharacter{}),
    field("quote", &X::quote, SingleCharacter{}),
    field("lineEnding", &X::line_ending, Choice<ExportLineEnding>{}),
    field("nullValue", &X::null_value, TrimmedText{32}),
    field("encoding", &X::encoding, Choice<ExportEncoding>{}),
    field("rememberLastOptions", &X::remember_last_options, Flag{}));

using O = ExplorerSettings;
const auto kExplorerFields = std::make_tuple(
    field("showSystemObjects", &O::show_system_objects, Flag{}, "show-system-objects"),
    field("searchScope", &O::search_scope, Fixed{}, "explorer-search-scope"));

using K = KeyboardSettings;
const auto kKeyboardFields =
    std::make_tuple(field("customShortcuts", &K::custom_shortcuts, Shortcuts{}, "custom-shortcuts"));

using C = ConnectionsSafetySettings;
const auto kConnectionsSafetyFields = std::make_tuple(
    field("defaultConnectTimeoutSeconds", &C::default_connect_timeout_seconds, Clamp<std::uint8_t>{1, 60},
          "connection-timeout"),
    field("defaultWriteLockState", &C::default_write_lock_state, Flag{}, "default-write-lock"),
    field("highRiskConfirmation", &C::high_risk_confirmation, HighRiskChoice{}),
    field("maxResultRows", &C::max_result_rows, one_of({1000, 10000, 50000, 100000})),
    field("statementTimeoutSeconds", &C::statement_timeout_seconds, one_of({0, 30, 60, 300, 900, 3600})),
    field("ddlLockTimeoutSeconds", &C::ddl_lock_timeout_seconds, one_of({0, 1, 2, 5, 10, 30, 60})),
    field("defaultSslMode", &C::default_ssl_mode, Choice<SslMode>{}),
    // Servers such as PostgreSQL keep at most 63 bytes of it; 63 characters
    // is the record's own bound.
    field("applicationName", &C::application_name, NameText{63}),
    field("autoReconnect", &C::auto_reconnect, Flag{}),
    field("idleDisconnectMinutes", &C::idle_disconnect_minutes, one_of({0, 15, 30, 60, 240})),
    field("relockAfterMinutes", &C::relock_after_minutes, one_of({0, 5, 15, 30, 60})),
    field("timeoutMultiplier", &C::timeout_multiplier, one_of({1, 2, 4})));

using T = TerminalSettings;
const auto kTerminalFields = std::make_tuple(
    field("fontSize", &T::font_size, Clamp<std::uint8_t>{8, 24}),
    field("cursorStyle", &T::cursor_style, Choice<TerminalCursorStyle>{}),
    field("cursorBlink", &T::cursor_blink, Flag{}),
    field("scrollback", &T::scrollback, one_of({1000, 10000, 50000})),
    field("shell", &T::shell, NameText{}),
    field("startDirectory", &T::start_directory, TrimmedText{1024}),
    field("shellArguments", &T::shell_arguments, TrimmedText{1024}),
    field("copyOnSelect", &T::copy_on_select, Flag{}));

using P = PrivacySettings;
const auto kPrivacyFields = std::make_tuple(
    field("queryHistory", &P::query_history, Flag{}),
    field("queryHistoryRetentionDays", &P::query_history_retention_days, one_of({0, 7, 30, 90})),
    field("keepUnsuccessfulRuns", &P::keep_unsuccessful_runs, Flag{}),
    field("keepRowsForUndo", &P::keep_rows_for_undo, Flag{}),
    field("undoRowsPerWrite", &P::undo_rows_per_write, one_of({1000, 10000, 50000, 200000})),
    field("undoExcludedConnections", &P::undo_excluded_connections, ExcludedConnections{}));

using H = SchemaHistorySettings;
const auto kSchemaHistoryFields = std::make_tuple(field("enabled", &H::enabled, Flag{}),
                                                  field("keepCheckinsDays", &H::keep_checkins_days,
                                                        one_of({30, 90, 365})));

// Starts from the default; the legacy boolean "checkForUpdatesAutomatically"
// turns updates off when false; a usable "updateMode" wins over both.
UpdateMode read_update_mode(const Value& root) {
  UpdateMode mode = UpdateMode::automatic;
  const Value* general = member(root, "general");
  if (general == nullptr || !general->is_object()) return mode;
  if (const Value* legacy = member(*general, "checkForUpdatesAutomatically"); legacy && legacy->is_boolean()) {
    mode = legacy->get<bool>() ? UpdateMode::automatic : UpdateMode::off;
  }
  if (const Value* current = member(*general, "updateMode")) {
    if (auto spelled = spelling_of<UpdateMode>(*current)) mode = *spelled;
  }
  return mode;
}

// The current keys of each section.
struct ReadKeys {
  std::vector<std::pair<std::string_view, std::set<std::string_view>>> sections;
};

template <class Fields>
void collect_keys(ReadKeys& keys, std::string_view section_key, const Fields& fields) {
  std::set<std::string_view> section;
  std::apply(
      [&](const auto&... entries) {
        (
            [&](const auto& entry) { section.insert(entry.key); }(entries),
            ...);
      },
      fields);
  keys.sections.emplace_back(section_key, std::move(section));
}

const ReadKeys& read_keys() {
  static const ReadKeys keys = [] {
    ReadKeys collected;
    collect_keys(collected, "general", kGeneralFields);
    collected.sections.back().second.insert("updateMode");
    collect_keys(collected, "appearance", kAppearanceFields);
    collect_keys(collected, "sqlEditor", kSqlEditorFields);
    collect_keys(collected, "dataGrid", kDataGridFields);
    collect_keys(collected, "exports", kExportFields);
    collect_keys(collected, "explorer", kExplorerFields);
    collect_keys(collected, "keyboard", kKeyboardFields);
    collect_keys(collected, "connectionsSafety", kConnectionsSafetyFields);
    collect_keys(collected, "terminal", kTerminalFields);
    collect_keys(collected, "privacy", kPrivacyFields);
    collect_keys(collected, "schemaHistory", kSchemaHistoryFields);
    return collected;
  }();
  return keys;
}

const std::set<std::string_view>* section_keys(std::string_view section_key) {
  for (const auto& [key, members] : read_keys().sections) {
    if (key == section_key) return &members;
  }
  return nullptr;
}

}  // namespace

Value unread_members(const Value& document) {
  Value unread = Value::object();
  if (!document.is_object()) return unread;
  for (auto entry = document.begin(); entry != document.end(); ++entry) {
    const std::string& key = entry.key();
    if (key == "version") continue;
    const std::set<std::string_view>* known = section_keys(key);
    if (known == nullptr) {
      unread[key] = entry.value();
      continue;
    }
    // A section that is not an object has nothing to keep: the record's
    // own section takes its place.
    if (!entry.value().is_object()) continue;
    Value section_extras = Value::object();
    for (auto member = entry.value().begin(); member != entry.value().end(); ++member) {
      if (!known->contains(member.key())) section_extras[member.key()] = member.value();
    }
    if (!section_extras.empty()) unread[key] = std::move(section_extras);
  }
  return unread;
}

std::string write_keeping(const OrvaneSettings& settings, const Value& unread) {
  if (!unread.is_object() || unread.empty()) return json::write(settings);
  Value document = json::to_value(settings);
  for (auto entry = unread.begin(); entry != unread.end(); ++entry) {
    Value* section = nullptr;
    if (section_keys(entry.key()) != nullptr) {
      auto found = document.find(entry.key());
      if (found != document.end() && found->is_object()) section = &*found;
    }
    if (section == nullptr) {
      // Never replaces a member of the record.
      if (!document.contains(entry.key())) document[entry.key()] = entry.value();
      continue;
    }
    if (!entry.value().is_object()) continue;
    for (auto member = entry.value().begin(); member != entry.value().end(); ++member) {
      if (!section->contains(member.key())) (*section)[member.key()] = member.value();
    }
  }
  return document.dump();
}

std::string string_field(const Value* candidate, const std::string& fallback) {
  if (candidate == nullptr) return fallback;
  return NameText{}(*candidate, ReadContext{}).value_or(fallback);
}

std::string short_text_field(const Value* candidate, const std::string& fallback) {
  if (candidate == nullptr) return fallback;
  return SingleCharacter{}(*candidate, ReadContext{}).value_or(fallback);
}

std::map<std::string, std::string> shortcuts_field(const Value* candidate) {
  std::map<std::string, std::string> shortcuts;
  if (candidate == nullptr || !candidate->is_object()) return shortcuts;
  // Members in ascending byte order of their keys, so that when two keys trim
  // to the same text the one sorting later wins, whatever the input order.
  std::vector<std::pair<std::string_view, const Value*>> members;
  members.reserve(candidate->size());
  for (auto entry = candidate->begin(); entry != candidate->end(); ++entry) {
    members.emplace_back(entry.key(), &entry.value());
  }
  std::sort(members.begin(), members.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [key, value] : members) {
    if (!value->is_string()) continue;
    std::string_view action = text::trim_unicode_space(key);
    std::string_view shortcut = text::trim_unicode_space(value->get_ref<const std::string&>());
    if (action.empty() || shortcut.empty()) continue;
    shortcuts.insert_or_assign(std::string(text::prefix_code_points(action, kShortcutTextLimit)),
                               std::string(text::prefix_code_points(shortcut, kShortcutTextLimit)));
  }
  return shortcuts;
}

OrvaneSettings OrvaneSettings::from_value(const Value& value) {
  OrvaneSettings settings = defaults();
  if (!value.is_object()) return settings;

  ReadContext context;
  if (const Value* version = member(value, "version")) {
    auto number = non_negative_integer(*version);
    context.version_at_least_4 = number && *number >= 4;
  }

  read_section(value, "general", kGeneralFields, context, settings.general);
  settings.general.update_mode = read_update_mode(value);
  read_section(value, "appearance", kAppearanceFields, context, settings.appearance);
  read_section(value, "sqlEditor", kSqlEditorFields, context, settings.sql_editor);
  read_section(value, "dataGrid", kDataGridFields, context, settings.data_grid);
  read_section(value, "exports", kExportFields, context, settings.exports);
  read_section(value, "explorer", kExplorerFields, context, settings.explorer);
  read_section(value, "keyboard", kKeyboardFields, context, settings.keyboard);
  read_section(value, "connectionsSafety", kConnectionsSafetyFields, context, settings.connections_safety);
  read_section(value, "terminal", kTerminalFields, context, settings.terminal);
  read_section(value, "privacy", kPrivacyFields, context, settings.privacy);
  read_section(value, "schemaHistory", kSchemaHistoryFields, context, settings.schema_history);

  settings.version = kSettingsVersion;
  return settings;
}

}  // namespace orvane::contracts::settings
