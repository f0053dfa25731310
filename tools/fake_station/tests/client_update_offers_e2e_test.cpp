// Update offers over loopback: stations report their OS and client version in
// their status reports; an idle one older than the catalogue's target is
// offered the installer of its platform, which the server fetched from a
// loopback release endpoint, checked against its sidecar digest and its
// signature, and serves from its cache on the file link.

#include "harness.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "../../../libs/server/tests/cloud_double.hpp"
#include "../../../libs/server/tests/update_signing.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_update_verify/verify.hpp"

using namespace e2e;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using vz_cloud_double::CloudDouble;
using vz_update_signing::TestSigner;

namespace {

// A cafe with its file link, a data folder of its own and the release
// endpoint the update catalogue points at.
struct UpdateCafe {
  std::unique_ptr<Harness> h;
  std::uint16_t file_port = 0;
  // Set once the app paths are initialised: the "updates" folder under the working root, which
  // cache_files() lists.
  fs::path cache;
  CloudDouble endpoint{{404}};
  TestSigner key;

  // The static counter is shared by every cafe in the process. Because it is incremented before
  // use, the first cafe gets 0x41, the next 0x42, and own() turns the low byte into part of the
  // MAC.
  int run_id = [] {
    static std::atomic<int> next{0x40};
    return ++next;
  }();

