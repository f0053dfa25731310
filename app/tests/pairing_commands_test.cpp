// Pairing new client PCs through the dispatcher, on a real database file:
// the wizard's decision and its stored state, a pairing session with its
// six-digit code (no cloud token: nothing leaves the machine), stations that
// announce themselves on the LAN and their approval, the device names of
// the LAN scan and its summary, and, inside a private network namespace,
// the scan's progress events and the self-check of the server's ports.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include <boost/asio/ip/tcp.hpp>

#include "admin_reset_station.hpp"
#include "cloud_double.hpp"
#include "money_app_support.hpp"
#include "netns_support.hpp"
#include "test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/pairing/pairing.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/types/global_settings.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace ar = veradazud_server::models::admin_reset;
namespace pairing = veradazud_server::models::pairing;
namespace ui = veradazud_server::models::ui_handle;
namespace dc = veradazud_types::network::datagram_crypto;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace gen = veradazud_types::types::general;
namespace vs = veradazud_types::types::settings;
using Bytes = std::vector<std::uint8_t>;

namespace {

class Events : public ui::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back(Json{{"event", std::string(name)}, {"payload", payload}});
  }
  Json named(std::string const& name) {
    std::lock_guard lk(mu_);
    Json out = Json::array();
    for (auto const& e : events_)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Json> events_;
};

struct PairingApp : MoneyApp {
  PairingApp() {
    state->ui = ui::UiHandle::sink(events);
    pairing::close_setup_window();
  }
  void directory(char const* mac, char const* name) {
    auto c = state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, ip, last_seen, add_time) VALUES (?1, ?2, '', 0, 0)",
                        mac, name));
  }
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

class KeyScope {
 public:
  explicit KeyScope(std::string key, std::string admin = "clientadmin") : saved_(vs::global_settings()->snapshot()) {
    auto s = saved_;
    s.network.connection_key = std::move(key);
    s.client_settings.admin_username = std::move(admin);
    s.client_settings.admin_password_hash = "$argon2id$hash";
    vs::global_settings()->replace(std::move(s));
  }
  ~KeyScope() { vs::global_settings()->replace(saved_); }

 private:
  vs::Settings saved_;
};

TEST(PairingWizard, ShownOncePerVersionAndDayUntilDismissed) {
  PairingApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const decision = [&](bool show, bool first, bool clients) {
    return Json{{"show", show}, {"firstRunOfVersion", first}, {"hasClients", clients}};
  };
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(true, true, false));
  EXPECT_EQ(m.call("pairing_wizard_mark_shown"), Json());
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(false, false, false));
  // The next local day, still no station: shown again.
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE app_settings SET value = '2000-01-01' WHERE key = 'pairing.wizard_last_shown_day'"));
  }
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(true, false, false));
  m.directory("aa:bb:cc:00:00:01", "PC 1");
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(false, false, true));
  // Another program version: shown whatever the stations or the day.
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE app_settings SET value = '0.0.1' WHERE key = 'pairing.wizard_seen_version'"));
  }
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(true, true, true));

  EXPECT_EQ(m.call("pairing_wizard_reminder_enabled"), true);
  EXPECT_EQ(m.call("pairing_wizard_dismiss_forever"), Json());
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(false, false, true));
  EXPECT_EQ(m.call("pairing_wizard_reminder_enabled"), false);
  EXPECT_EQ(m.call("set_pairing_wizard_reminder", {{"enabled", true}}), Json());
  EXPECT_EQ(m.call("pairing_wizard_reminder_enabled"), true);
  EXPECT_EQ(m.call("pairing_wizard_should_show"), decision(true, true, true));
}

TEST(PairingWizard, AuthorityRule) {
  PairingApp m;
  m.directory("aa:bb:cc:00:00:01", "PC 1");
  // Nobody signed in: refused, but the decision still answers.
  EXPECT_EQ(m.call("pairing_wizard_should_show"), (Json{{"show", false}, {"firstRunOfVersion", false}, {"hasClients", true}}));
  EXPECT_EQ(m.call("pairing_wizard_mark_shown"), "cashierRequired");
  // A role of the detailed form (0x4000) with auth bit 0x1 but not 0x10000
  // is refused by the second check.
  auto const role = m.add_role("desk", [](gen::CashierRole& r) { r.auth_mask = 0x4001; });
  m.sign_in(m.add_cashier("desk", rt::Role{role}));
  EXPECT_EQ(m.call("pairing_start"), "cashierPermissionDenied");
  EXPECT_EQ(m.call("set_pairing_wizard_reminder", {{"enabled", false}}), "cashierPermissionDenied");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'pairing.%'"), 0);
  // While the cafe is first set up, no sign-in is needed.
  pairing::open_setup_window();
  EXPECT_EQ(m.call("pairing_wizard_mark_shown"), Json());
  pairing::close_setup_window();
}

