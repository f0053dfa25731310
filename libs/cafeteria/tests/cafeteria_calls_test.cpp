// The cafeteria's cloud calls and controls below the window's commands: the
// administration route list and the address rule, the proxy and uploads
// against the loopback cloud, the QR card page and picture, and the relay
// slot with its start, stop, autostart and the settings change.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "loopback_cloud.hpp"
#include "cafeteria_test_db.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cafeteria/cloud_proxy.hpp"
#include "veradazud_server/models/cafeteria/qr_cards.hpp"
#include "veradazud_server/models/cafeteria/relay_control.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace proxy = veradazud_server::models::cafeteria::cloud_proxy;
namespace cards = veradazud_server::models::cafeteria::qr_cards;
namespace control = veradazud_server::models::cafeteria::relay_control;
namespace relay = veradazud_server::models::cafeteria::cloud_relay;
namespace cred = veradazud_server::models::cloud_credential;
namespace fs = std::filesystem;
using nlohmann::json;
using vz_loopback_cloud::eventually;
using namespace std::chrono_literals;

// Drives one coroutine to its end on the calling thread. The context is new for each call and
// run() returns once the coroutine has finished, so get() does not wait; an exception from the
// task is rethrown there. Work that must outlive the call needs another executor, which is why the
// fixture gives the relay its own pool.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

// Separates two refusals: a path whose form is unacceptable is malformed, a well-formed path that
// matches no permitted route is out of scope. A new route needs a row here, and near misses beside
// it show that the match stays exact.
TEST(CloudRoutes, OnlyTheAdministrationRoutesPass) {
  struct Case {
    std::string path;
    std::string code;  // empty: allowed
  };
  // Escapes are judged by what they decode to: %41 is the letter A and passes, while %2F is a
  // slash, %2e%2e is "..", and %25 is a percent sign that could begin a second escape. %4 is cut
  // short. The path "/v2/x/../admin" is both malformed and outside the scope and must report
  // malformed. A query is allowed after orders, but a trailing slash is not.
  std::vector<Case> const cases = {
      {"/v1/cafeteria/admin/orders?status=open", ""},
      {"/v1/cafeteria/admin/orders/", "path_out_of_scope"},
      {"/v1/cafeteria/admin/", "path_out_of_scope"},
      {"/v1/cafeteria/admin", "path_out_of_scope"},
      {"/v2/x/../admin", "path_malformed"},
      {"/v1/cafeteria/admin/tables/..", "path_malformed"},
      {"/v1/cafeteria/admin/tables/%2F", "path_malformed"},
      {"/v1/cafeteria/admin/tables/%2e%2e", "path_malformed"},
      {"/v1/cafeteria/admin/tables/%25", "path_malformed"},
      {"/v1/cafeteria/admin/tables/a;b", "path_malformed"},
      {"/v1/cafeteria/admin/tables/%4", "path_malformed"},
      {"/v1/cafeteria/admin/tables/%41", ""},
      {"/v1/cafeteria/admin/tables/7/open", ""},
      {"/v1/cafeteria/admin/orders/12/items/3/status", ""},
      {"/v1/cafeteria/admin/tables/7/orders/1", "path_out_of_scope"},
      {"/v1/cafeteria/admin/orders/12", "path_out_of_scope"},
      {"/v1/cafeteria/admin/orders/12/status", ""},
      {"/v1/cafeteria/admin/ai/balance", ""},
      {"https://evil/v1/cafeteria/admin/cafe", "path_malformed"},
      {"/v1/cafeteria/admin/cafe\r\nX: y", "path_malformed"},
  };
  for (auto const& c : cases) {
    auto r = proxy::validate_cloud_path(c.path);
    // The streamed r.error() is evaluated only if the expectation fails, so it is not called on a
    // successful result.
    if (c.code.empty())
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string() : r.error(), c.code) << c.path;
  }
}

