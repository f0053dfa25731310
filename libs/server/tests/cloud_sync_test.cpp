// The cloud copies a settings save brings up to date, against a loopback
// double of the cloud: the cafe profile and the settings document are sent
// only when changed since the cloud last accepted them, a refused push is
// sent again by the next one (after an hour when the token was refused),
// and without a token nothing leaves.

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace asio = boost::asio;
namespace profile = veradazud_server::models::cafe_profile_sync;
namespace cloud = veradazud_server::models::cloud_settings;
namespace st = veradazud_types::types::settings;
using nlohmann::json;
using vz_cloud_double::CloudDouble;

namespace {

// Drives one coroutine to its end on an io_context of its own. run() returns once the spawned task
// is done, so get() has its value ready, and an exception thrown inside the coroutine comes out
// here, in the test.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

// Pairs a real database file with the process-wide settings document, since a push reads both. The
// destructor undoes what a test changed outside the fixture's own members.
class CloudSync : public ::testing::Test {
 protected:
  // These three outlive the fixture. A refusal left behind could hold back the next test's first
  // push, and a gateway snapshot left behind would add a section to its copy.
  ~CloudSync() override {
    st::global_settings()->replace(saved_);
    cloud::clear_rejection();
    cloud::set_gateway_snapshot(std::nullopt);
  }
  // The assertion only leaves this helper: a failed write marks the test as failed, but the caller
  // runs on.
  void set(char const* key, std::string const& value) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  // A failed read and a missing row both give "<absent>", so a row that holds an empty string can
  // be told from no row.
  std::string row(char const* key) {
    auto c = db_->get_conn();
    auto v = veradazud_db::app_settings::get(*c, key);
    return v && *v ? **v : "<absent>";
  }
  // With token false the token row is merely not written, not removed, so this means "no token"
  // only before the first connect with one.
  void connect(CloudDouble& cloud, bool token = true) {
    set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
    if (token) set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  }
  // The change is made on a copy and becomes visible to a push only with replace.
  void edit(std::function<void(st::Settings&)> f) {
    auto doc = st::global_settings()->snapshot();
    f(doc);
    st::global_settings()->replace(doc);
  }
  void push_profile() { run(profile::push_now(*db_, pool_.get_executor())); }
  // Returns only when the push has finished, so the kept rows and the double's requests can be
  // checked right after it. A forced push skips the comparison with the last accepted copy.
  void push_settings(bool force = false) { run(cloud::push_inner(*db_, pool_.get_executor(), force)); }
  // Fits the profile requests, whose body is plain JSON; the settings copy travels as a form and
  // is read with form_of.
  static json body_of(std::string const& request) { return json::parse(request.substr(request.find("\r\n\r\n") + 4)); }

