// What the LAN scan shows of each inventory device: the kind, whether it is
// known or could be linked, pairing support, the power-link match with its
// console's name, read against a real database file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "money_test_support.hpp"
#include "veradazud_server/models/device_finder.hpp"

namespace finder = veradazud_server::models::device_finder;
namespace inv = veradazud_console_net::inventory;
namespace tv = veradazud_console_net::tv;
using boost::asio::ip::make_address_v4;
using K = finder::NetworkDeviceKind;
using R = finder::DeviceRecognition;

namespace {

// Seeds a real database file with one client, three consoles and their power links, loads from it
// what is already known, and checks how scanned devices are judged against that. SetUp writes the
// rows, known() turns them into lookup sets plus the server's own address, and describe() combines
// one scanned device with those sets into kind, recognition, pairing support and console name. The
// ordering test needs no database: it sorts hand-made results and sends one through JSON and back.
class DeviceFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db_->get_conn();
    // The MAC is stored with spaces and capitals on purpose: loading has to trim and lower-case it
    // before it can match a scanned address.
    ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, ip, last_seen, add_time) VALUES "
                        "(' AA:BB:CC:00:00:01 ', 'PC 1', '', 0, 0)"));
    ASSERT_TRUE(c->exec("INSERT INTO consoles (id, name, console_type, pricing_type, price, is_table) VALUES "
                        "(7, 'Lounge PS5', 'PS5', 'default', 500, 0), (8, '  ', 'TV', 'default', 0, 0), "
                        "(9, 'Spare', 'PS5', 'default', 0, 0)"));
    // Console 7 is paired by host id and console 8 by IP address. Console 9 has a host id but
    // paired = 0, so it must stay out of the known sets.
    ASSERT_TRUE(c->exec("INSERT INTO console_power_links (console_id, role, protocol, host_id, host_name, ip_address, "
                        "paired) VALUES (7, 'console', 'playstation', 'PS-HOST', 'ps', NULL, 1), "
                        "(8, 'display', 'lg_tv', '', 'tv', '192.168.1.50', 1), "
                        "(9, 'console', 'playstation', 'UNPAIRED', 'ps', NULL, 0)"));
  }
  finder::KnownDevices known() {
    // The address passed in stands for the server's own, which describe() reports as ThisServer.
    auto k = finder::load_known_with(*db_, {"192.168.1.2"});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The empty fallback keeps a failed load from being dereferenced.
    EXPECT_TRUE(k);
    return k ? *k : finder::KnownDevices{};
  }
  // Must stay above db_: members are initialised in declaration order and db_ opens this file. It
  // is also destroyed after db_.
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
};

inv::InventoryDevice device(char const* ip, inv::DeviceClass c) {
  auto d = inv::InventoryDevice::blank(make_address_v4(ip));
  d.device_class = c;
  return d;
}

