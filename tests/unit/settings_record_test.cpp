// The settings record and its tolerant reader: the exact text of the default
// record (keys, order, escapes, compactness), round trips through the reader,
// and a table of reader cases, each compared against the whole expected
// record so that a rule that touches a neighbouring key is caught too.
#include "contracts/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts::settings {
namespace {

using json::Value;

// Written out by hand from the record's tables: a renamed or reordered key,
// a wrong default or a wrong spelling changes this text.
constexpr const char* kDefaultText =
    R"({"version":4,)"
    R"("general":{"restoreWorkspaceSession":true,"autoConnectSavedProfiles":true,"confirmQuitWithRunningWork":true,)"
    R"("newTabPlacement":"afterActive","updateMode":"automatic","showWelcomeOnLaunch":true,)"
    R"("recentlyClosedTabsLimit":10,"notifyWhenLongRunFinishes":true,"longRunThresholdSeconds":10,)"
    R"("openBriefOnFirstConnect":true,"useSystemTitleBar":false},)"
    R"("appearance":{"theme":"system","accentColor":"blue","zoomPercent":120,"textSize":"default",)"
    R"("motion":"system","showEnvironmentColors":true,)"
    R"("terminalFontFamily":"'JetBrainsMono Nerd Font', 'MesloLGS NF', ui-monospace, SFMono-Regular, Menlo, monospace"},)"
    R"("sqlEditor":{"fontFamily":"SFMono-Regular, Consolas, monospace","fontSize":13,"tabSize":2,"lineNumbers":true,)"
    R"("wordWrap":true,"automaticSqlCompletions":true,"autoCloseBracketsQuotes":true,"keywordCase":"upper",)"
    R"("catalogChecks":true,"newTabTemplate":"SELECT *\nFROM ","fontLigatures":true,"lineHeightPercent":140,)"
    R"("defaultTransactionMode":"autoCommit","confirmCloseUnsavedTab":true,"highlightMatchingIdentifiers":true,)"
    R"("bracketMatching":true,"snippets":true,"focusResultsAfterRun":false,"resultsOnRun":"replace",)"
    R"("formatOnSave":false,"formatCommaStyle":"trailing","keyBindings":"standard","runShortcut":"statement"},)"
    R"("dataGrid":{"rowDensity":"balanced","fontSize":12,"maxCellPreviewLength":120,"maxAutomaticColumnWidth":420,)"
    R"("defaultCopyFormat":"tsv","includeColumnHeadersWhenCopying":true,"tablePreviewPageSize":100,)"
    R"("nullDisplay":"lower","temporalFormat":"localized","timeZone":"local","copyNullAs":"null",)"
    R"("numberGrouping":false,"roundDecimals":false,"decimalPlaces":2,"booleanDisplay":"word",)"
    R"("binaryDisplay":"hex","jsonDisplay":"compact","showRowNumbers":true,"resultBatchSize":1000,)"
    R"("planBandScale":"fixed"},)"
    R"("exports":{"format":"csv","delimiter":",","quote":"\"","lineEnding":"lf","nullValue":"NULL",)"
    R"("encoding":"utf8","rememberLastOptions":true},)"
    R"("explorer":{"showSystemObjects":false,"searchScope":"currentConnection"},)"
    R"("keyboard":{"customShortcuts":{}},)"
    R"("connectionsSafety":{"defaultConnectTimeoutSeconds":10,"defaultWriteLockState":true,)"
    R"("highRiskConfirmation":"typeOnProduction","maxResultRows":10000,"statementTimeoutSeconds":0,)"
    R"("ddlLockTimeoutSeconds":5,"defaultSslMode":"prefer","applicationName":"Orvane","autoReconnect":false,)"
    R"("idleDisconnectMinutes":0,"relockAfterMinutes":0,"timeoutMultiplier":1},)"
    R"("terminal":{"fontSize":10,"cursorStyle":"bar","cursorBlink":true,"scrollback":10000,"shell":"",)"
    R"("startDirectory":"","shellArguments":"","copyOnSelect":false},)"
    R"("privacy":{"queryHistory":true,"queryHistoryRetentionDays":30,"keepUnsuccessfulRuns":true,)"
    R"("keepRowsForUndo":true,"undoRowsPerWrite":50000,"undoExcludedConnections":[]},)"
    R"("schemaHistory":{"enabled":true,"keepCheckinsDays":90}})";