  // The order matters: the cache path can be read only after init(), and the file port and its
  // handler are in place before the listeners start. The catalogue settings follow, still ahead of
  // any station.
  UpdateCafe() {
    h = std::make_unique<Harness>(Harness::fast_timings(), 15s, 0, false);
    veradazud_server::models::app_paths::init(h->dir, {});
    cache = veradazud_server::models::app_paths::paths()->working_root / "updates";
    {
      // Binding to port 0 makes the system pick a free port. The acceptor closes at the end of
      // this block, which frees the port for the server's own file listener.
      asio::io_context io;
      asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
      file_port = a.local_endpoint().port();
    }
    h->set_network([&](auto& n) { n.file_port = file_port; });
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    handlers->file_client = srv::file_link_handler({});
    h->server->lock_blocking()->side_listener_handlers = handlers;
    h->start();
    set("update.target_version", " 6.0.0 ");
    set("update.client_base_url", endpoint.url() + "/client/");
    set(veradazud_update_verify::PUBLIC_KEY_SETTING, key.public_key());
  }
  // Overwrites an earlier value, which the tests use to change the catalogue while the server
  // runs. A failed write ends only this function, as ASSERT_TRUE returns from the function it
  // stands in.
  void set(std::string_view k, std::string const& v) {
    auto c = h->app->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, k, v));
  }
  // Serves the installer with its two companions: the hex digest, ending in a newline, and a
  // signature over the raw bytes. Without `sig` the cafe's own key signs, which is the key the
  // server is told to accept.
  void publish(std::string const& path, std::string const& bytes, std::optional<std::string> sig = std::nullopt) {
    endpoint.serve(path, bytes);
    endpoint.serve(path + ".sha256", veradazud_types::crypto::sha256_hex(bytes) + "\n");
    endpoint.serve(path + ".sig", sig.value_or(key.sign(bytes)));
  }
  // The offer throttle lasts for the process: each cafe's stations get MACs
  // of their own (the second byte), so that repeated runs start afresh.
  std::string own(std::string mac) const {
    // Two hex digits and the closing zero.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", run_id & 0xff);
    // Characters 3 and 4 are the second byte: in the first cafe "02:d1:00:00:00:01" becomes
    // "02:41:00:00:00:01". Applying this twice in one cafe changes nothing more, so an already
    // converted MAC may be passed to station().
    return mac.replace(3, 2, b);
  }
  // A station of this OS and client version that has sent one idle report.
  std::shared_ptr<fake_station::FakeStation> station(std::string mac, std::string version, std::string os,
                                                     std::string platform = "") {
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = own(std::move(mac));
    o.version = std::move(version);
    auto st = h->station(std::move(o));
    if (st) report(*st, os, platform);
    return st;
  }
  void report(fake_station::FakeStation& st, std::string const& os, std::string const& platform) {
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    info.os.os = os;
    info.os.platform = platform;
    auto r = h->run(st.ping_with(info));
    EXPECT_TRUE(r) << (r ? "" : r.error());
  }
  // Collects the offers received so far and clears nothing, so a count that stays at 1 shows that
  // no second offer came.
  std::vector<cs::ClientUpdateOffer> offers(fake_station::FakeStation const& st) const {
    std::vector<cs::ClientUpdateOffer> out;
    for (auto const& c : st.received())
      if (auto const* o = c.get_if<cmd::ClientUpdateAvailable>()) out.push_back(o->value);
    return out;
  }
  // A failed transfer gives an empty FileFetch, so callers check `header` before they read it. A
  // refusal by the server is different: there the header is present and its `success` is false.
  fake_station::FileFetch fetch(std::string id) {
    asio::ip::tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), file_port};
    auto r = h->run(fake_station::fetch_file(h->io.get_executor(), ep, std::move(id), "update", KEY));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : fake_station::FileFetch{};
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception.
    for (auto const& e : fs::directory_iterator(cache, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ClientUpdateOffers, AnOlderIdleStationIsOfferedTheCheckedInstallerAndFetchesIt) {
  UpdateCafe c;
  std::string const bytes(200000, 'i');
  c.publish("/client/windows/update-setup.exe", bytes);

  auto older = c.station("02:d1:00:00:00:01", "5.9.3", "Microsoft Windows 11 Pro");
  auto equal = c.station("02:d1:00:00:00:02", "6.0.0", "Microsoft Windows 10");
  ASSERT_TRUE(older && equal);
  ASSERT_TRUE(eventually([&] { return c.offers(*older).size() == 1; }));
  auto const o = c.offers(*older).front();
  // The setting was stored as " 6.0.0 ", so this also checks that the blanks around it are
  // dropped.
  EXPECT_EQ(o.version, "6.0.0");
  EXPECT_EQ(o.asset_id, "update-setup.exe");
  EXPECT_EQ(o.artifact_kind, "installer");
  EXPECT_EQ(o.sha256, veradazud_types::crypto::sha256_hex(bytes));
  EXPECT_EQ(o.file_size, bytes.size());
  EXPECT_TRUE(veradazud_update_verify::verify(bytes, o.signature, c.key.public_key()));

  // The station fetches exactly the checked bytes from the file link.
  auto got = c.fetch(o.asset_id);
  ASSERT_TRUE(got.header);
  EXPECT_TRUE(got.header->success) << got.header->error;
  EXPECT_EQ(got.header->sha256, o.sha256);
  EXPECT_EQ(std::string(got.body.begin(), got.body.end()), bytes);

  // A later report within the throttle brings no second offer; a second
  // older station is offered the cached installer without a new download.
  c.report(*older, "Microsoft Windows 11 Pro", "");
  // The leading "v" and the pre-release suffix must not keep the version from being read as older
  // than 6.0.0, and the server edition of Windows must get the same installer.
  auto second = c.station("02:d1:00:00:00:03", "v5.0.0-beta.1", "Windows Server 2022");
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return c.offers(*second).size() == 1; }));
  EXPECT_EQ(c.offers(*second).front().sha256, o.sha256);
  // An offer that should not come cannot be polled for, so the test leaves it half a second to
  // arrive before counting.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(c.offers(*older).size(), 1u);
  EXPECT_TRUE(c.offers(*equal).empty());
  EXPECT_EQ(c.endpoint.gets_of("/client/windows/update-setup.exe"), 1u);
}

TEST(ClientUpdateOffers, OnlyThePlatformsTheCatalogueListsAreOffered) {
  UpdateCafe c;
  // Blanks and capitals are deliberate: "MACOS" between spaces must still match the station that
  // reports "darwin".
  c.set("update.client_platforms", " Linux , MACOS ");
  std::string const mac_build = "macOS bundle";
  c.publish("/client/macos/update.app.tar.gz", mac_build);
  c.publish("/client/windows/update-setup.exe", "windows build");

  auto windows = c.station("02:d2:00:00:00:01", "5.0.0", "Windows 11");
  auto macos = c.station("02:d2:00:00:00:02", "5.0.0", "macOS 14.2", "darwin");
  ASSERT_TRUE(windows && macos);
  ASSERT_TRUE(eventually([&] { return c.offers(*macos).size() == 1; }));
  auto const o = c.offers(*macos).front();
  EXPECT_EQ(o.asset_id, "update.app.tar.gz");
  EXPECT_EQ(o.artifact_kind, "update");
  EXPECT_EQ(o.file_size, mac_build.size());
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(c.offers(*windows).empty());
  // The digest was not even requested, so the platform was ruled out before anything was fetched
  // for it.
  EXPECT_EQ(c.endpoint.gets_of("/client/windows/update-setup.exe.sha256"), 0u);
}