TEST(PairingSession, StartAnswersALiveSixDigitCode) {
  PairingApp m;
  KeyScope key("cafe-key");
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const before = m.call("pairing_status");
  EXPECT_EQ(before["status"]["active"], false) << before;
  EXPECT_EQ(before["status"]["code"], nullptr);
  EXPECT_EQ(before["status"]["seconds_remaining"], 0);

  auto const first = m.call("pairing_start");
  auto const& st = first["status"];
  ASSERT_TRUE(st["code"].is_string()) << first;
  EXPECT_TRUE(std::regex_match(st["code"].get<std::string>(), std::regex("[0-9]{6}")));
  EXPECT_EQ(st["active"], true);
  EXPECT_GT(st["seconds_remaining"].get<int>(), 1790);
  EXPECT_EQ(st["paired_clients"], 0);
  EXPECT_EQ(st["failed_attempts"], 0);
  // No cloud access token is stored: nothing is published.
  EXPECT_EQ(first["cloud_published"], false);
  EXPECT_TRUE(first["lan_addresses"].is_array());
  EXPECT_TRUE(first["download_url"].is_string());
  Json keys = Json::array();
  for (auto const& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Json{"cloud_published", "download_url", "lan_addresses", "status"}));

  EXPECT_EQ(m.call("pairing_status")["status"]["code"], st["code"]);
  EXPECT_EQ(m.call("pairing_stop"), Json());
  EXPECT_EQ(m.call("pairing_status")["status"]["active"], false);

  // An empty connection key still gives a code, never a configuration.
  KeyScope blank("  ");
  auto const second = m.call("pairing_start");
  EXPECT_EQ(second["status"]["active"], true);
  EXPECT_EQ(second["cloud_published"], false);
  EXPECT_EQ(m.call("pairing_stop"), Json());
}

TEST(PairingSession, CloudCollisionsMintNewCodesAndTheOldCodeIsWithdrawn) {
  PairingApp m;
  KeyScope key("cafe-key");
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  vz_cloud_double::CloudDouble cloud_double({201, 204, 409});
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "cloud.url", cloud_double.url()));
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "cloud.access_token", "tok"));
  }
  auto const first = m.call("pairing_start");
  EXPECT_EQ(first["cloud_published"], true) << first;
  auto const first_code = first["status"]["code"].get<std::string>();
  // A new start publishes the new code (204), then withdraws the first one;
  // from then on the cloud answers 409 to everything.
  auto const second = m.call("pairing_start");
  EXPECT_EQ(second["status"]["active"], true);
  EXPECT_EQ(second["cloud_published"], true);
  EXPECT_NE(second["status"]["code"], first["status"]["code"]);
  auto const seen = cloud_double.seen();
  ASSERT_GE(seen.size(), 3u);
  auto const lookup = veradazud_types::network::pairing::cloud_lookup_id(
      veradazud_types::network::pairing::code_bytes(first_code));
  EXPECT_TRUE(seen[2].starts_with("DELETE /v1/cloud/pairing/" + lookup + " ")) << seen[2];
  auto const third = m.call("pairing_start");
  // Eight collisions: eight codes minted in all, the last active, unpublished.
  auto const after = cloud_double.seen();
  std::size_t posts = 0;
  for (std::size_t i = 3; i < after.size(); ++i) posts += after[i].starts_with("POST ");
  EXPECT_EQ(posts, 8u);
  EXPECT_EQ(third["status"]["active"], true);
  EXPECT_EQ(third["cloud_published"], false);
  EXPECT_EQ(m.call("pairing_stop"), Json());
}

Bytes presence_bytes(std::string const& mac, std::string const& host, dc::Key32 const& pub, std::string version,
                     bool has_config) {
  auto d = admin_reset_station::request_bytes(4, mac, host, pub, 3);
  d[3] = 'P';
  d.insert(d.end(), version.begin(), version.end());
  d.push_back(static_cast<std::uint8_t>(version.size()));
  d.push_back(has_config ? 1 : 0);
  return d;
}

