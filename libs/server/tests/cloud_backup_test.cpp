// The cloud database backup against a loopback cloud: what the upload form
// carries, the refusals, and that the temporary snapshot never stays.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "test_env.hpp"
#include "veradazud_server/models/cloud_backup.hpp"
#include "veradazud_server/models/cloud_sync.hpp"

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_server::models::cloud_sync;

// One café with its own temporary folder, database and worker threads. The members are built in
// this order, so the home folder exists before the database is opened, and db can use file.
struct BackupCafe {
  vz_test::TempHome home;  // TMPDIR: where the snapshot is written
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  asio::thread_pool blocking{2};
  void sql(std::string const& s) {
    auto c = db->get_conn();
    ASSERT_TRUE(c->execute_batch(s)) << s;
  }
  std::int64_t last_backup_at() {
    auto c = db->get_conn();
    // Both an empty table and a time that was never set give -1, and so does a failed query, so -1
    // reads as "no backup recorded".
    return c->query_int64("SELECT COALESCE(MAX(last_backup_at), -1) FROM cloud_connection_state")->value_or(-1);
  }
  // The coroutine runs on a local io_context while the pool serves the blocking work, so run()
  // returns only when the backup has ended, with its time or its error.
  veradazud_types::Result<std::int64_t> run() {
    auto task = cs::trigger_cloud_backup(db, blocking.get_executor());
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
  }
  // is_empty throws when the folder does not exist, so this also relies on the temporary folder
  // still being there.
  bool temp_empty() { return std::filesystem::is_empty(home.root() / "tmp"); }
};

// The variable belongs to the whole process. Clearing it in the destructor keeps the address from
// reaching the next test, also when an ASSERT leaves the function early.
struct CloudUrl {
  explicit CloudUrl(std::string const& url) { ::setenv(cs::CLOUD_URL_ENV, url.c_str(), 1); }
  ~CloudUrl() { ::unsetenv(cs::CLOUD_URL_ENV); }
};

// The part named `name` of a multipart body: its headers and content.
std::optional<std::pair<std::string, std::string>> part(std::string const& request, std::string const& name) {
  // The closing quote is part of the search, so "snapshot" matches neither "snapshot_at" nor the
  // file name "snapshot.db.gz".
  auto const at = request.find("name=\"" + name + "\"");
  if (at == std::string::npos) return std::nullopt;
  auto const head_end = request.find("\r\n\r\n", at);
  auto const next = request.find("\r\n--", head_end + 4);
  // The first text starts at the name and therefore includes the file name and any header lines
  // after it. The second runs from behind the blank line up to the line break before the next
  // boundary.
  return std::pair{request.substr(at, head_end - at), request.substr(head_end + 4, next - head_end - 4)};
}

TEST(CloudBackup, TheFormCarriesTheCompressedSnapshotAndTheRetention) {
  BackupCafe cafe;
  vz_cloud_double::CloudDouble cloud({200});
  CloudUrl url(cloud.url());
  cafe.sql("INSERT INTO app_settings (key, value) VALUES ('cloud.access_token', 'T0K'), "
           "('cloud.backup.retention_max', '10'), ('cloud.backup.retention_days', 'soon')");
  // Taken before the upload, so that the returned time can be shown to come from this run.
  auto const before = static_cast<std::int64_t>(std::time(nullptr));
  auto const at = cafe.run();
  ASSERT_TRUE(at) << at.error();
  EXPECT_GE(*at, before);
  EXPECT_EQ(cafe.last_backup_at(), *at);
  EXPECT_TRUE(cafe.temp_empty());
  ASSERT_EQ(cloud.seen().size(), 1u);
  auto const req = cloud.seen()[0];
  EXPECT_TRUE(req.starts_with("POST /cloud/backup "));
  EXPECT_NE(req.find("Authorization: Bearer T0K"), std::string::npos);
  auto const snap = part(req, "snapshot");
  ASSERT_TRUE(snap);
  EXPECT_NE(snap->first.find("filename=\"snapshot.db.gz\""), std::string::npos);
  EXPECT_NE(snap->first.find("Content-Type: application/gzip"), std::string::npos);
  // The content inflates to a SQLite database file.
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header, so a bare deflate or
  // zlib stream would fail here.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(snap->second.data()));
  z.avail_in = static_cast<uInt>(snap->second.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // Room for 16 bytes only: inflate stops when they are full, which is enough for the file header
  // and leaves the rest of the snapshot packed.
  z.avail_out = 16;
  inflate(&z, Z_SYNC_FLUSH);
  inflateEnd(&z);
  // The length is given because the header ends in a NUL byte: 15 characters and the NUL make 16.
  // Without it the string would stop short at 15.
  EXPECT_EQ(out, std::string("SQLite format 3\0", 16));
  // No café id was set up, yet the field is sent, with an empty value. A retention that cannot be
  // read is left out instead.
  EXPECT_EQ(part(req, "cafe_id")->second, "");
  EXPECT_EQ(part(req, "snapshot_at")->second, std::to_string(*at));
  EXPECT_EQ(part(req, "compression")->second, "gzip");
  EXPECT_EQ(part(req, "retention_max")->second, "10");
  EXPECT_FALSE(part(req, "retention_days"));  // not a whole number: absent
}

TEST(CloudBackup, FailuresLeaveNoSnapshotAndNoBackupTime) {
  struct Case {
    char const* env;  // nullptr: the double's address
    bool token;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    std::string error;  // the error, or how it starts when it ends in the transport's words
    bool prefix = false;
  };
  // The cases follow the upload's path: no token, an address of blanks that counts as none, a
  // refusal with a JSON "detail", a refusal whose HTML body leaves only the status to report, and
  // an answer one byte over the limit.
  Case const cases[] = {
      {nullptr, false, {200}, {}, cs::NO_CLOUD_TOKEN},
      {"   ", true, {200}, {}, cs::NO_CLOUD_URL},
      {nullptr, true, {413}, {R"({"detail":"quota exceeded"})"}, "quota exceeded"},
      {nullptr, true, {502}, {"<html>bad gateway</html>"}, "backup upload http 502"},
      // An answer past 1 MiB is not read, even with a success status.
      {nullptr, true, {200}, {std::string(1024 * 1024 + 1, 'x')}, "upload request failed: ", true},
  };
  // A new café for each case, so a snapshot or a backup time found afterwards can only come from
  // that case.
  for (auto const& c : cases) {
    BackupCafe cafe;
    vz_cloud_double::CloudDouble cloud(c.statuses, c.bodies);
    CloudUrl url(c.env ? std::string(c.env) : cloud.url());
    if (c.token) cafe.sql("INSERT INTO app_settings (key, value) VALUES ('cloud.access_token', 'T0K')");
    auto const r = cafe.run();
    ASSERT_FALSE(r) << c.error;
    if (c.prefix)
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(cafe.temp_empty()) << c.error;
    EXPECT_EQ(cafe.last_backup_at(), -1) << c.error;
  }
}

}  // namespace