  // Taken while the fixture is constructed, ahead of any edit in a test body.
  st::Settings const saved_ = st::global_settings()->snapshot();
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  // Declared last, so it is destroyed first: its thread is joined while the database members still
  // exist.
  asio::thread_pool pool_{1};
};

TEST_F(CloudSync, TheCafeProfileGoesOutOnceAndAgainOnlyAfterAChangeOrARefusal) {
  // One status for each request that should arrive. A push that should have sent nothing would use
  // one up and shift the answers of those after it.
  CloudDouble cloud({200, 500, 204});
  edit([](st::Settings& s) {
    s.system.cafe_name = "Net Corner";
    s.system.cafe_latitude.reset();
    s.system.cafe_show_hourly_rate = true;
    s.system.cafe_show_occupancy = true;
    s.pricing.base_price_per_hour = 2500;
    s.pricing.currency_symbol = "  ";
  });
  // No token: nothing is sent, and the next push with one still sends.
  connect(cloud, false);
  push_profile();
  EXPECT_TRUE(cloud.seen().empty());
  // A hash stored here would make the next push take the profile for accepted and skip it.
  EXPECT_EQ(row(profile::PROFILE_HASH_KEY), "<absent>");

  connect(cloud);
  push_profile();
  push_profile();  // unchanged: nothing
  auto seen = cloud.seen();
  ASSERT_EQ(seen.size(), 1u);
  // rfind from position 0 is a prefix test, and the space after the path keeps a longer path from
  // matching.
  EXPECT_EQ(seen[0].rfind("POST /v1/cloud/cafe-profile ", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("Authorization: Bearer secret-token"), std::string::npos);
  auto const body = body_of(seen[0]);
  EXPECT_EQ(body["name"], "Net Corner");
  EXPECT_TRUE(body["latitude"].is_null());
  EXPECT_EQ(body["hourly_rate_minor"], 2500);
  EXPECT_TRUE(body["hourly_rate_currency"].is_null());  // a blank symbol is none
  // The flag is left out while it is on; further down, once turned off, it is sent as false.
  EXPECT_FALSE(body.contains("show_occupancy"));
  std::string const accepted = row(profile::PROFILE_HASH_KEY);
  EXPECT_EQ(accepted.size(), 64u);

  // A change goes out; the cloud refuses it (500) and the hash stays, so
  // the next push sends the same profile again (204 accepts).
  edit([](st::Settings& s) {
    s.system.cafe_show_occupancy = false;
    // With the rate hidden the body carries null, although the base price is still 2500.
    s.system.cafe_show_hourly_rate = false;
  });
  push_profile();
  EXPECT_EQ(row(profile::PROFILE_HASH_KEY), accepted);
  push_profile();
  seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(body_of(seen[1]), body_of(seen[2]));
  EXPECT_EQ(body_of(seen[2])["show_occupancy"], false);
  EXPECT_TRUE(body_of(seen[2])["hourly_rate_minor"].is_null());
  // The 204 counts as acceptance just as the 200 did, so the stored hash moves on and the push
  // below has nothing to send.
  EXPECT_NE(row(profile::PROFILE_HASH_KEY), accepted);
  push_profile();
  EXPECT_EQ(cloud.seen().size(), 3u);
}

// One field of a multipart/form-data request, as the cloud reads it.
struct Field {
  std::string name;
  std::string headers;
  // The raw bytes of the part, which may be binary, as the gzipped copy is.
  std::string data;
};
// Takes the boundary from the request's header and cuts the body at each delimiter. A request that
// is no multipart form gives an empty list, so a caller must check for that before indexing.
std::vector<Field> form_of(std::string const& request) {
  std::vector<Field> out;
  auto const head_end = request.find("\r\n\r\n");
  std::smatch m;
  std::string const head = request.substr(0, head_end);
  if (!std::regex_search(head, m, std::regex("Content-Type: multipart/form-data; boundary=([^\r\n]+)"))) return out;
  std::string const delimiter = "--" + m[1].str();
  std::string const body = request.substr(head_end + 4);
  for (auto at = body.find(delimiter); at != std::string::npos;) {
    auto const start = at + delimiter.size();
    if (body.compare(start, 2, "--") == 0) break;  // the closing delimiter
    // The line break before a delimiter belongs to the delimiter and not to the data; leaving it
    // in would add two bytes to the gzip file.
    auto const next = body.find("\r\n" + delimiter, start);
    if (next == std::string::npos) break;
    // Skips the line break after the delimiter. With start 4 and next 50 the part begins at 6 and
    // is 44 bytes long, ending just before the next line break.
    std::string const part = body.substr(start + 2, next - start - 2);
    // The first blank line ends the headers; the same four bytes later on stay part of the data.
    auto const split = part.find("\r\n\r\n");
    Field f{"", part.substr(0, split), part.substr(split + 4)};
    // The first match counts. filename="..." contains the same text, so the name has to stand
    // before it in the header.
    if (std::regex_search(f.headers, m, std::regex("name=\"([^\"]*)\""))) f.name = m[1];
    out.push_back(std::move(f));
    // Steps over the line break, so that the next turn starts on the delimiter itself.
    at = next + 2;
  }
  return out;
}
std::string field(std::vector<Field> const& form, std::string const& name) {
  for (auto const& f : form)
    if (f.name == name) return f.data;
  return "<absent>";
}
std::string gunzip(std::string const& packed) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib accept the gzip format only, so a bare
  // zlib stream would fail.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Each turn empties the output buffer, so the text may be of any length. Input that is cut short
  // ends the loop with an error code, which the check after it reports.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is what is left of the buffer: 16,000 left of 16,384 means 384 new bytes.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}
// The settings copy a request carries, decompressed.
std::string snapshot_text(std::string const& request) { return gunzip(field(form_of(request), "snapshot")); }
json snapshot_of(std::string const& request) { return json::parse(snapshot_text(request)); }

TEST_F(CloudSync, TheSettingsCopyGoesGzippedInAFormWithItsSectionHashesAndIsQueuedWhenRefused) {
  // The fourth request, the forced one at the end, gets the last status and body again.
  CloudDouble cloud({200, 500, 200}, {"", R"({"detail":"storage full"})", ""});
  edit([](st::Settings& s) {
    // Both values are set so that their absence from the uploaded copy proves something.
    s.client_settings.admin_password_enc = "sealed";
    s.client_settings.admin_password_hash = "hashed";
    s.system.cafe_name = "First";
  });
  set("db.backup.hour", "3");

  // No token: the missing token is the kept error and nothing leaves.
  connect(cloud, false);
  push_settings();
  EXPECT_TRUE(cloud.seen().empty());
  EXPECT_EQ(row(cloud::PENDING_KEY), "1");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), veradazud_server::models::cloud_request::CLOUD_TOKEN_MISSING);

