// The hardware record of a station toward and from the window.
#include <gtest/gtest.h>

#include "veradazud_types/types/general/client_hardware.hpp"

namespace {

namespace g = veradazud_types::types::general;

TEST(ClientHardwareRecord, OnlyMacIsRequired) {
  auto h = g::client_hardware_from_json(R"({"mac":"AA:BB","unknown":1})");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->mac, "AA:BB");
  EXPECT_EQ(h->cpu, "");
  EXPECT_EQ(h->os_bit, 0);
  EXPECT_EQ(h->updated_at, 0);
  auto arr = g::client_hardware_from_json(R"(["AA:BB","i7"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->cpu, "i7");

  struct Case {
    char const* json;
    char const* error;
  };
  for (auto const& c : std::vector<Case>{{R"({"cpu":"i7"})", "missing field `mac`"},
                                         {R"({"mac":"A","mac":"B"})", "duplicate field `mac`"},
                                         {R"({"mac":"A","cpu":null})", "invalid type: null"},
                                         {R"({"mac":"A","os_bit":2147483648})", "invalid value"},
                                         {R"([])", "invalid length 0"}}) {
    auto const r = g::client_hardware_from_json(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(ClientHardwareRecord, InventoryLinesWriteNullWithoutHardware) {
  g::ClientInventoryRow row;
  row.mac = "AA";
  row.display_name = "PC-1";
  EXPECT_EQ(g::client_inventory_json({row}),
            R"([{"mac":"AA","display_name":"PC-1","ip":"","last_seen":0,"hardware":null}])");
  row.hardware = g::ClientHardware{};
  row.hardware->mac = "AA";
  row.hardware->os_bit = 64;
  EXPECT_NE(g::client_inventory_json({row}).find(R"("refresh_rate":"","os_bit":64,"note":"","source":"",)"
                                                 R"("updated_at":0})"),
            std::string::npos);
}

}  // namespace
