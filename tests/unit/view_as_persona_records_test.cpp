// View-as personas in a real store: save (trimmed names unique per profile
// with exact comparison, at most 50 per profile, update in place, personas
// that are gone or belong to another profile), list order, touch, delete,
// cascade, lenient reading of damaged settings, the draft checks in order,
// and the statements that apply a persona (role quoted as an identifier,
// settings only as bound set_config values).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/profiles/unix_clock.hpp"
#include "core/view_as/persona.hpp"
#include "feature_records_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::profiles::unix_now_millis;
using orvane::profiles::test_support::FeatureRecordsTest;
using orvane::view_as::PersonaSetting;
using orvane::view_as::ViewAsPersonaDraft;
using orvane::view_as::ViewAsPersonaRecord;

ViewAsPersonaDraft draft(const std::string& name, const std::string& profile = "p1") {
  ViewAsPersonaDraft made;
  made.profile_id = profile;
  made.name = name;
  made.role = "authenticated";
  return made;
}

class PersonaRecords : public FeatureRecordsTest {
 protected:
  ViewAsPersonaRecord save(const ViewAsPersonaDraft& persona) {
    auto saved = store_->save_view_as_persona(persona);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    return saved.ok() ? *saved : ViewAsPersonaRecord{};
  }
  void expect_refused(const ViewAsPersonaDraft& persona, CommandErrorCode code, const std::string& message) {
    auto saved = store_->save_view_as_persona(persona);
    ASSERT_FALSE(saved.ok()) << message;
    EXPECT_EQ(saved.error().code(), code) << message;
    EXPECT_EQ(saved.error().message(), message);
  }
  std::vector<std::string> listed_names(const std::string& profile) {
    std::vector<std::string> names;
    auto listed = store_->list_view_as_personas(profile);
    EXPECT_TRUE(listed.ok());
    if (listed.ok()) {
      for (const auto& persona : *listed) names.push_back(persona.name);
    }
    return names;
  }
};

TEST_F(PersonaRecords, save_stores_trimmed_name_role_as_given_and_settings_as_compact_pairs) {
  auto persona = draft("  Tenant A\t");
  persona.role = " Weird \"role\" ";
  persona.preset = "supabase";
  persona.settings = std::vector<PersonaSetting>{{"request.jwt.claims", "{\"sub\":\"1\"}"}, {"app.tenant_id", "7"}};
  const std::int64_t before = unix_now_millis();
  auto saved = save(persona);
  EXPECT_EQ(saved.name, "Tenant A");
  EXPECT_EQ(saved.role, " Weird \"role\" ");
  EXPECT_EQ(saved.preset, "supabase");
  EXPECT_EQ(saved.settings, *persona.settings);
  EXPECT_GE(saved.created_at, before);
  EXPECT_FALSE(saved.last_used_at.has_value());
  EXPECT_EQ(one("SELECT settings FROM role_personas"),
            R"([["request.jwt.claims","{\"sub\":\"1\"}"],["app.tenant_id","7"]])");
  EXPECT_EQ(orvane::json::write(saved).substr(0, 7), R"({"id":")");
  EXPECT_NE(orvane::json::write(saved).find(R"("preset":"supabase","settings":[[)"), std::string::npos);
  EXPECT_NE(orvane::json::write(saved).find(R"("lastUsedAt":null})"), std::string::npos);

  // No settings at all store "[]".
  save(draft("Plain"));
  EXPECT_EQ(one("SELECT settings || '|' || ifnull(preset, 'NULL') FROM role_personas WHERE name = 'Plain'"), "[]|NULL");
}

TEST_F(PersonaRecords, names_are_unique_per_profile_exactly_and_an_update_keeps_its_own_name) {
  auto first = save(draft("Reader"));
  expect_refused(draft(" Reader "), CommandErrorCode::invalid_application_metadata,
                 "This connection already has a persona with this name.");
  save(draft("reader"));            // other letter case: another name
  save(draft("Reader", "p2"));      // another profile

  auto unchanged = draft("Reader");
  unchanged.id = first.id;
  unchanged.role = "anon";
  auto updated = save(unchanged);
  EXPECT_EQ(updated.id, first.id);
  EXPECT_EQ(updated.role, "anon");
  EXPECT_EQ(updated.created_at, first.created_at);

  auto clash = draft("reader");
  clash.id = first.id;
  expect_refused(clash, CommandErrorCode::invalid_application_metadata,
                 "This connection already has a persona with this name.");
  EXPECT_EQ(one("SELECT role FROM role_personas WHERE id = '" + first.id + "'"), "anon");
}