OrvaneSettings read(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return OrvaneSettings::from_value(parsed.ok() ? *parsed : Value());
}

// Every field away from its default, each to a value the reader accepts.
OrvaneSettings everything_changed() {
  OrvaneSettings s;
  s.general = {false, false, false, NewTabPlacement::end, UpdateMode::notify, false, 50, false, 3600, false, true};
  s.appearance = {ThemePreference::dark, AccentColor::graphite, 200, TextSize::compact, MotionPreference::reduced,
                  false, "Fira Code"};
  auto& e = s.sql_editor;
  e.font_family = "Iosevka";
  e.font_size = 28;
  e.tab_size = 8;
  e.line_numbers = e.word_wrap = e.automatic_sql_completions = e.auto_close_brackets_quotes = false;
  e.keyword_case = KeywordCase::lower;
  e.catalog_checks = e.font_ligatures = false;
  e.new_tab_template = "";
  e.line_height_percent = 100;
  e.default_transaction_mode = TransactionMode::manual;
  e.confirm_close_unsaved_tab = e.highlight_matching_identifiers = e.bracket_matching = e.snippets = false;
  e.focus_results_after_run = e.format_on_save = true;
  e.results_on_run = ResultsOnRun::keep;
  e.format_comma_style = CommaStyle::leading;
  e.key_bindings = EditorKeyBindings::vim;
  e.run_shortcut = RunShortcutScope::script;
  s.data_grid = {InterfaceDensity::comfortable, 18, 40, 800, CopyFormat::sql, false, 500, NullDisplay::blank,
                 TemporalFormat::iso, DisplayTimeZone::utc, CopyNullAs::empty, true, true, 0,
                 BooleanDisplay::symbol, BinaryDisplay::base64, JsonDisplay::pretty, false, 5000,
                 PlanBandScale::query};
  s.exports = {ExportFormat::json, "\t", "'", ExportLineEnding::crlf, "", ExportEncoding::utf16, false};
  s.explorer.show_system_objects = true;
  s.keyboard.custom_shortcuts = {{"run", "Ctrl+Enter"}, {"format", "Shift+Alt+F"}};
  s.connections_safety = {60, false, HighRiskConfirmation::type_to_confirm, 100000, 3600, 60,
                          SslMode::verify_full, "Reports", true, 240, 60, 4};
  s.terminal = {24, TerminalCursorStyle::underline, false, 50000, "/bin/zsh", "/srv", "-l", true};
  s.privacy = {false, 0, false, false, 200000, {"p-1", "p-2"}};
  s.schema_history = {false, 365};
  return s;
}

TEST(SettingsRecord, default_record_writes_every_key_in_order_compactly) {
  EXPECT_EQ(json::write(OrvaneSettings::defaults()), kDefaultText);
  EXPECT_EQ(OrvaneSettings::defaults().version, 4u);
  EXPECT_EQ(SqlEditorSettings::defaults(), OrvaneSettings::defaults().sql_editor);
  EXPECT_EQ(ExportSettings::defaults(), OrvaneSettings::defaults().exports);
  EXPECT_EQ(std::string(kDefaultTerminalFontFamily).size(), 88u);
  EXPECT_EQ(OrvaneSettings::defaults().sql_editor.new_tab_template.size(), 14u);
}

TEST(SettingsRecord, writes_shortcuts_in_key_order_and_lists_in_order) {
  OrvaneSettings settings;
  settings.keyboard.custom_shortcuts = {{"b", "B"}, {"a", "A"}};
  settings.privacy.undo_excluded_connections = {"z", "y"};
  std::string text = json::write(settings);
  EXPECT_NE(text.find(R"("customShortcuts":{"a":"A","b":"B"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("undoExcludedConnections":["z","y"])"), std::string::npos) << text;
}