TEST(DiscoveredClients, ListedBesideTheDirectoryAndApproved) {
  PairingApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("list_discovered_clients"), Json::array());
  EXPECT_EQ(m.call("connect_discovered_client", {{"mac", "aa:bb:cc:dd:ee:01"}}), "wizardStationGone");

  m.directory("AA:BB:CC:DD:EE:01", "Corner PC");
  dc::Key32 secret{};
  secret.fill(5);
  auto const pub = *dc::x25519_public(secret);
  auto const datagram = presence_bytes("AA-BB-CC-DD-EE-01", "", pub, "5.3.6", false);
  boost::asio::ip::udp::endpoint const from(boost::asio::ip::make_address("198.51.100.44"), 45001);
  (void)vz_test::run_on(m.rt.b, ar::responder().handle_datagram(m.state->server, datagram, from));

  auto const list = m.call("list_discovered_clients");
  ASSERT_EQ(list.size(), 1u) << list;
  auto const& e = list[0];
  EXPECT_EQ(e["mac"], "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(e["hostname"], "aa:bb:cc:dd:ee:01");  // blank name: the MAC
  EXPECT_EQ(e["app_version"], "5.3.6");
  EXPECT_EQ(e["ip"], "198.51.100.44");
  EXPECT_EQ(e["has_config"], false);
  EXPECT_EQ(e["registered_display_name"], "Corner PC");
  EXPECT_EQ(e["connected"], false);
  EXPECT_EQ(e["approval_sent_at"], nullptr);
  EXPECT_EQ(e["approval_stalled"], false);
  EXPECT_FALSE(e["other_subnet_server_ip"].is_null());  // another subnet than this machine's

  // Without the client administrator account nothing can be handed over.
  {
    KeyScope no_admin("cafe-key", "  ");
    EXPECT_EQ(m.call("connect_discovered_client", {{"mac", "aa:bb:cc:dd:ee:01"}}),
              "adminRecoveryCredentialsUnavailable");
    EXPECT_EQ(m.call("list_discovered_clients").size(), 1u);
  }
  KeyScope creds("cafe-key");
  bool ok = false;
  EXPECT_EQ(m.call("connect_discovered_client", {{"mac", "aa:bb:cc:dd:ee:01"}}, &ok), Json());
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.call("list_discovered_clients"), Json::array());
  EXPECT_TRUE(ar::responder().approval_sent_at().contains("aa:bb:cc:dd:ee:01"));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'connectionWizardConnected' AND "
                    "message = 'transport=lan;source=198.51.100.44;hasConfig=false'"),
            1);

  // The station's next announcement is answered with the signed approval,
  // which only its secret opens.
  auto const answer = vz_test::run_on(m.rt.b, ar::responder().handle_datagram(m.state->server, datagram, from));
  ASSERT_TRUE(answer);
  auto const req = veradazud_types::network::admin_reset::decode_presence(datagram)->request;
  auto const opened = admin_reset_station::station_open(*answer, secret, req, true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->connection_key, "cafe-key");
  EXPECT_EQ(opened->admin_username, "clientadmin");

  // Only an administrator connects stations.
  m.sign_in(m.add_cashier("ana", rt::Default{}));
  EXPECT_EQ(m.call("list_discovered_clients"), "adminRequired");
}