TEST_F(PersonaRecords, gone_persona_other_profile_and_missing_profile_are_refused_unchanged) {
  auto mine = save(draft("Mine"));
  auto moved = draft("Mine", "p2");
  moved.id = mine.id;
  expect_refused(moved, CommandErrorCode::invalid_application_metadata, "This persona no longer exists.");
  auto ghost = draft("Ghost");
  ghost.id = "no-such-persona";
  expect_refused(ghost, CommandErrorCode::invalid_application_metadata, "This persona no longer exists.");
  expect_refused(draft("Orphan", "no-such-profile"), CommandErrorCode::profile_not_found,
                 "This saved connection is no longer available.");
  EXPECT_EQ(one("SELECT count(*) || '|' || profile_id FROM role_personas"), "1|p1");
}

TEST_F(PersonaRecords, a_profile_keeps_at_most_fifty_personas) {
  std::string last_id;
  for (int persona_idx = 0; persona_idx < 50; ++persona_idx) {
    last_id = save(draft("Persona " + std::to_string(persona_idx))).id;
  }
  expect_refused(draft("Persona 50"), CommandErrorCode::invalid_application_metadata,
                 "A connection keeps at most 50 personas.");
  auto update = draft("Renamed");
  update.id = last_id;
  EXPECT_EQ(save(update).name, "Renamed");
  save(draft("Persona 50", "p2"));
  EXPECT_EQ(one("SELECT count(*) FROM role_personas WHERE profile_id = 'p1'"), "50");
}

