// The JSON records through which the management UI sees stations.
#include "veradazud_types/types/client_server/ui_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cs = veradazud_types::types::client_server;

namespace {

// Absence takes two forms in this record: the session id and user name become empty strings, the
// start time becomes 0, and the member and hardware fields listed below become null. The size
// fixes the number of keys.
TEST(UiRecords, AStationWithoutSessionWritesEmptyAndNullValues) {
  cs::UiInfo info;
  info.mac_address = "00:11";
  info.connected = true;
  info.status = cs::ClientStatus::Idle;
  auto const j = cs::ui_info_json(info);
  EXPECT_EQ(j.size(), 46u);
  EXPECT_EQ(j["session_id"], "");
  EXPECT_EQ(j["username"], "");
  EXPECT_EQ(j["start_time"], 0);
  EXPECT_EQ(j["open_orders_total"], 0);
  for (auto const* key : {"member_id", "member_display_name", "member_email", "member_avatar_url", "current_app",
                          "pricing_group_id", "ram", "clock_skew_seconds"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["status"], "Idle");
  // The text is a second way out beside the JSON value. Its first and last keys are checked here,
  // which the lookups by name above cannot do.
  auto const text = cs::ui_info_json_text(info);
  EXPECT_EQ(text.rfind(R"({"session_id":"","display_name":"","hostname":"","version":"","os":{"os":"",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("equipment":[],"equipment_total_minor":0,"clock_skew_seconds":null})"), std::string::npos);
}

// The connection flag wins over the stored status: Online with `connected` false is written as
// "Offline", in the value and in the text alike.
TEST(UiRecords, ADisconnectedStationIsOfflineWhateverItsModelHolds) {
  cs::UiInfo info;
  info.status = cs::ClientStatus::Online;
  info.connected = false;
  auto const j = cs::ui_info_json(info);
  EXPECT_EQ(j["status"], "Offline");
  EXPECT_EQ(j["connected"], false);
  EXPECT_NE(cs::ui_info_json_text(info).find(R"("status":"Offline")"), std::string::npos);
}

TEST(UiRecords, UserNamesMemberTextsAndClockSkew) {
  struct Case {
    std::string display;
    std::string user;
    std::string shown;
  };
  // Both names are trimmed first. If both remain, the result is "display (user)", so "  Ali " and
  // " ali\t" give "Ali (ali)"; if one is blank, the other stands alone without brackets, and two
  // blanks give an empty string.
  for (auto const& c : std::vector<Case>{{"Ali Veli", "ali", "Ali Veli (ali)"},
                                         {"  Ali ", " ali\t", "Ali (ali)"},
                                         {"", "ali", "ali"},
                                         {"Ali", "  ", "Ali"},
                                         {" ", "", ""}}) {
    EXPECT_EQ(cs::ui_username(c.display, c.user), c.shown) << c.display << "|" << c.user;
  }
  // Text made only of white space counts as absent; other text is trimmed.
  EXPECT_EQ(cs::ui_optional_text("   "), std::nullopt);
  EXPECT_EQ(cs::ui_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(cs::ui_optional_text(" Ay\u00e7a "), "Ay\u00e7a");
  // The skew is clamped to the 32-bit range instead of wrapping round: five billion becomes the
  // largest int, its negative the smallest. The smallest is spelled as a subtraction because
  // 2147483648 itself does not fit an int.
  EXPECT_EQ(cs::ui_clock_skew(5000000000ll), 2147483647);
  EXPECT_EQ(cs::ui_clock_skew(-5000000000ll), -2147483647 - 1);
  EXPECT_EQ(cs::ui_clock_skew(-12), -12);
}

TEST(UiRecords, NoticesWriteNullsAndTheCommandName) {
  cs::UIData notice;
  notice.hostname = "PC-1";
  notice.cmd = cs::UICommand::SignupRequested;
  notice.mac = "m";
  EXPECT_EQ(cs::ui_data_json_text(notice),
            R"({"hostname":"PC-1","cmd":"SignupRequested","data":null,"mac":"m","path":null})");
  cs::ClientServerData d;
  d.id = "a";
  d.cmd = cs::command::ClientClosing{};
  // The same notice is reused. Its own `cmd` and the one inside `data` are separate: the outer one
  // reads "Unknown" while the nested one names ClientClosing.
  notice.cmd = cs::UICommand::Unknown;
  notice.data = d;
  notice.path = "x";
  auto const j = cs::ui_data_json(notice);
  EXPECT_EQ(j["data"]["cmd"], "ClientClosing");
  EXPECT_EQ(j["cmd"], "Unknown");
  EXPECT_EQ(j["path"], "x");
}

}  // namespace
