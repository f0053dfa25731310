// Station version gates and the release ordering test.
#include <gtest/gtest.h>

#include "veradazud_server/models/server/link/version_gates.hpp"

using namespace veradazud_server::models::server;

TEST(VersionGates, StrictReading) {
  struct Case {
    char const* text;
    std::optional<VersionTriple> want;
  };
  for (auto const& c : {Case{"5.2.7", VersionTriple{5, 2, 7}}, Case{" v5.2.7-beta.1 ", VersionTriple{5, 2, 7}},
                        Case{"+5.02.7", VersionTriple{5, 2, 7}}, Case{"V5.2.7", std::nullopt}, Case{"5.2", std::nullopt},
                        Case{"5.2.7.1", std::nullopt}, Case{"5..7", std::nullopt}, Case{"5.2.x", std::nullopt},
                        Case{"5.2.4294967296", std::nullopt}, Case{"", std::nullopt}, Case{"\u00a05.1.0\u3000", VersionTriple{5, 1, 0}}}) {
    EXPECT_EQ(parse_client_version(c.text), c.want) << c.text;
  }
}

TEST(VersionGates, FeatureGatesCompareWithTheirMinimum) {
  struct Case {
    bool (*gate)(std::string_view);
    char const* version;
    bool want;
  };
  Case const cases[] = {
      {client_supports_access_log, "5.0.6", true},          {client_supports_access_log, "5.0.5", false},
      {client_supports_access_log_v3, "5.0.15", true},      {client_supports_session_time_adjust, "5.0.99", false},
      {client_supports_session_time_adjust, "5.1.0", true}, {client_supports_remote_fs, "5.1.1", true},
      {client_supports_client_restrictions, "5.1.3", false}, {client_supports_idle_tasks, "5.2.7-beta.1", true},
      {client_supports_idle_until_input, "5.2.9", false},   {client_supports_virtual_print, "6.0.0", true},
      {client_supports_virtual_print, "4.9.9", false},      {client_supports_profile_layer, "garbage", false},
  };
  for (auto const& c : cases) EXPECT_EQ(c.gate(c.version), c.want) << c.version;
}

TEST(VersionGates, SecurityConfigGateHasItsOwnPreReleaseRule) {
  for (auto const* v : {"5.0.1", "5.0.1-beta.13", "5.0.2-rc.1", "5.1.0-rc.1", "6.0.0"})
    EXPECT_TRUE(client_supports_security_config(v)) << v;
  for (auto const* v : {"5.0.1-beta.12", "5.0.1-rc.1", "5.0.0", "4.9.9", "", "5.0"})
    EXPECT_FALSE(client_supports_security_config(v)) << v;
}

TEST(VersionGates, TriggersOnlyIdleOnesNeedANewerClient) {
  EXPECT_TRUE(client_decodes_trigger("", ClientTaskTrigger::manual));
  EXPECT_FALSE(client_decodes_trigger("5.2.6", ClientTaskTrigger::idle_locked));
  EXPECT_TRUE(client_decodes_trigger("5.2.7", ClientTaskTrigger::idle_in_session));
  EXPECT_FALSE(client_decodes_trigger("5.2.7", ClientTaskTrigger::idle_locked_until_input));
  EXPECT_TRUE(client_decodes_trigger("5.2.10", ClientTaskTrigger::idle_locked_until_input));
}

TEST(VersionGates, ReleaseOrdering) {
  struct Case {
    char const* version;
    char const* reference;
    bool older;
  };
  for (auto const& c : {Case{"5.1.0", "5.2.0", true}, Case{"5.2.0", "5.1.9", false}, Case{"5.2.0", "5.2.0", false},
                        Case{"5.2.0-beta.3", "5.2.0", true}, Case{"5.2.0-rc.1", "5.2.0", false},
                        Case{"5.2.0-beta.3", "5.2.0-beta.4", true}, Case{"5.2.0-beta.4", "5.2.0-beta.3", false},
                        Case{"5.2.0-beta.3", "5.2.0-rc.1", false}, Case{"garbage", "5.0.0", true},
                        Case{"5.0.0", "garbage", false}, Case{"v5.x.1", "5.1.0", false}, Case{"5", "5.0.1", true}}) {
    EXPECT_EQ(client_version_is_older(c.version, c.reference), c.older) << c.version << " vs " << c.reference;
  }
}

#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

TEST(CommandLabel, VariantNameFromTheDebugForm) {
  EXPECT_EQ(command_label("OpenUrl(\"https://x\")"), "OpenUrl");
  EXPECT_EQ(command_label("AdjustTimeSecondsInSession { session_id: \"s\" }"), "AdjustTimeSecondsInSession");
  EXPECT_EQ(command_label("Ack"), "Ack");
  EXPECT_EQ(command_label(std::string(70, 'A')), std::string(64, 'A'));
  EXPECT_EQ(command_label("(x)"), "?");
  EXPECT_EQ(command_label(""), "?");
}

// A command's label is the one its full debug text gives, without that text
// being rendered.
TEST(CommandLabel, CommandGivesTheLabelOfItsDebugText) {
  namespace cmd = veradazud_types::types::client_server::command;
  veradazud_types::types::client_menu::ClientMenuData menu;
  menu.categories.push_back({"c1", "Games", "x", 1, {}});
  for (auto const& c : {Command{cmd::ClientMenu{menu}}, Command{cmd::GetClientMenu{}}, Command{cmd::Ping{}},
                        Command{cmd::OpenUrl{"https://x"}}, Command{}}) {
    EXPECT_EQ(command_label(c), command_label(veradazud_types::types::client_server::debug_text(c)))
        << veradazud_types::types::client_server::debug_text(c);
  }
  EXPECT_EQ(command_label(Command{cmd::ClientMenu{menu}}), "ClientMenu");
}