  connect(cloud);
  testing::internal::CaptureStdout();
  push_settings();
  std::string const logged = testing::internal::GetCapturedStdout();
  // No section has an accepted hash yet, so all ten count as changed, even the gateway, for which
  // no snapshot is set.
  EXPECT_NE(logged.find("cloud_settings: snapshot uploaded changed=10"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-token"), std::string::npos) << logged;
  auto seen = cloud.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("POST /cloud/settings ", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("Authorization: Bearer secret-token\r\n"), std::string::npos);
  auto const form = form_of(seen[0]);
  std::vector<std::string> names;
  for (auto const& f : form) names.push_back(f.name);
  // Compares the order and number of the fields as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"snapshot", "snapshot_at", "device_name", "app_version", "sections",
                                             "changed", "content_hash"}));
  ASSERT_FALSE(form.empty());
  EXPECT_NE(form[0].headers.find("filename=\"settings.json.gz\""), std::string::npos) << form[0].headers;
  EXPECT_NE(form[0].headers.find("Content-Type: application/gzip"), std::string::npos) << form[0].headers;
  EXPECT_EQ(field(form, "changed"), "cafeteria,clients,consoles,gateway,maintenance,pricing,pricing_schedule,remote,sessions,system");
  EXPECT_EQ(field(form, "sections"), "pricing,pricing_schedule,clients,sessions,cafeteria,system,consoles,remote,maintenance,gateway");
  EXPECT_TRUE(std::regex_match(field(form, "app_version"), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_TRUE(std::regex_match(field(form, "snapshot_at"), std::regex("[0-9]+")));
  EXPECT_FALSE(field(form, "device_name").empty());

  // The compressed file is the document the hashes were taken of, byte for byte.
  std::string const text = snapshot_text(seen[0]);
  auto const doc = json::parse(text);
  // The hash is taken of the uncompressed text, so it does not depend on how gzip packs it. The
  // next check shows that parsing and hashing the document again gives the same value.
  EXPECT_EQ(field(form, "content_hash"), veradazud_types::crypto::sha256_hex(text));
  EXPECT_EQ(field(form, "content_hash"), cloud::document_hash(doc));
  // Starts from the whole settings document and takes away what must stay local. A section added
  // to the settings is therefore expected in the copy unless its key is listed here.
  json expected = st::write_settings_value(st::global_settings()->snapshot());
  for (auto key : {"network", "disk_protection", "communication", "web_filter", "wifi_sales", "age_restriction",
                   "quick_messages", "walkin_signup", "shortcuts", "client_restrictions"})
    expected.erase(key);
  expected["client_settings"].erase("admin_password_enc");
  expected["client_settings"].erase("admin_password_hash");
  // The cloud address, the token and the sync's own rows are in the same table, yet only this row
  // may travel.
  expected["app_settings"] = json({{"db.backup.hour", "3"}});
  EXPECT_EQ(doc, expected);
  EXPECT_EQ(doc["system"]["cafe_name"], "First");
  EXPECT_EQ(row(cloud::PENDING_KEY), "0");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "");
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), field(form, "content_hash"));
  EXPECT_EQ(json::parse(row(cloud::SECTION_HASHES_KEY)), cloud::section_hashes(doc));
  EXPECT_NE(row(cloud::LAST_SYNC_KEY), "<absent>");

  // Unsynced sections alone change nothing; an unchanged copy is not sent.
  edit([](st::Settings& s) { s.communication.chat_enabled = !s.communication.chat_enabled; });
  push_settings();
  EXPECT_EQ(cloud.seen().size(), 1u);

  // A synced change names its section; the refusal's detail is kept and the
  // next push sends again although nothing changed since.
  std::string const accepted = row(cloud::DOC_HASH_KEY);
  edit([](st::Settings& s) { s.system.cafe_name = "Second"; });
  push_settings();
  EXPECT_EQ(row(cloud::PENDING_KEY), "1");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "storage full");
  // The accepted hashes stay as they were after a refusal, which is why the repeated push names
  // "system" as changed once more.
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), accepted);
  push_settings();
  seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(field(form_of(seen[1]), "changed"), "system");
  EXPECT_EQ(field(form_of(seen[2]), "changed"), "system");
  EXPECT_EQ(snapshot_of(seen[2])["system"]["cafe_name"], "Second");
  EXPECT_EQ(row(cloud::PENDING_KEY), "0");
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), field(form_of(seen[2]), "content_hash"));
  // A forced push sends even an unchanged copy.
  push_settings(true);
  EXPECT_EQ(cloud.seen().size(), 4u);
}

