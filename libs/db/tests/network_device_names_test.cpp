// The operator's names of LAN devices on a real database file.
#include <gtest/gtest.h>

#include "console_store_support.hpp"
#include "veradazud_db/consoles/device_name_queries.hpp"

namespace {

namespace dn = veradazud_db::consoles::device_name_queries;
using vz_test::must;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keys and names are trimmed but a key keeps its case, so the two spellings of one hardware
// address are two rows. Reads come back in byte order of the key: digits, then upper case, then
// lower case.
TEST(NetworkDeviceNames, SetReplaceRemoveAndOrder) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  for (auto const* key : {"", "   "}) {
    auto r = dn::set_network_device_name(c, key, "Printer");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "device key is empty");
  }
  ASSERT_TRUE(dn::set_network_device_name(c, " aa:bb:cc:dd:ee:ff ", "  Printer  "));
  ASSERT_TRUE(dn::set_network_device_name(c, "AA:BB:CC:DD:EE:FF", "Other case"));
  ASSERT_TRUE(dn::set_network_device_name(c, "192.168.1.4", "Router"));
  EXPECT_EQ(*dn::get_network_device_names(c),
            (Pairs{{"192.168.1.4", "Router"}, {"AA:BB:CC:DD:EE:FF", "Other case"}, {"aa:bb:cc:dd:ee:ff", "Printer"}}));

  // Both stamps go back to 100 so that the rename below shows which of them it touches: created_at
  // must survive it, and updated_at must move on.
  must(c.exec("UPDATE network_device_names SET created_at = 100, updated_at = 100"));
  ASSERT_TRUE(dn::set_network_device_name(c, "aa:bb:cc:dd:ee:ff", "Hall printer"));
  auto created = c.query_int64("SELECT created_at FROM network_device_names WHERE device_key = 'aa:bb:cc:dd:ee:ff'");
  auto updated = c.query_int64("SELECT updated_at FROM network_device_names WHERE device_key = 'aa:bb:cc:dd:ee:ff'");
  EXPECT_EQ(**created, 100);
  EXPECT_GT(**updated, 100);

  // A name that is blank after trimming removes the key's row, so only the two hardware addresses
  // are left in the read below.
  ASSERT_TRUE(dn::set_network_device_name(c, "192.168.1.4", "   "));
  ASSERT_TRUE(dn::set_network_device_name(c, "10.0.0.9", ""));  // no row: no error
  EXPECT_EQ(*dn::get_network_device_names(c),
            (Pairs{{"AA:BB:CC:DD:EE:FF", "Other case"}, {"aa:bb:cc:dd:ee:ff", "Hall printer"}}));
}

}  // namespace