// Blank text passes as no address. The scheme is compared without regard to case, and plain http
// is accepted only for the loopback names; ftp is refused even there. A space inside the host is
// malformed rather than a scheme error.
TEST(CloudRoutes, TheConfiguredAddressRule) {
  struct Case {
    std::string url;
    std::string code;
  };
  for (auto const& c : std::vector<Case>{{"", ""},
                                         {"   ", ""},
                                         {"HTTPS://CLOUD.EXAMPLE", ""},
                                         {"http://localhost", ""},
                                         {"http://localhost:8080/api", ""},
                                         {"http://127.0.0.1:9", ""},
                                         {"http://cloud.example", "cloud_api_url_must_be_https"},
                                         {"ftp://127.0.0.1", "cloud_api_url_must_be_https"},
                                         {"https://cloud .example", "cloud_api_url_malformed"}}) {
    auto r = proxy::validate_cloud_url(c.url);
    EXPECT_EQ(r ? std::string() : r.error(), c.code) << c.url;
  }
}

TEST(CloudProxy, ForwardsWithTheTokenAndPassesTheCloudsAnswer) {
  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/admin/orders?status=open", 200, R"([{"id":"o-1"}])");
  cloud.serve_http("/v1/cafeteria/admin/tables/7/open", 204, "");
  cloud.serve_http("/v1/cafeteria/admin/tables/8/open", 404, "no such table");
  cloud.serve_http("/v1/cafeteria/admin/tables/9/open", 500, "");
  // The extra slashes check that the base is trimmed before the path is joined, since the calls
  // below must still get the answers registered for the plain targets.
  auto const base = cloud.base_url() + "///";
  // The lower-case method is deliberate: "get" must be accepted like "GET", while OPTIONS is
  // refused further down.
  auto got = proxy::cloud_proxy_request(base, "tok-9", "get", "/v1/cafeteria/admin/orders?status=open", std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, json::parse(R"([{"id":"o-1"}])"));
  EXPECT_EQ(cloud.requests().back().authorization, "Bearer tok-9");
  auto empty = proxy::cloud_proxy_request(base, "tok-9", "POST", "/v1/cafeteria/admin/tables/7/open", json::object());
  ASSERT_TRUE(empty) << empty.error();
  // A 204 has no body, and the proxy reports that as JSON null within a success.
  EXPECT_EQ(*empty, nullptr);
  auto text = proxy::cloud_proxy_request(base, "tok-9", "POST", "/v1/cafeteria/admin/tables/8/open", std::nullopt);
  ASSERT_FALSE(text);
  // The error of a failed call is the cloud's body as JSON text. Plain text therefore arrives as a
  // quoted JSON string, and the empty body of the 500 below as the word null.
  EXPECT_EQ(text.error(), "\"no such table\"");
  auto failed = proxy::cloud_proxy_request(base, "tok-9", "POST", "/v1/cafeteria/admin/tables/9/open", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "null");
  // Counted before the refused calls, so that an equal count afterwards proves that none of the
  // three was sent.
  auto const seen = cloud.requests().size();
  for (auto const& [method, path, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"OPTIONS", "/v1/cafeteria/admin/cafe", "method_invalid"},
           {"GET", "/v1/cafeteria/admin/tables/%2F", "path_malformed"},
           {"GET", "/v1/cafeteria/admin/tables/7/orders/1", "path_out_of_scope"}}) {
    auto r = proxy::cloud_proxy_request(base, "tok-9", method, path, std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), code) << path;
  }
  EXPECT_EQ(cloud.requests().size(), seen) << "refused calls reach nobody";
  // Relies on nothing listening on port 1 of the loopback address; the failed connection must give
  // the fixed code and not a system message.
  auto down = proxy::cloud_proxy_request("http://127.0.0.1:1", "t", "GET", "/v1/cafeteria/admin/cafe", std::nullopt);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "cloudUnreachable");
}