TEST_F(DeviceFinder, KnownDevicesAndCounts) {
  auto const k = known();
  EXPECT_EQ(k.station_macs, std::set<std::string>{"aa:bb:cc:00:00:01"});
  EXPECT_EQ(k.paired_console_hosts, std::set<std::string>{"PS-HOST"});
  EXPECT_EQ(k.paired_display_ips, std::set<std::string>{"192.168.1.50"});
  // The paired display of console 8 and the unpaired link of console 9 are not counted here.
  EXPECT_EQ(k.paired_console_count, 1u);
  EXPECT_EQ(k.station_count, 1u);
  // Three consoles first, then one client; the unpaired console counts here too.
  EXPECT_EQ(finder::record_counts(*db_), (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
}

TEST_F(DeviceFinder, Describe) {
  auto const k = known();
  struct Case {
    char const* what;
    inv::InventoryDevice d;
    K kind;
    R recognition;
    bool pairing;
    std::optional<std::uint32_t> console_id;
    std::string name;
  };
  // Takes the device by value and returns the changed copy, so a case can be written as one
  // expression.
  auto with = [](inv::InventoryDevice d, auto f) {
    f(d);
    return d;
  };
  auto tv_with = [&](char const* ip, std::vector<tv::TvDriver> drivers, char const* name) {
    return with(device(ip, inv::DeviceClass::Television), [&](auto& d) {
      d.fingerprint = tv::TvFingerprint{{3000}, drivers};
      d.display_name = name;
    });
  };
  // The order of the cases matters, since the LG webOS one is picked out by index below. The first
  // case carries a MAC that is also in the directory, so it proves that the own address is tested
  // first.
  std::vector<Case> const cases{
      {"own address beats the directory",
       with(device("192.168.1.2", inv::DeviceClass::Unidentified), [](auto& d) { d.mac_address = "aa:bb:cc:00:00:01"; }),
       K::ThisServer, R::Recognized, false, std::nullopt, ""},
      {"directory MAC in other case",
       with(device("192.168.1.3", inv::DeviceClass::GuestDevice), [](auto& d) { d.mac_address = "aa:bb:cc:00:00:01"; }),
       K::Computer, R::Recognized, false, std::nullopt, ""},
      {"PlayStation without host id", device("192.168.1.4", inv::DeviceClass::PlayStation), K::PlayStation,
       R::Connectable, false, std::nullopt, ""},
      {"paired PlayStation",
       with(device("192.168.1.5", inv::DeviceClass::PlayStation), [](auto& d) {
         // The lower-case id still finds the link of console 7 stored as PS-HOST, so id and name
         // are filled in. Recognition compares the exact text, so the device remains Connectable;
         // the next case, with equal case, becomes Recognized.
         d.host_id = "ps-host";
         // Replaced in the result by the console's name. The paired TV shows the opposite: its
         // console name is two spaces, so the scanned name stays.
         d.display_name = "PS5-123";
       }),
       K::PlayStation, R::Connectable, true, 7, "Lounge PS5"},
      {"paired PlayStation, same host id",
       with(device("192.168.1.6", inv::DeviceClass::PlayStation), [](auto& d) { d.host_id = "PS-HOST"; }), K::PlayStation,
       R::Recognized, true, 7, "Lounge PS5"},
      {"unpaired link gives nothing",
       with(device("192.168.1.7", inv::DeviceClass::PlayStation), [](auto& d) { d.host_id = "UNPAIRED"; }),
       K::PlayStation, R::Connectable, true, std::nullopt, ""},
      {"Roku only", tv_with("192.168.1.8", {tv::TvDriver::Roku}, "Roku TV"), K::Television, R::Recognized, false,
       std::nullopt, "Roku TV"},
      {"LG webOS unpaired", tv_with("192.168.1.9", {tv::TvDriver::LgWebOs}, "LG"), K::Television, R::Connectable, true,
       std::nullopt, "LG"},
      {"paired TV, blank console name", tv_with("192.168.1.50", {tv::TvDriver::LgWebOs}, "Set"), K::Television,
       R::Recognized, true, 8, "Set"},
      {"unknown", device("192.168.1.10", inv::DeviceClass::Unidentified), K::Unidentified, R::Unidentified, false,
       std::nullopt, ""},
  };
  for (auto const& c : cases) {
    auto const out = finder::describe(k, c.d);
    EXPECT_EQ(out.kind, c.kind) << c.what;
    EXPECT_EQ(out.recognition, c.recognition) << c.what;
    EXPECT_EQ(out.pairing_supported, c.pairing) << c.what;
    EXPECT_EQ(out.console_id, c.console_id) << c.what;
    EXPECT_EQ(out.display_name, c.name) << c.what;
  }
  // Index 7 is the unpaired LG webOS set, whose fingerprint has port 3000 open and one driver.
  auto const lg = finder::describe(k, cases[7].d);
  EXPECT_EQ(lg.drivers, std::vector<std::string>{"LG webOS"});
  EXPECT_EQ(lg.open_ports, std::vector<std::uint16_t>{3000});
  EXPECT_EQ(lg.model, "LG");
}

TEST(DeviceFinderOrder, RecognitionThenKindThenName) {
  auto d = [](K k, R r, char const* name) {
    finder::DiscoveredNetworkDevice x;
    x.kind = k;
    x.recognition = r;
    x.display_name = name;
    return x;
  };
  std::vector<finder::DiscoveredNetworkDevice> list{
      d(K::GuestDevice, R::Recognized, "a"), d(K::Computer, R::Recognized, "b"),
      d(K::Unidentified, R::Unidentified, "z"), d(K::Computer, R::Recognized, "a"),
      d(K::Television, R::Connectable, "t")};
  // Connectable devices come first, then unidentified ones, then recognized ones. Among the three
  // recognized entries the kind decides before the name: both computers precede the guest device,
  // although its name is also "a".
  finder::sort_for_window(list);
  std::vector<std::string> names;
  for (auto const& x : list) names.push_back(std::string(finder::kind_name(x.kind)) + ":" + x.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Television:t", "Unidentified:z", "Computer:a", "Computer:b",
                                             "GuestDevice:a"}));
  // The window's form reads back.
  auto const back = finder::device_from_json(nlohmann::json::parse(finder::device_json(list[0]).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, K::Television);
  EXPECT_EQ(back->recognition, R::Connectable);
}

}  // namespace