TEST(SettingsRecord, written_records_read_back_unchanged) {
  EXPECT_EQ(read(json::write(OrvaneSettings::defaults())), OrvaneSettings::defaults());
  // Every field changed: a key that the writer and the reader spell
  // differently falls back to its default here.
  OrvaneSettings changed = everything_changed();
  EXPECT_EQ(read(json::write(changed)), changed);
}

TEST(SettingsRecord, non_objects_and_empty_object_give_defaults) {
  for (const char* text : {"null", "true", "42", "\"settings\"", "[1,2]", "{}"}) {
    OrvaneSettings settings = read(text);
    EXPECT_EQ(settings, OrvaneSettings::defaults()) << text;
    EXPECT_EQ(settings.version, 4u) << text;
  }
}

TEST(SettingsRecord, stored_later_version_is_read_and_written_as_4) {
  OrvaneSettings settings = read(R"({"version":9,"general":{"useSystemTitleBar":true}})");
  EXPECT_EQ(settings.version, 4u);
  EXPECT_TRUE(settings.general.use_system_title_bar);
  EXPECT_TRUE(json::write(settings).starts_with(R"({"version":4,)"));
}

struct ReaderCase {
  const char* name;
  const char* input;
  std::function<void(OrvaneSettings&)> expect;  // applied to the defaults
};

class SettingsReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(SettingsReader, reads_as_expected) {
  const ReaderCase& reader_case = GetParam();
  OrvaneSettings expected = OrvaneSettings::defaults();
  reader_case.expect(expected);
  OrvaneSettings got = read(reader_case.input);
  EXPECT_EQ(json::write(got), json::write(expected)) << reader_case.input;
  // Whatever the reader made of it is a record it reads back unchanged.
  EXPECT_EQ(read(json::write(got)), got);
}

const std::string k100Characters(100, 'n');
const std::string k2500Characters(2500, 'x');
const std::string k300Characters(300, 'f');