TEST(NetworkScan, DeviceNamesAndSummary) {
  PairingApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("set_network_device_name", {{"deviceKey", "  "}, {"name", "Printer"}}), "device key is empty");
  EXPECT_EQ(m.call("set_network_device_name", {{"deviceKey", "aa:bb:cc:00:00:09"}, {"name", " Printer "}}), Json());
  EXPECT_EQ(m.call("get_network_device_names"), Json::parse(R"([["aa:bb:cc:00:00:09", "Printer"]])"));
  EXPECT_EQ(m.call("set_network_device_name", {{"deviceKey", "aa:bb:cc:00:00:09"}, {"name", "  "}}), Json());
  EXPECT_EQ(m.call("get_network_device_names"), Json::array());

  m.directory("aa:bb:cc:00:00:01", "PC 1");
  auto const device = [](char const* kind, char const* recognition) {
    return Json{{"ip_address", "192.168.1.9"}, {"mac_address", nullptr}, {"vendor", nullptr}, {"kind", kind},
                {"recognition", recognition}, {"display_name", ""}, {"console_id", nullptr}, {"host_id", nullptr},
                {"running_app", nullptr}, {"power_state", nullptr}, {"model", nullptr}, {"product", nullptr},
                {"system_version", nullptr}, {"open_ports", Json::array()}, {"wake_mac", nullptr},
                {"found_via", Json{"arp"}}, {"drivers", Json::array()}, {"pairing_supported", false}};
  };
  Json const devices{device("Television", "Connectable"), device("PlayStation", "Recognized"),
                     device("Computer", "Recognized"),   device("GuestDevice", "Recognized"),
                     device("Unidentified", "Unidentified"), device("NetworkGear", "Recognized"),
                     device("ThisServer", "Recognized")};
  EXPECT_EQ(m.call("get_network_scan_summary", {{"devices", devices}}),
            (Json{{"awaiting_setup", 1}, {"consoles_paired", 1}, {"consoles_total", 0}, {"displays_paired", 0},
                  {"displays_expected", 0}, {"computers_recognized", 1}, {"computers_total", 1},
                  {"guest_devices", 1}, {"unidentified", 1}}));
  bool ok = true;
  m.call("get_network_scan_summary", {{"devices", Json{device("Toaster", "Recognized")}}}, &ok);
  EXPECT_FALSE(ok);
}

TEST(SelfCheck, FirewallRepairIsUnsupported) {
  PairingApp m;
  EXPECT_EQ(m.call("network_check_fix_firewall"), (Json{{"launched", false}, {"detail", "unsupported_platform"}}));
}

enum : int { SCAN_EVENTS = vz_netns::FIRST_TEST_CODE, SCAN_RESULT, CHECK_ITEMS, CHECK_OVERALL };

TEST(NetworkScan, ProgressRunsConsolesToDoneWithoutAPrivateNetwork) {
  vz_netns::expect_child_ok([] {
    if (int const rc = vz_netns::enter(); rc != vz_netns::OK) return rc;
    if (std::system("ip link set lo up") != 0) return int(vz_netns::SETUP);
    PairingApp m;
    m.sign_in(m.add_cashier("boss", rt::Admin{}));
    auto const result = m.call("scan_network_devices");
    if (result != Json::array()) return int(SCAN_RESULT);
    auto const progress = m.events->named("network_scan_progress");
    if (progress.size() != 4) return int(SCAN_EVENTS);
    char const* phases[] = {"Consoles", "Displays", "Computers", "Done"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (progress[i]["phase"] != phases[i] || progress[i]["found"] != 0) return int(SCAN_EVENTS);
      if (progress[i]["finished_at"].is_null() != (i < 3)) return int(SCAN_EVENTS);
    }
    return int(vz_netns::OK);
  });
}

TEST(SelfCheck, ListenersUpPassEveryProbe) {
  vz_netns::expect_child_ok([] {
    if (int const rc = vz_netns::enter(); rc != vz_netns::OK) return rc;
    if (std::system("ip link set lo up && ip link add vz0 type veth peer name vz1 && ip link set vz1 up && "
                    "ip link set vz0 up && ip addr add 10.9.8.7/24 dev vz0 >/dev/null 2>&1") != 0)
      return int(vz_netns::SETUP);
    PairingApp m;
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> listeners;
    for (int i = 0; i < 3; ++i)
      listeners.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
          io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0)));
    auto s = vs::global_settings()->snapshot();
    s.network.tcp_port = listeners[0]->local_endpoint().port();
    s.network.file_port = listeners[1]->local_endpoint().port();
    s.network.rm_port = listeners[2]->local_endpoint().port();
    vs::global_settings()->replace(s);
    auto const report = m.call("network_check_run");
    Json ids = Json::array();
    for (auto const& item : report["items"]) {
      ids.push_back(item["id"]);
      bool const firewall = item["id"] == "firewallRule";
      if (item["status"] != (firewall ? "skipped" : "pass")) return int(CHECK_ITEMS);
    }
    if (ids != Json{"lanAddress", "loopback.tcpCommand", "loopback.fileTransfer", "loopback.remoteManagement",
                    "lan.tcpCommand", "lan.fileTransfer", "lan.remoteManagement", "firewallRule"})
      return int(CHECK_ITEMS);
    if (report["overall"] != "pass" || report["canAutoFix"] != false || report["platform"] != "linux" ||
        report["lanAddresses"] != Json{"10.9.8.7"})
      return int(CHECK_OVERALL);
    return int(vz_netns::OK);
  });
}

}  // namespace
