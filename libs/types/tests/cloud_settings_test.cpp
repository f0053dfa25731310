#include "veradazud_types/types/app_paths.hpp"
#include "veradazud_types/types/cloud_settings.hpp"
#include "veradazud_types/types/settings.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cs = veradazud_types::types::cloud_settings;
namespace ap = veradazud_types::types::app_paths;
using nlohmann::json;

TEST(CloudSettings, SectionKeys) {
  EXPECT_EQ(cs::settings_section_from_key("pricing_schedule"), cs::SettingsSection::PricingSchedule);
  EXPECT_EQ(cs::section_group(cs::SettingsSection::PricingSchedule)[0], "pricing_scheme");
  for (char const* key : {"pricing_scheme", "Pricing", "remote_management", "", " pricing", "pricing "}) {
    EXPECT_FALSE(cs::settings_section_from_key(key)) << key;
  }
  char const* const keys[] = {"pricing", "pricing_schedule", "clients", "sessions", "cafeteria",
                              "system",  "consoles",         "remote",  "maintenance", "gateway"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    auto const s = cs::settings_section_from_key(keys[i]);
    ASSERT_TRUE(s) << keys[i];
    EXPECT_EQ(static_cast<std::size_t>(*s), i);
    EXPECT_EQ(cs::section_key(*s), keys[i]);
  }
}

TEST(CloudSettings, GroupsCoverEveryDocumentKeyOnce) {
  // The document keys of the groups and the unsynced keys together are the
  // 31 section keys of the document, each once.
  std::multiset<std::string_view> seen;
  for (std::size_t i = 0; i < cs::SETTINGS_SECTION_COUNT; ++i) {
    auto const s = static_cast<cs::SettingsSection>(i);
    if (s == cs::SettingsSection::Maintenance || s == cs::SettingsSection::Gateway) continue;
    for (auto const k : cs::section_group(s)) seen.insert(k);
  }
  for (auto const k : cs::unsynced_document_keys()) seen.insert(k);
  EXPECT_EQ(seen.size(), 31u);
  EXPECT_EQ(std::set<std::string_view>(seen.begin(), seen.end()).size(), 31u);
  for (auto const k : veradazud_types::types::settings::section_keys()) EXPECT_EQ(seen.count(k), 1u) << k;
  EXPECT_EQ(cs::section_group(cs::SettingsSection::Maintenance)[0], "app_settings");
}

TEST(CloudSettings, SyncStateWrittenCompact) {
  EXPECT_EQ(*cs::write_sync_state({}), R"({"phase":"synced","last_sync_at":null,"last_error":""})");
  EXPECT_EQ(*cs::write_sync_state({cs::SettingsSyncPhase::Queued, 1700000000, "upload failed: \"503\""}),
            R"({"phase":"queued","last_sync_at":1700000000,"last_error":"upload failed: \"503\""})");
  EXPECT_EQ(*cs::write_sync_state({cs::SettingsSyncPhase::Syncing, std::nullopt, ""}),
            R"({"phase":"syncing","last_sync_at":null,"last_error":""})");
}

TEST(CloudSettings, SnapshotMetaReadStrictly) {
  std::string const full =
      R"({"snapshot_id":"s1","snapshot_at":1,"created_at":2,"size_bytes":3,"device_name":"PC","app_version":"1.0",)"
      R"("sections":["pricing"],"changed":[])";
  auto const meta = cs::decode_snapshot_meta_text(full + "}");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(*cs::write_snapshot_meta(*meta), full + "}");
  auto const noted = cs::decode_snapshot_meta_text(full + R"(,"note":{"x":[1]}})");
  ASSERT_TRUE(noted);
  EXPECT_EQ(*noted, *meta);

  struct Case {
    std::string text;
    std::string error;
  };
  Case const cases[] = {
      {R"({"snapshot_id":"s1","snapshot_at":1,"created_at":2,"size_bytes":3,"device_name":"PC","app_version":"1.0","sections":[]})",
       "missing field `changed` at line 1 column 119"},
      {R"({"snapshot_at":1,"created_at":2,"size_bytes":3,"device_name":"PC","app_version":"1.0","sections":[]})",
       "missing field `snapshot_id` at line 1 column 100"},
      {full + R"(,"changed":[]})", "duplicate field `changed` at line 1 column " + std::to_string(full.size() + 10)},
      {R"(["s1",1,2,3,"PC","1.0",[]])", "invalid length 7, expected struct CloudSettingsSnapshotMeta with 8 elements at line 1 column 26"},
      {R"(["s1",1,2,3,"PC","1.0",[],[],9])", "trailing characters at line 1 column 30"},
      {R"({"snapshot_id":1})", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"null", "invalid type: null, expected struct CloudSettingsSnapshotMeta at line 1 column 4"},
  };
  for (auto const& c : cases) {
    auto const r = cs::decode_snapshot_meta_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_TRUE(cs::decode_snapshot_meta_text(R"(["s1",1,2,3,"PC","1.0",[],[]])"));

  // A list fails as a whole on its first bad entry.
  auto const list = cs::decode_snapshot_list_text("[" + full + "}," + full + "}]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(*cs::write_snapshot_list(*list), "[" + full + "}," + full + "}]");
  EXPECT_FALSE(cs::decode_snapshot_list_text("[" + full + "},{}]"));
}

TEST(LogFolderTarget, ReadFromStringOrSingleKeyObject) {
  EXPECT_EQ(ap::log_folder_target_from_json(json("appLogs")).value(), ap::LogFolderTarget::AppLogs);
  EXPECT_EQ(ap::log_folder_target_from_json(json("profileLayers")).value(), ap::LogFolderTarget::ProfileLayers);
  EXPECT_EQ(ap::log_folder_target_from_json(json{{"downloads", nullptr}}).value(), ap::LogFolderTarget::Downloads);
  struct Case {
    json value;
    std::string error;
  };
  std::string const listed = "expected one of `accessLogs`, `appLogs`, `downloads`, `profileLayers`";
  Case const cases[] = {
      {json("AppLogs"), "unknown variant `AppLogs`, " + listed},
      {json("app_logs"), "unknown variant `app_logs`, " + listed},
      {json(""), "unknown variant ``, " + listed},
      {json{{"nope", nullptr}}, "unknown variant `nope`, " + listed},
      {json{{"downloads", 1}}, "invalid type: integer `1`, expected unit"},
      {json{{"downloads", "x"}}, "invalid type: string \"x\", expected unit"},
      {json::object(), "invalid value: map, expected map with a single key"},
      {json{{"appLogs", nullptr}, {"downloads", nullptr}}, "invalid value: map, expected map with a single key"},
      {json(3), "invalid type: integer `3`, expected string or map"},
      {json(true), "invalid type: boolean `true`, expected string or map"},
      {json::array(), "invalid type: sequence, expected string or map"},
      {json(nullptr), "invalid type: null, expected string or map"},
  };
  for (auto const& c : cases) {
    auto const r = ap::log_folder_target_from_json(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
}
