// The cloud database backup: snapshot, gzip, multipart upload.

#include "veradazud_server/models/cloud_backup.hpp"

#include <curl/curl.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::cloud_sync {

namespace vzlog = veradazud_types::log;
namespace fs = std::filesystem;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_sync";

std::int64_t now_epoch() {
  auto const t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

Result<std::string> gzip(std::string const& in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {in_error, "gzip init failed"};
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  auto const rc = deflate(&z, Z_FINISH);
  auto const written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {in_error, std::string("gzip failed: ") + (z.msg ? z.msg : "stream not finished")};
  out.resize(written);
  return Result<std::string>{boost::system::in_place_value, std::move(out)};
}

struct UploadAnswer {
  std::optional<long> status;
  std::string body;
  std::string error;
};

std::size_t keep(char* data, std::size_t size, std::size_t n, void* to) {
  auto* body = static_cast<std::string*>(to);
  if (body->size() + size * n > 1024 * 1024) return 0;  // a reply this large is not read
  body->append(data, size * n);
  return size * n;
}

// Blocking: the multipart POST of the compressed snapshot.
Result<UploadAnswer> post_form(std::string const& url, std::string const& token, std::string const& packed,
                               std::int64_t snapshot_at, RetentionPolicy const& retention) {
  CURL* h = curl_easy_init();
  if (!h) return {in_error, "build client failed: curl_easy_init"};
  curl_mime* form = curl_mime_init(h);
  auto add_text = [&](char const* name, std::string const& value) {
    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value.c_str(), value.size());
  };
  auto* file = curl_mime_addpart(form);
  curl_mime_name(file, "snapshot");
  curl_mime_data(file, packed.data(), packed.size());
  curl_mime_filename(file, "snapshot.db.gz");
  if (curl_mime_type(file, "application/gzip") != CURLE_OK) {
    curl_mime_free(form);
    curl_easy_cleanup(h);
    return {in_error, "multipart content type could not be set"};
  }
  add_text("cafe_id", "");
  add_text("snapshot_at", std::to_string(snapshot_at));
  add_text("compression", "gzip");
  if (retention.retention_max) add_text("retention_max", std::to_string(*retention.retention_max));
  if (retention.retention_days) add_text("retention_days", std::to_string(*retention.retention_days));
  curl_slist* headers = nullptr;
  auto const auth = "Authorization: Bearer " + token;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Expect:");
  UploadAnswer out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(BACKUP_UPLOAD_TIMEOUT.count() * 1000));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  auto const rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
  } else {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
  }
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(h);
  return out;
}

// The cloud's own "detail" text, else the fallback.
std::string error_detail(std::string const& body, std::string fallback) {
  auto const j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto const it = j.find("detail");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

RetentionPolicy backup_retention_policy(veradazud_db::Connection& c) {
  RetentionPolicy p;
  if (auto v = veradazud_db::app_settings::get_i64_strict(c, "cloud.backup.retention_max")) p.retention_max = *v;
  if (auto v = veradazud_db::app_settings::get_i64_strict(c, "cloud.backup.retention_days")) p.retention_days = *v;
  return p;
}

boost::asio::awaitable<Result<std::int64_t>> trigger_cloud_backup(std::shared_ptr<veradazud_db::DbConn> db,
                                                                 boost::asio::any_io_executor blocking) {
  using R = Result<std::int64_t>;
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // Two runs in one second keep apart by a random suffix.
  auto const path = dir / ("veradazud_cloud_backup_" + std::to_string(now_epoch()) + "_" +
                           veradazud_types::new_uuid_v4().substr(0, 8) + ".db");
  fs::remove(path, ec);
  auto snapshot = [db, path]() -> Result<void> {
    auto c = db->get_conn();
    if (auto r = c->exec("VACUUM INTO ?1", path.string()); !r)
      return {in_error, "VACUUM INTO snapshot failed: " + r.error().message};
    return {};
  };
  auto taken = co_await sync::run_blocking(blocking, std::move(snapshot));
  if (!taken) co_return R{in_error, taken.error()};
  vzlog::info(LOG, "cloud_sync: DB snapshot written to " + path.string());
  auto const snapshot_at = now_epoch();

  RetentionPolicy retention;
  std::optional<std::string> token;
  {
    auto c = db->get_conn();
    retention = backup_retention_policy(*c);
    token = pairing_cloud::stored_token(*c);
  }
  auto const base = cloud_http_base();
  auto upload = [path, base, token, snapshot_at, retention]() -> Result<void> {
    if (!base) return {in_error, NO_CLOUD_URL};
    if (!token) return {in_error, NO_CLOUD_TOKEN};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {in_error, std::string("read snapshot failed: ") + std::strerror(errno)};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto packed = gzip(bytes);
    if (!packed) return {in_error, packed.error()};
    auto const url = *base + BACKUP_PATH;
    auto answer = post_form(url, *token, *packed, snapshot_at, retention);
    if (!answer) return {in_error, answer.error()};
    if (!answer->status) return {in_error, "upload request failed: " + answer->error};
    if (*answer->status < 200 || *answer->status > 299)
      return {in_error, error_detail(answer->body, "backup upload http " + std::to_string(*answer->status))};
    vzlog::info(LOG, "cloud_sync: snapshot uploaded to " + url);
    return {};
  };
  auto sent = co_await sync::run_blocking(blocking, std::move(upload));
  if (!fs::remove(path, ec) && ec)
    vzlog::warn(LOG, "cloud_sync: could not remove temp snapshot " + path.string() + ": " + ec.message());
  if (!sent) co_return R{in_error, sent.error()};
  {
    auto c = db->get_conn();
    auto const stored = c->exec(
        "INSERT INTO cloud_connection_state (id, last_backup_at, updated_at) VALUES ('singleton', ?1, "
        "strftime('%s','now')) ON CONFLICT(id) DO UPDATE SET last_backup_at = excluded.last_backup_at, "
        "updated_at = excluded.updated_at",
        snapshot_at);
    if (!stored) vzlog::error(LOG, "cloud_sync: failed to persist last_backup_at: " + stored.error().message);
  }
  vzlog::info(LOG, "cloud_sync: backup completed at epoch=" + std::to_string(snapshot_at));
  co_return snapshot_at;
}

}  // namespace veradazud_server::models::cloud_sync