TEST(ClientUpdateOffers, AStationInASessionIsNotOffered) {
  UpdateCafe c;
  auto pricing = std::make_shared<veradazud_server::models::session_pricing::PricingSettingsView>();
  pricing->pricing.base_price_per_hour = 3600;
  veradazud_types::types::settings::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  pricing->pricing.groups.push_back(standard);
  // The lambda holds its own reference to the settings, so they live as long as the server can ask
  // for them.
  c.h->server->lock_blocking()->pricing_settings = [pricing] {
    return std::shared_ptr<veradazud_server::models::session_pricing::PricingSettingsView const>(pricing);
  };
  c.publish("/client/windows/update-setup.exe", "windows build");
  // Registered while the catalogue has no target, then seated.
  c.set("update.target_version", "");
  // Converted here because the session and the record are looked up by this MAC; station()
  // converts it again to the same value.
  std::string const mac = c.own("02:d4:00:00:00:01");
  auto st = c.station(mac, "5.0.0", "Windows 11");
  ASSERT_TRUE(st);
  cs::LoginData walk_in;
  walk_in.user_type = cs::UserType::Guest;
  walk_in.payment_type = cs::PaymentType::PrePaid;
  walk_in.total_seconds = 600;
  walk_in.hour_price = 3600;
  walk_in.payment_method = "cash";
  auto started = c.h->run(srv::start_session(c.h->server, mac, walk_in));
  ASSERT_TRUE(started) << started.error();
  std::string session_id;
  {
    // The record stays locked only for this block. The server needs it again when the next report
    // arrives.
    auto rec = (*c.h->record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session && rec->session->session_id);
    session_id = *rec->session->session_id;
  }
  c.set("update.target_version", "6.0.0");
  // Built by hand because the report() helper says Idle and carries no session id, while this
  // station must report the session the server gave it.
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Online;
  info.session_info.session_id = session_id;
  info.os.os = "Windows 11";
  ASSERT_TRUE(c.h->run(st->ping_with(info)));
  {
    // Confirms that the report left the session in place, so the missing offer below is that of a
    // seated station.
    auto rec = (*c.h->record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session.has_value());
    ASSERT_NE(rec->status, cs::ClientStatus::Idle);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(c.offers(*st).empty());
  EXPECT_EQ(c.endpoint.gets_of("/client/windows/update-setup.exe.sha256"), 0u);
}

TEST(ClientUpdateOffers, AnInstallerFailingItsChecksIsNeitherOfferedNorServed) {
  struct Case {
    std::string name;
    bool bad_digest;
  };
  // Each case gets its own cafe, so the cache and the request counts start empty.
  for (auto const& k : std::vector<Case>{{"signature by another key", false}, {"digest of other bytes", true}}) {
    UpdateCafe c;
    std::string const bytes = "tampered installer";
    // A signer with another seed: its signature fits the bytes but not the public key in the
    // settings.
    TestSigner stranger({7, 7, 7, 7, 7, 7, 7, 7});
    if (k.bad_digest) {
      c.publish("/client/linux/update.AppImage", bytes);
      // Replaces the digest that publish() just served. The signature stays valid, so only the
      // digest check can turn this installer down.
      c.endpoint.serve("/client/linux/update.AppImage.sha256", veradazud_types::crypto::sha256_hex("other"));
    } else {
      // Here the digest is right and only the signature is wrong.
      c.publish("/client/linux/update.AppImage", bytes, stranger.sign(bytes));
    }
    auto st = c.station("02:d3:00:00:00:0" + std::to_string(k.bad_digest ? 2 : 1), "5.0.0", "Ubuntu 24.04", "linux");
    ASSERT_TRUE(st);
    // Waits for the download of the installer itself, so that the empty offer list below is not
    // just a check made too early.
    ASSERT_TRUE(eventually([&] { return c.endpoint.gets_of("/client/linux/update.AppImage") == 1; })) << k.name;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(c.offers(*st).empty()) << k.name;
    EXPECT_TRUE(c.cache_files().empty()) << k.name << ": " << testing::PrintToString(c.cache_files());
    // Asks for the file by name without having been offered it; the answer must be a header that
    // reports failure.
    auto got = c.fetch("update.AppImage");
    ASSERT_TRUE(got.header) << k.name;
    EXPECT_FALSE(got.header->success) << k.name;
  }
}

}  // namespace