TEST_F(CloudSync, TheGatewaySnapshotTravelsAsItsOwnSection) {
  CloudDouble cloud({200});
  connect(cloud);
  push_settings();
  json const gateway = {{"address", "192.168.1.1"}, {"config", {{"wan", "dhcp"}}}, {"username", "admin"}};
  cloud::set_gateway_snapshot(gateway);
  push_settings();
  // Cleared before the assertions, as the snapshot is process-wide.
  cloud::set_gateway_snapshot(std::nullopt);
  auto const seen = cloud.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(snapshot_of(seen[0]).contains("gateway"));
  EXPECT_EQ(snapshot_of(seen[1])["gateway"], gateway);
  EXPECT_EQ(field(form_of(seen[1]), "changed"), "gateway");
}

TEST_F(CloudSync, ARefusedTokenPausesTheSameCopyForAnHour) {
  CloudDouble cloud({403, 403, 403, 401, 200});
  connect(cloud);
  std::int64_t now = 1'000'000;
  // Returns the number of requests so far, so an unchanged number means that this push sent
  // nothing.
  auto push_at = [&](std::int64_t t, bool force = false) {
    now = t;
    run(cloud::push_inner(*db_, pool_.get_executor(), force, [&] { return now; }));
    return cloud.seen().size();
  };
  EXPECT_EQ(push_at(1'000'000), 1u);
  EXPECT_EQ(row(cloud::PENDING_KEY), "1");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "settings_upload_http_403");
  EXPECT_EQ(push_at(1'000'010), 1u);
  EXPECT_EQ(push_at(1'003'599), 1u);  // still within the hour
  EXPECT_EQ(push_at(1'003'600), 2u);  // an hour on: the same copy again, refused again
  // The second refusal starts a new hour, counted from 1'003'600.
  EXPECT_EQ(push_at(1'003'700), 2u);
  set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "another-token");
  // Same second as the push held back above: the pause belongs to the refused token and not to the
  // clock alone.
  EXPECT_EQ(push_at(1'003'700), 3u);  // a new token goes at once
  EXPECT_EQ(push_at(1'003'800, true), 4u);  // so does a forced push; 401 pauses too
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "settings_upload_http_401");
  EXPECT_EQ(push_at(1'003'900), 4u);
  edit([](st::Settings& s) { s.system.cafe_name = "Edited"; });
  EXPECT_EQ(push_at(1'003'900), 5u);  // a changed copy goes at once
  EXPECT_EQ(row(cloud::PENDING_KEY), "0");
  EXPECT_EQ(row(cloud::LAST_SYNC_KEY), "1003900");
  EXPECT_EQ(field(form_of(cloud.seen()[4]), "snapshot_at"), "1003900");
  EXPECT_EQ(push_at(1'003'910), 5u);  // accepted and unchanged: nothing
}

TEST_F(CloudSync, AFailedUploadKeepsItsReason) {
  struct Case {
    int status;  // 0: nothing listens
    std::string body;
    std::string error;  // the kept error starts with it
  };
  // The kept error falls back to the status when the answer has no body, an empty detail or no
  // JSON. Without an answer it tells of the failed request.
  Case const cases[] = {
      {422, "", "settings_upload_http_422"},
      {500, R"({"detail":""})", "settings_upload_http_500"},
      {502, "<html>bad gateway</html>", "settings_upload_http_502"},
      {0, "", "request_failed: "},
  };
  for (auto const& c : cases) {
    // The 200 only fills the list for the case without a listener; that double never gets a
    // request.
    CloudDouble cloud({c.status == 0 ? 200 : c.status}, {c.body});
    connect(cloud);
    if (c.status == 0) set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, "http://127.0.0.1:1");
    push_settings(true);
    EXPECT_EQ(row(cloud::PENDING_KEY), "1") << c.error;
    // Only the beginning is compared, since the text after "request_failed: " depends on the
    // system. The HTTP cases are compared in full below.
    EXPECT_EQ(row(cloud::LAST_ERROR_KEY).rfind(c.error, 0), 0u) << row(cloud::LAST_ERROR_KEY);
    if (c.status != 0) {
      EXPECT_EQ(row(cloud::LAST_ERROR_KEY), c.error);
    }
    // The next push tries again: no pause after anything but 401 and 403.
    auto const before = cloud.seen().size();
    push_settings();
    if (c.status != 0) {
      EXPECT_EQ(cloud.seen().size(), before + 1) << c.error;
    }
  }
}

}  // namespace
