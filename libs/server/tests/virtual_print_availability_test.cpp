// Whether stations may offer the virtual printer, and the memo that keeps a
// notice from being sent twice over one connection.

#include <gtest/gtest.h>

#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/server/virtual_print/availability.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace srv = veradazud_server::models::server;
namespace vpa = veradazud_server::models::server::virtual_print;

TEST(VirtualPrintAvailability, ConfiguredAvailable) {
  bool const budget = veradazud_virtual_print::probe::limits_supported();
  struct Case {
    bool enabled;
    std::string printer, os;
    bool want;
  };
  Case const cases[] = {
      {false, "Office", "linux", false}, {true, "   ", "linux", false}, {true, "", "other", false},
      {true, "Office", "linux", budget}, {true, "Office", "macos", false}, {true, " Office ", "windows", true},
  };
  for (auto const& c : cases)
    EXPECT_EQ(vpa::configured_available(c.enabled, c.printer, c.os), c.want) << c.printer << " " << c.os;
  EXPECT_TRUE(budget);  // this host's shell applies the budget
}

TEST(VirtualPrintAvailability, VersionGate) {
  for (auto v : {"5.3.3", "5.4.0", "6.0.0"}) EXPECT_TRUE(srv::client_supports_virtual_print(v)) << v;
  for (auto v : {"5.3.2", "5.2.9", "4.9.9", "beta", ""}) EXPECT_FALSE(srv::client_supports_virtual_print(v)) << v;
}

TEST(VirtualPrintAvailability, DeliveryMemo) {
  std::string const mac = "02:aa:00:00:00:09";
  EXPECT_EQ(vpa::delivered(mac), std::nullopt);
  vpa::note_delivery(mac, "10.0.0.5:50001", true, true);
  EXPECT_EQ(vpa::delivered(mac), (std::pair<std::string, bool>{"10.0.0.5:50001", true}));
  vpa::note_delivery(mac, "10.0.0.5:50002", false, true);
  EXPECT_EQ(vpa::delivered(mac), (std::pair<std::string, bool>{"10.0.0.5:50002", false}));
  // A notice that failed forgets the station, so the next push sends again.
  vpa::note_delivery(mac, "10.0.0.5:50002", false, false);
  EXPECT_EQ(vpa::delivered(mac), std::nullopt);
}