// The refusals come first and the single good upload last, because the check for an empty request
// list only means something before anything has been sent.
TEST(CloudUpload, KindSizeAndContentAreCheckedBeforeTheCloudIsAsked) {
  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/admin/upload/product", 200, R"({"url":"https://img/1"})");
  // Exactly 64 bytes that begin with the JPEG signature FF D8 FF. This passes, while the copy one
  // byte shorter, 63, is too small, so the two fix the lower limit.
  std::vector<std::uint8_t> jpeg(64, 0);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  jpeg[2] = 0xFF;
  std::vector<std::uint8_t> small(jpeg.begin(), jpeg.end() - 1);
  // A genuine GIF signature, long enough to pass the size check, so the refusal can only come from
  // the type.
  std::vector<std::uint8_t> gif(100, 0);
  std::memcpy(gif.data(), "GIF89a", 6);
  std::vector<std::uint8_t> riff(100, 0);
  // A WebP file is a RIFF container with WEBP at bytes 8 to 11. WEBX in that place checks that
  // RIFF alone is not enough.
  std::memcpy(riff.data(), "RIFF....WEBX", 12);
  struct Case {
    std::string kind;
    std::vector<std::uint8_t> const* bytes;
    std::string code;
  };
  // The first row has valid bytes and only a capital letter wrong, so kinds are compared exactly.
  for (auto const& c : std::vector<Case>{{"Product", &jpeg, "kind_invalid"},
                                         {"product", &small, "file_too_small"},
                                         {"product", &gif, "unsupported_mime"},
                                         {"cafe-logo", &riff, "unsupported_mime"}}) {
    auto r = proxy::cloud_upload(cloud.base_url(), "tok", c.kind, "f.bin", *c.bytes);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error(), c.code);
  }
  // One byte over the limit. The content is all zeros and no image either, so the expected code
  // also shows that size is judged before type.
  std::vector<std::uint8_t> big(proxy::MAX_UPLOAD_BYTES + 1, 0);
  EXPECT_EQ(proxy::cloud_upload(cloud.base_url(), "tok", "product", "f", big).error(), "file_too_large");
  EXPECT_TRUE(cloud.requests().empty());
  auto sent = proxy::cloud_upload(cloud.base_url(), "tok", "product", "tea.jpg", jpeg);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["url"], "https://img/1");
  EXPECT_EQ(proxy::sniff_image(jpeg), std::optional<std::string>("image/jpeg"));
}