TEST_F(PersonaRecords, list_orders_by_name_without_case_then_id_and_reads_damaged_settings_as_empty) {
  exec("INSERT INTO role_personas (id, profile_id, name, role, created_at) VALUES "
       "('b', 'p1', 'beta', 'r', 1), ('a', 'p1', 'Beta', 'r', 1), ('c', 'p1', 'alpha', 'r', 1), "
       "('d', 'p1', 'Gamma', 'r', 1), ('e', 'p2', 'Other', 'r', 1)");
  exec("UPDATE role_personas SET settings = '{broken' WHERE id = 'd'");
  exec("UPDATE role_personas SET settings = '[[\"a.b\"]]' WHERE id = 'c'");
  auto listed = store_->list_view_as_personas("p1");
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> ids;
  for (const auto& persona : *listed) ids.push_back(persona.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_TRUE((*listed)[0].settings.empty());
  EXPECT_TRUE((*listed)[3].settings.empty());
  EXPECT_TRUE(store_->list_view_as_personas("unknown")->empty());
}

TEST_F(PersonaRecords, touch_sets_last_use_delete_removes_and_profile_deletion_cascades) {
  auto persona = save(draft("Used"));
  const std::int64_t before = unix_now_millis();
  ASSERT_TRUE(store_->touch_view_as_persona(persona.id).ok());
  auto listed = store_->list_view_as_personas("p1");
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE((*listed)[0].last_used_at.has_value());
  EXPECT_GE(*(*listed)[0].last_used_at, before);
  EXPECT_TRUE(store_->touch_view_as_persona("unknown").ok());

  ASSERT_TRUE(store_->delete_view_as_persona(persona.id).ok());
  EXPECT_TRUE(store_->delete_view_as_persona(persona.id).ok());
  EXPECT_TRUE(listed_names("p1").empty());

  save(draft("Kept", "p2"));
  exec("DELETE FROM connection_profiles WHERE id = 'p2'");
  EXPECT_EQ(one("SELECT count(*) FROM role_personas"), "0");
}

TEST_F(PersonaRecords, draft_checks_in_order_before_the_lock) {
  poison();
  struct Case {
    const char* what;
    void (*change)(ViewAsPersonaDraft&);
    const char* message;
  };
  const Case cases[] = {
      {"blank name", [](ViewAsPersonaDraft& d) { d.name = " \t "; }, "A persona needs a name."},
      {"121 characters", [](ViewAsPersonaDraft& d) { d.name = std::string(120, 'x') + "\u00fc"; },
       "This persona's name is too long."},
      {"blank profile", [](ViewAsPersonaDraft& d) { d.profile_id = " "; }, "A persona needs a connection."},
      {"unknown preset", [](ViewAsPersonaDraft& d) { d.preset = "Supabase"; }, "This persona preset is unknown."},
      {"blank role", [](ViewAsPersonaDraft& d) { d.role = "  "; }, "A persona needs a role name."},
      {"64-byte role", [](ViewAsPersonaDraft& d) { d.role = std::string(64, 'r'); }, "A persona needs a role name."},
      {"NUL in role", [](ViewAsPersonaDraft& d) { d.role = std::string("a\0b", 3); }, "A persona needs a role name."},
      {"33 settings",
       [](ViewAsPersonaDraft& d) { d.settings = std::vector<PersonaSetting>(33, PersonaSetting{"app.x", "1"}); },
       "A persona carries at most 32 settings."},
      {"search_path", [](ViewAsPersonaDraft& d) { d.settings = std::vector<PersonaSetting>{{"search_path", "x"}}; },
       "This setting can't be set for a persona."},
      {"long value",
       [](ViewAsPersonaDraft& d) { d.settings = std::vector<PersonaSetting>{{"app.x", std::string(8193, 'v')}}; },
       "This setting's value is too long."},
      {"NUL in value",
       [](ViewAsPersonaDraft& d) { d.settings = std::vector<PersonaSetting>{{"app.x", std::string("a\0", 2)}}; },
       "This setting's value is too long."},
  };
  for (const Case& test : cases) {
    auto persona = draft("Checked");
    test.change(persona);
    expect_refused(persona, CommandErrorCode::invalid_application_metadata, test.message);
  }
  // Every check passed: only now is the broken store met.
  auto edge = draft(std::string(119, 'x') + "\u00fc");
  edge.role = std::string(63, 'r');
  edge.settings = std::vector<PersonaSetting>(32, PersonaSetting{"app.x", std::string(8192, 'v')});
  expect_refused(edge, CommandErrorCode::profile_store_unavailable, "Orvane could not access saved connections.");
  EXPECT_EQ(store_->list_view_as_personas("p1").error(), orvane::profile_store_unavailable());
}

TEST(PersonaRules, setting_names_only_dotted_lower_case_custom_settings) {
  const char* accepted[] = {"app.tenant_id", "request.jwt.claims", "request.jwt.claim.sub", "request.method",
                            "_x.y1", "a.b.c.d"};
  const char* refused[] = {"search_path", "role", "session_authorization", "App.tenant", "app", "app..x",
                           "1app.x", "app.", ".app", "pg_trgm.similarity_threshold", "plpgsql.variable_conflict",
                           "pgrst.db_schemas", "app.x-y", "app.x y", "app.é"};
  for (const char* name : accepted) EXPECT_TRUE(orvane::view_as::validate_setting_name(name).ok()) << name;
  for (const char* name : refused) EXPECT_FALSE(orvane::view_as::validate_setting_name(name).ok()) << name;
  EXPECT_TRUE(orvane::view_as::validate_setting_name("a." + std::string(126, 'b')).ok());
  EXPECT_FALSE(orvane::view_as::validate_setting_name("a." + std::string(127, 'b')).ok());
}

TEST(PersonaRules, role_is_switched_as_a_quoted_identifier_and_settings_only_as_bound_values) {
  using orvane::view_as::set_role_statement;
  EXPECT_EQ(set_role_statement("authenticated"), "SET LOCAL ROLE \"authenticated\"");
  EXPECT_EQ(set_role_statement("Mixed Case "), "SET LOCAL ROLE \"Mixed Case \"");
  // A quote cannot end the identifier early: everything stays one name.
  EXPECT_EQ(set_role_statement("x\"; RESET ROLE; --"), "SET LOCAL ROLE \"x\"\"; RESET ROLE; --\"");
  EXPECT_EQ(set_role_statement("\"\""), "SET LOCAL ROLE \"\"\"\"\"\"");
  EXPECT_EQ(orvane::view_as::kApplySettingStatement, "SELECT pg_catalog.set_config($1, $2, true)");
}

TEST(PersonaRules, draft_reads_from_object_or_short_array_and_pairs_must_be_two_texts) {
  auto object = orvane::json::read_text<ViewAsPersonaDraft>(
      R"({"profileId":"p","name":"n","role":"r","settings":[["app.a","1"]],"extra":1})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_FALSE(object->id.has_value());
  EXPECT_FALSE(object->preset.has_value());
  ASSERT_TRUE(object->settings.has_value());
  EXPECT_EQ((*object->settings)[0], (PersonaSetting{"app.a", "1"}));
  EXPECT_TRUE(orvane::json::read_text<ViewAsPersonaDraft>(R"([null,"p","n","r"])").ok());
  EXPECT_TRUE(orvane::json::read_text<ViewAsPersonaDraft>(R"(["id","p","n","r",null,[]])").ok());
  EXPECT_FALSE(orvane::json::read_text<ViewAsPersonaDraft>(R"({"profileId":"p","name":"n"})").ok());
  for (const char* pairs : {R"([["a.b"]])", R"([["a.b","1","2"]])", R"([["a.b",1]])", R"([{"a.b":"1"}])"}) {
    std::string text = std::string(R"({"profileId":"p","name":"n","role":"r","settings":)") + pairs + "}";
    EXPECT_FALSE(orvane::json::read_text<ViewAsPersonaDraft>(text).ok()) << pairs;
  }
}

}  // namespace