std::string six_hundred_ids() {
  std::string text = R"({"privacy":{"undoExcludedConnections":[)";
  for (int id_idx = 0; id_idx < 600; ++id_idx) text += (id_idx ? ",\"id" : "\"id") + std::to_string(id_idx) + "\"";
  return text + "]}}";
}
const std::string kSixHundredIds = six_hundred_ids();
const std::string kLongAppName = R"({"connectionsSafety":{"applicationName":")" + k100Characters + R"("}})";
const std::string kLongTemplate = R"({"sqlEditor":{"newTabTemplate":")" + k2500Characters + R"("}})";
const std::string kLongFont = R"({"sqlEditor":{"fontFamily":")" + k300Characters + R"("}})";

const ReaderCase kReaderCases[] = {
    // clamp
    {"clamp_below", R"({"general":{"recentlyClosedTabsLimit":2}})",
     [](auto& s) { s.general.recently_closed_tabs_limit = 5; }},
    {"clamp_above", R"({"general":{"recentlyClosedTabsLimit":100}})",
     [](auto& s) { s.general.recently_closed_tabs_limit = 50; }},
    {"clamp_low_edge", R"({"general":{"recentlyClosedTabsLimit":5}})",
     [](auto& s) { s.general.recently_closed_tabs_limit = 5; }},
    {"clamp_high_edge", R"({"general":{"recentlyClosedTabsLimit":50}})",
     [](auto& s) { s.general.recently_closed_tabs_limit = 50; }},
    {"clamp_negative", R"({"general":{"recentlyClosedTabsLimit":-3}})", [](auto&) {}},
    {"clamp_fraction", R"({"general":{"recentlyClosedTabsLimit":7.5}})", [](auto&) {}},
    {"clamp_numeric_string", R"({"general":{"recentlyClosedTabsLimit":"7"}})", [](auto&) {}},
    {"clamp_boolean", R"({"general":{"recentlyClosedTabsLimit":true}})", [](auto&) {}},
    {"clamp_zero", R"({"appearance":{"zoomPercent":0}})", [](auto& s) { s.appearance.zoom_percent = 60; }},
    {"clamp_huge", R"({"appearance":{"zoomPercent":18446744073709551615}})",
     [](auto& s) { s.appearance.zoom_percent = 200; }},
    {"clamp_beyond_u64", R"({"appearance":{"zoomPercent":18446744073709551616}})", [](auto&) {}},
    {"clamp_exponent", R"({"appearance":{"zoomPercent":1e2}})", [](auto&) {}},
    {"clamp_to_zero_floor", R"({"dataGrid":{"decimalPlaces":0}})", [](auto& s) { s.data_grid.decimal_places = 0; }},
    // one of
    {"one_of_unlisted", R"({"dataGrid":{"tablePreviewPageSize":75}})", [](auto&) {}},
    {"one_of_listed", R"({"dataGrid":{"tablePreviewPageSize":250}})",
     [](auto& s) { s.data_grid.table_preview_page_size = 250; }},
    {"multiplier_3", R"({"connectionsSafety":{"timeoutMultiplier":3}})", [](auto&) {}},
    {"multiplier_4", R"({"connectionsSafety":{"timeoutMultiplier":4}})",
     [](auto& s) { s.connections_safety.timeout_multiplier = 4; }},
    {"statement_timeout_0", R"({"connectionsSafety":{"statementTimeoutSeconds":0}})", [](auto&) {}},
    {"statement_timeout_120", R"({"connectionsSafety":{"statementTimeoutSeconds":120}})", [](auto&) {}},
    {"statement_timeout_900", R"({"connectionsSafety":{"statementTimeoutSeconds":900}})",
     [](auto& s) { s.connections_safety.statement_timeout_seconds = 900; }},
    // choice
    {"choice_case_sensitive", R"({"appearance":{"theme":"Dark"}})", [](auto&) {}},
    {"choice_not_trimmed", R"({"appearance":{"theme":" dark"}})", [](auto&) {}},
    {"choice_object_form", R"({"appearance":{"theme":{"dark":null}}})", [](auto&) {}},
    {"tab_placement_after_current", R"({"general":{"newTabPlacement":"after-current"}})",
     [](auto& s) { s.general.new_tab_placement = NewTabPlacement::after_active; }},
    {"tab_placement_legacy_end", R"({"new-tab-placement":"end"})",
     [](auto& s) { s.general.new_tab_placement = NewTabPlacement::end; }},
    {"ssl_kebab_spelling", R"({"connectionsSafety":{"defaultSslMode":"verify-full"}})",
     [](auto& s) { s.connections_safety.default_ssl_mode = SslMode::verify_full; }},
    // legacy members
    {"current_key_wins_even_unusable", R"({"sqlEditor":{"fontSize":"big"},"editor-font-size":16})", [](auto&) {}},
    {"legacy_alone", R"({"editor-font-size":16})", [](auto& s) { s.sql_editor.font_size = 16; }},
    {"legacy_alone_clamped", R"({"editor-font-size":40})", [](auto& s) { s.sql_editor.font_size = 28; }},
    {"section_not_object_is_absent", R"({"sqlEditor":5,"editor-tab-size":4})",
     [](auto& s) { s.sql_editor.tab_size = 4; }},
    {"legacy_theme", R"({"theme":"dark"})", [](auto& s) { s.appearance.theme = ThemePreference::dark; }},
    {"unknown_theme_beats_legacy", R"({"appearance":{"theme":"sepia"},"theme":"dark"})", [](auto&) {}},
    {"legacy_is_top_level_only", R"({"general":{"restore-layout":false}})", [](auto&) {}},
    {"legacy_kebab_members",
     R"({"restore-layout":false,"reconnect-profiles":false,"confirm-quit-running":false,"motion":"reduced",)"
     R"("environment-colors":false,"terminal-font-family":" Hack ","editor-font-family":"Iosevka",)"
     R"("editor-line-numbers":false,"editor-word-wrap":"off","editor-suggestions":false,"auto-close-pairs":false,)"
     R"("table-density":"compact","table-font-size":14,"cell-preview-length":1000,"automatic-column-width":100,)"
     R"("copy-format":"csv","copy-headers":false,"table-preview-page-size":50,"show-system-objects":true,)"
     R"("explorer-search-scope":"everywhere","custom-shortcuts":{"run":"F5"},"connection-timeout":0,)"
     R"("default-write-lock":false})",
     [](auto& s) {
       s.general.restore_workspace_session = false;
       s.general.auto_connect_saved_profiles = false;
       s.general.confirm_quit_with_running_work = false;
       s.appearance.motion = MotionPreference::reduced;
       s.appearance.show_environment_colors = false;
       s.appearance.terminal_font_family = "Hack";
       s.sql_editor.font_family = "Iosevka";
       s.sql_editor.line_numbers = false;
       s.sql_editor.word_wrap = false;
       s.sql_editor.automatic_sql_completions = false;
       s.sql_editor.auto_close_brackets_quotes = false;
       s.data_grid.row_density = InterfaceDensity::compact;
       s.data_grid.font_size = 14;
       s.data_grid.max_cell_preview_length = 500;
       s.data_grid.max_automatic_column_width = 160;
       s.data_grid.default_copy_format = CopyFormat::csv;
       s.data_grid.include_column_headers_when_copying = false;
       s.data_grid.table_preview_page_size = 50;
       s.explorer.show_system_objects = true;
       s.keyboard.custom_shortcuts = {{"run", "F5"}};
       s.connections_safety.default_connect_timeout_seconds = 1;
       s.connections_safety.default_write_lock_state = false;
     }},
    {"no_legacy_for_privacy_or_terminal", R"({"keep-rows-for-undo":false,"terminal-font-size":20})", [](auto&) {}},
    // updateMode
    {"update_mode_unknown_falls_to_legacy",
     R"({"general":{"updateMode":"sometimes","checkForUpdatesAutomatically":false}})",
     [](auto& s) { s.general.update_mode = UpdateMode::off; }},
    {"update_mode_wins_over_legacy", R"({"general":{"updateMode":"notify","checkForUpdatesAutomatically":false}})",
     [](auto& s) { s.general.update_mode = UpdateMode::notify; }},
    {"update_legacy_true_keeps_automatic", R"({"general":{"checkForUpdatesAutomatically":true}})", [](auto&) {}},
    {"update_legacy_not_boolean", R"({"general":{"checkForUpdatesAutomatically":0}})", [](auto&) {}},
    // version rule of highRiskConfirmation
    {"type_to_confirm_without_version", R"({"connectionsSafety":{"highRiskConfirmation":"typeToConfirm"}})",
     [](auto&) {}},
    {"type_to_confirm_version_3", R"({"version":3,"connectionsSafety":{"highRiskConfirmation":"typeToConfirm"}})",
     [](auto&) {}},
    {"type_to_confirm_version_string",
     R"({"version":"4","connectionsSafety":{"highRiskConfirmation":"typeToConfirm"}})", [](auto&) {}},
    {"type_to_confirm_version_4", R"({"version":4,"connectionsSafety":{"highRiskConfirmation":"typeToConfirm"}})",
     [](auto& s) { s.connections_safety.high_risk_confirmation = HighRiskConfirmation::type_to_confirm; }},
    {"type_to_confirm_version_5", R"({"version":5,"connectionsSafety":{"highRiskConfirmation":"typeToConfirm"}})",
     [](auto& s) { s.connections_safety.high_risk_confirmation = HighRiskConfirmation::type_to_confirm; }},
    {"click_without_version", R"({"connectionsSafety":{"highRiskConfirmation":"click"}})",
     [](auto& s) { s.connections_safety.high_risk_confirmation = HighRiskConfirmation::click; }},
    // single character
    {"delimiter_backslash_t", R"({"exports":{"delimiter":"\\t"}})", [](auto& s) { s.exports.delimiter = "\t"; }},
    {"delimiter_space", R"({"exports":{"delimiter":" "}})", [](auto& s) { s.exports.delimiter = " "; }},
    {"delimiter_two_characters", R"({"exports":{"delimiter":";;"}})", [](auto&) {}},
    {"delimiter_empty", R"({"exports":{"delimiter":""}})", [](auto&) {}},
    {"quote_multibyte_character", R"({"exports":{"quote":"«"}})", [](auto& s) { s.exports.quote = "«"; }},
    // texts
    {"null_value_blank", R"({"exports":{"nullValue":"   "}})", [](auto& s) { s.exports.null_value = ""; }},
    {"null_value_trimmed", R"({"exports":{"nullValue":"  <null>  "}})",
     [](auto& s) { s.exports.null_value = "<null>"; }},
    {"null_value_cut_to_32", R"({"exports":{"nullValue":"0123456789012345678901234567890123456789"}})",
     [](auto& s) { s.exports.null_value = "01234567890123456789012345678901"; }},
    {"app_name_blank", R"({"connectionsSafety":{"applicationName":" \t "}})", [](auto&) {}},
    {"app_name_cut_to_63", kLongAppName.c_str(),
     [](auto& s) { s.connections_safety.application_name = std::string(63, 'n'); }},
    {"name_text_cut_to_256", kLongFont.c_str(), [](auto& s) { s.sql_editor.font_family = std::string(256, 'f'); }},
    {"name_text_unicode_space_trimmed", "{\"sqlEditor\":{\"fontFamily\":\"\u3000Mono\u00a0\"}}",
     [](auto& s) { s.sql_editor.font_family = "Mono"; }},
    {"template_empty_kept", R"({"sqlEditor":{"newTabTemplate":""}})",
     [](auto& s) { s.sql_editor.new_tab_template = ""; }},
    {"template_not_trimmed", R"({"sqlEditor":{"newTabTemplate":"  -- hi\n"}})",
     [](auto& s) { s.sql_editor.new_tab_template = "  -- hi\n"; }},
    {"template_cut_to_2000", kLongTemplate.c_str(),
     [](auto& s) { s.sql_editor.new_tab_template = std::string(2000, 'x'); }},
    {"shell_blank_stays_unset", R"({"terminal":{"shell":"  "}})", [](auto&) {}},
    {"start_directory_trimmed", R"({"terminal":{"startDirectory":" /srv ","shellArguments":7}})",
     [](auto& s) { s.terminal.start_directory = "/srv"; }},
    // word wrap
    {"word_wrap_viewport", R"({"sqlEditor":{"wordWrap":"viewport"}})", [](auto&) {}},
    {"word_wrap_off", R"({"sqlEditor":{"wordWrap":"off"}})", [](auto& s) { s.sql_editor.word_wrap = false; }},
    {"word_wrap_other_string", R"({"wordWrap":"bounded","sqlEditor":{"wordWrap":"bounded"}})", [](auto&) {}},
    // explorer scope
    {"search_scope_fixed", R"({"explorer":{"searchScope":"allConnections"}})", [](auto&) {}},
    // undo exclusions
    {"excluded_trimmed_deduplicated",
     R"({"privacy":{"undoExcludedConnections":[" p1 ","p1",3,"","p2"]}})",
     [](auto& s) { s.privacy.undo_excluded_connections = {"p1", "p2"}; }},
    {"excluded_not_array", R"({"privacy":{"undoExcludedConnections":"p1"}})", [](auto&) {}},
    {"excluded_first_500", kSixHundredIds.c_str(),
     [](auto& s) {
       for (int id_idx = 0; id_idx < 500; ++id_idx) {
         s.privacy.undo_excluded_connections.push_back("id" + std::to_string(id_idx));
       }
     }},
    // shortcuts
    {"shortcuts_skip_bad_members",
     R"({"keyboard":{"customShortcuts":{"run":" F5 ","  ":"F6","format":3,"save":"  "," open ":"Ctrl+O"}}})",
     [](auto& s) { s.keyboard.custom_shortcuts = {{"run", "F5"}, {"open", "Ctrl+O"}}; }},
    {"shortcuts_same_trimmed_key_later_sorting_wins",
     R"({"keyboard":{"customShortcuts":{"run":"B"," run":"A"}}})",
     [](auto& s) { s.keyboard.custom_shortcuts = {{"run", "B"}}; }},
    {"shortcuts_not_object", R"({"keyboard":{"customShortcuts":["run"]}})", [](auto&) {}},
    // unknown members and wrong types cost only themselves
    {"unknown_members_ignored",
     R"({"futureSection":{"useSystemTitleBar":true},"general":{"futureKey":false,"useSystemTitleBar":true},)"
     R"("useSystemTitleBar":false,"version":{"major":4}})",
     [](auto& s) { s.general.use_system_title_bar = true; }},
    {"wrong_types_beside_good_values",
     R"({"general":{"autoConnectSavedProfiles":false,"restoreWorkspaceSession":"no","longRunThresholdSeconds":null},)"
     R"("appearance":["dark"],"dataGrid":{"fontSize":{"px":14},"showRowNumbers":false},)"
     R"("privacy":{"undoRowsPerWrite":-1000,"keepRowsForUndo":false},"terminal":null})",
     [](auto& s) {
       s.general.auto_connect_saved_profiles = false;
       s.data_grid.show_row_numbers = false;
       s.privacy.keep_rows_for_undo = false;
     }},
    // flags
    {"flag_from_number", R"({"general":{"useSystemTitleBar":1}})", [](auto&) {}},
    {"flag_true", R"({"general":{"useSystemTitleBar":true}})",
     [](auto& s) { s.general.use_system_title_bar = true; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsUnreadMembers, are_collected_by_shape_and_written_after_the_records_own_keys) {
  auto document = json::parse(
      R"({"version":9,"general":{"useSystemTitleBar":true,"checkForUpdatesAutomatically":false,"futureKey":1},)"
      R"("futureSection":[1],"theme":"dark","sqlEditor":"flat","keyboard":{"customShortcuts":{},"chords":true}})");
  ASSERT_TRUE(document.ok());
  Value unread = unread_members(*document);
  EXPECT_EQ(unread.dump(),
            R"({"general":{"checkForUpdatesAutomatically":false,"futureKey":1},"futureSection":[1],"theme":"dark",)"
            R"("keyboard":{"chords":true}})");
  EXPECT_TRUE(unread_members(Value("text")).empty());

  const OrvaneSettings settings = OrvaneSettings::from_value(*document);
  EXPECT_EQ(write_keeping(settings, Value::object()), json::write(settings));
  const std::string kept = write_keeping(settings, unread);
  auto written = json::parse(kept);  // no key twice
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(OrvaneSettings::from_value(*written), settings);
  // The same members again (in the written order: sections first).
  EXPECT_EQ(nlohmann::json::parse(unread_members(*written).dump()), nlohmann::json::parse(unread.dump()));
  EXPECT_TRUE(kept.starts_with(R"({"version":4,"general":{"restoreWorkspaceSession":true,)")) << kept;
  EXPECT_TRUE(kept.ends_with(R"("keepCheckinsDays":90},"futureSection":[1],"theme":"dark"})")) << kept;

  // A member of the record is never replaced by one of the same name.
  Value clash = Value::object();
  clash["general"] = {{"useSystemTitleBar", false}};
  clash["version"] = 1;
  EXPECT_EQ(write_keeping(settings, clash), json::write(settings));
}

TEST(SettingsTextHelpers, follow_their_rules) {
  Value tab = "\\t";
  Value two = "ab";
  Value padded = "  Menlo  ";
  EXPECT_EQ(short_text_field(&tab, ","), "\t");
  EXPECT_EQ(short_text_field(&two, ","), ",");
  EXPECT_EQ(short_text_field(nullptr, ","), ",");
  EXPECT_EQ(string_field(&padded, "x"), "Menlo");
  EXPECT_EQ(string_field(nullptr, "x"), "x");
  EXPECT_TRUE(shortcuts_field(nullptr).empty());
}

}  // namespace
}  // namespace orvane::contracts::settings