TEST(QrCards, ThePageEscapesNamesAndOneCardFillsTheRow) {
  // The ampersand has to be escaped without touching the entities made for the other characters;
  // replaced last, it would turn &lt; into &amp;lt;.
  EXPECT_EQ(cards::html_escape("A&B <Bar> \"'"), "A&amp;B &lt;Bar&gt; &quot;&#39;");
  auto one = cards::build_qr_page({{"A&B <Bar>", "A1", "https://x/1", std::string("4821")}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_NE(one->find("<h2>A&amp;B &lt;Bar&gt;</h2>"), std::string::npos);
  EXPECT_NE(one->find(R"(<section class="qr-card single"><h2>)"), std::string::npos);
  EXPECT_NE(one->find(R"(<p class="qr-print-security">4821</p>)"), std::string::npos);
  // The width is a whole number of pixels per module: 29 times 23 is 667.
  EXPECT_NE(one->find(R"(width="667")"), std::string::npos);  // 29 modules of 23 px
  // One card has no security code and the other an empty one; both must leave the line out. Two
  // cards also lose the single class.
  auto two = cards::build_qr_page({{"T1", "1", "https://x/1", std::nullopt}, {"T2", "2", "https://x/2", std::string()}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->find("qr-card single"), std::string::npos);
  // The closing quote and bracket in the search text look for the element itself, so the bare
  // class name elsewhere in the page would not count.
  EXPECT_EQ(two->find("qr-print-security\">"), std::string::npos);
  EXPECT_EQ(cards::build_qr_page({}).error(), "no_items");
  // 3000 bytes are more than the largest QR code can hold, which is 2953 in byte mode. The
  // expected text is the system's message for ERANGE.
  auto too_long = cards::build_qr_page({{"T", "1", std::string(3000, 'u'), std::nullopt}});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "qr encode failed: Numerical result out of range");

  auto svg = cards::table_qr_svg("cafe", "A1", "tok");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("#0a0a0f"), std::string::npos);
  // The slash in "x/y" is expected to stay as it is in the address.
  EXPECT_EQ(cards::table_order_url("cafe", "x/y", "t"), "https://veradazud.com/cafe/x/y?t=t");
}

TEST(QrCards, ThePageFolderIsThisUsersAloneAndNoLinkRedirectsTheFile) {
  // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/vz-qr-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path const root = tmpl;
  auto written = cards::write_qr_page(root, "<html></html>");
  ASSERT_TRUE(written) << written.error();
  struct stat st {};
  // lstat describes the entry itself, so a link would show up as a link and not with the mode of
  // its target. The mask 0777 drops the file-type bits before the comparison.
  ASSERT_EQ(::lstat((root / "veradazud-qr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(written->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*written);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<html></html>");

  // A folder of that name planted as a link elsewhere is not used.
  fs::path const other = fs::path(tmpl + std::string("-other"));
  // Builds a second tree beside the first, in which the expected folder name is already taken by a
  // link to target.
  fs::create_directories(other / "tmp");
  fs::create_directories(other / "target");
  fs::create_directory_symlink(other / "target", other / "tmp" / "veradazud-qr");
  auto refused = cards::write_qr_page(other / "tmp", "<html></html>");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tempdir failed: ")) << refused.error();
  // The error alone would not show that nothing was written through the link; the empty target
  // does.
  EXPECT_TRUE(fs::is_empty(other / "target"));
  fs::remove_all(root);
  fs::remove_all(other);
}

// The relay slot with a database file, a stored cloud token and a window.
class Control : public ::testing::Test {
 protected:
  // Puts the process-wide state into a known condition: credentials reset, a fixed key installed
  // before any token is stored, the relay's home set, and the live settings copied for TearDown to
  // put back.
  void SetUp() override {
    db_ = file_.db();
    cred::reset_for_tests();
    veradazud_types::crypto::InstallationKey key{};
    key.fill(3);
    cred::set_installation_key(key);
    app_ = std::make_shared<relay::RelayApp>();
    app_->db = db_;
    app_->blocking = pool_.get_executor();
    // May be called from a pool thread, hence the mutex. A payload without a state is recorded as
    // an empty string.
    app_->emit = [this](std::string_view name, json const& payload) -> veradazud_types::Result<void> {
      if (name == "cafeteria_relay_status") {
        std::lock_guard lk(mu_);
        states_.push_back(payload.value("state", ""));
      }
      return {};
    };
    // The relay runs on a pool of its own, because the context inside run() is gone as soon as the
    // start call returns.
    control::set_relay_home({app_, relay_pool_.get_executor(), {}});
    auto g = veradazud_types::types::settings::global_settings()->lock();
    saved_ = *g;
    cloud_.serve_http("/v1/cafeteria/relay/bootstrap", 200, R"({})");
  }
  // The relay is stopped first, since its callback captures this fixture and it uses the database
  // and the pools. Only then are the shared settings and credentials restored and the blocking
  // pool joined.
  void TearDown() override {
    run(control::cafeteria_stop_relay());
    {
      auto g = veradazud_types::types::settings::global_settings()->lock();
      *g = saved_;
    }
    cred::reset_for_tests();
    pool_.join();
  }
  // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper, not
  // the test that called it.
  void store_token() {
    auto c = db_->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-7"));
  }
  // Starts from the default section and sets only the switch and the loopback address, so tests
  // change single fields on a copy.
  veradazud_types::types::settings::CafeteriaSettings enabled_section() {
    veradazud_types::types::settings::CafeteriaSettings s;
    s.enabled = true;
    s.cloud_api_url = cloud_.base_url();
    return s;
  }
  // Asks the relay module for its current state, not the list collected by the callback.
  std::string last_state() { return relay::current_relay_state().value("state", ""); }

  vz_cafe_test::CafeDbFile file_;
  std::shared_ptr<veradazud_db::DbConn> db_;
  asio::thread_pool pool_{2};
  asio::thread_pool relay_pool_{1};
  std::shared_ptr<relay::RelayApp> app_;
  vz_loopback_cloud::LoopbackCloud cloud_;
  std::mutex mu_;
  std::vector<std::string> states_;
  veradazud_types::types::settings::Settings saved_;
};

// Each step removes one obstacle so that the next refusal shows: first the switch, then the
// missing token, then a plain http address with the token stored. The settings lock is confined to
// short blocks so that it is free again when the start runs.
TEST_F(Control, StartRefusesWithoutTheSwitchOrTheToken) {
  EXPECT_EQ(run(control::cafeteria_start_relay()).error(), "cafeteria_disabled");
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->cafeteria = enabled_section();
  }
  EXPECT_EQ(run(control::cafeteria_start_relay()).error(), "cafeteriaCloudTokenMissing");
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->cafeteria.cloud_api_url = "http://cloud.example";
  }
  store_token();
  EXPECT_EQ(run(control::cafeteria_start_relay()).error(), "cloud_api_url_must_be_https");
  EXPECT_FALSE(control::relay_running());
  EXPECT_EQ(cloud_.connections(), 0);
}

TEST_F(Control, TheSettingsChangeStartsStopsAndRestoresTheLiveSectionWhenTheSaveFails) {
  store_token();
  std::vector<veradazud_types::types::settings::Settings> saved_docs;
  // Captured by reference, so changing it later in the test alters what the same save function
  // does.
  bool fail_save = false;
  control::SaveSettings save = [&](veradazud_types::types::settings::Settings doc)
      -> asio::awaitable<veradazud_types::Result<void>> {
    if (fail_save) co_return veradazud_types::Result<void>{veradazud_types::in_error, std::string("settingsSaveFailed")};
    saved_docs.push_back(std::move(doc));
    co_return veradazud_types::Result<void>{};
  };
  auto on = enabled_section();
  ASSERT_TRUE(run(control::apply_settings_change(on, save)));
  ASSERT_EQ(saved_docs.size(), 1u);
  EXPECT_TRUE(saved_docs[0].cafeteria.enabled);
  // The relay counts as running as soon as the change returns, but the connection is made on
  // another thread, so the connected state has to be waited for.
  EXPECT_TRUE(control::relay_running());
  ASSERT_TRUE(eventually([&] { return last_state() == "connected"; }));
  EXPECT_EQ(cloud_.requests().front().authorization, "Bearer tok-7");

  // A failed save leaves the live section as the file has it.
  fail_save = true;
  // Differs from the live section in two fields, so comparing the whole section afterwards shows
  // that both were rolled back and not just the switch.
  auto off = on;
  off.enabled = false;
  off.tipping_enabled = true;
  EXPECT_EQ(run(control::apply_settings_change(off, save)).error(), "settingsSaveFailed");
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    EXPECT_EQ(g->cafeteria, on);
  }
  // The switch-off was never saved, so the relay must not have been left stopped.
  EXPECT_TRUE(control::relay_running());
  // A refused address stores nothing.
  auto bad = on;
  bad.cloud_api_url = "http://cloud.example";
  EXPECT_EQ(run(control::apply_settings_change(bad, save)).error(), "cloud_api_url_must_be_https");

  fail_save = false;
  // The stop has to interrupt a live connection; the limit of five seconds fails the test if it
  // waits for a long timeout instead.
  auto const stop_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(control::apply_settings_change(off, save)));
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
  EXPECT_FALSE(control::relay_running());
  // Checked without polling: the change returns only after the relay has reached idle.
  EXPECT_EQ(last_state(), "idle");

  // A restart with the switch on starts it again from the autostart.
  {
    // Sets the live section directly, as a program that has just loaded its file would have it;
    // the same section goes into the load result passed to the autostart.
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->cafeteria = on;
  }
  veradazud_types::types::settings::Settings doc;
  doc.cafeteria = on;
  veradazud_types::Result<veradazud_types::types::settings::Settings> loaded(std::move(doc));
  run(control::autostart_if_enabled(loaded));
  EXPECT_TRUE(control::relay_running());
  ASSERT_TRUE(eventually([&] { return last_state() == "connected"; }));
  // One connection from the first change and one from the autostart, so neither the failed save
  // nor the refused address caused a reconnect.
  EXPECT_EQ(cloud_.connections(), 2);
  run(control::cafeteria_stop_relay());
  EXPECT_EQ(last_state(), "idle");
  run(control::cafeteria_stop_relay());  // twice is no error
  EXPECT_FALSE(control::relay_running());
}

}  // namespace
