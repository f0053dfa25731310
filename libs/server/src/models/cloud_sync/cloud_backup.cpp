// The cloud database backup: snapshot, gzip, multipart upload.

#include "veradazud_server/models/cloud_backup.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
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

struct UploadAnswer {
  std::optional<long> status;
  std::string body;
  std::string error;
};

// Blocking: the multipart POST of the compressed snapshot. A reply past
// 1 MiB is not read.
constexpr std::size_t MAX_BACKUP_REPLY_BYTES = 1024 * 1024;
Result<UploadAnswer> post_form(std::string const& url, std::string const& token, std::string packed,
                               std::int64_t snapshot_at, RetentionPolicy const& retention) {
  using pairing_cloud::FormPart;
  std::vector<FormPart> form;
  form.push_back(FormPart{"snapshot", std::move(packed), "snapshot.db.gz", "application/gzip"});
  form.push_back(FormPart{"cafe_id", "", std::nullopt, std::nullopt});
  form.push_back(FormPart{"snapshot_at", std::to_string(snapshot_at), std::nullopt, std::nullopt});
  form.push_back(FormPart{"compression", "gzip", std::nullopt, std::nullopt});
  if (retention.retention_max)
    form.push_back(FormPart{"retention_max", std::to_string(*retention.retention_max), std::nullopt, std::nullopt});
  if (retention.retention_days)
    form.push_back(FormPart{"retention_days", std::to_string(*retention.retention_days), std::nullopt, std::nullopt});
  auto answer = pairing_cloud::http_call_form("POST", url, token, form, BACKUP_UPLOAD_TIMEOUT, MAX_BACKUP_REPLY_BYTES);
  if (answer.client_failed) return {in_error, "build client failed: curl_easy_init"};
  if (answer.form_failed) return {in_error, answer.error};
  return UploadAnswer{answer.status, std::move(answer.body), std::move(answer.error)};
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
    token = cloud_credential::cloud_access_token(*c);
  }
  auto const base = cloud_http_base();
  auto upload = [path, base, token, snapshot_at, retention]() -> Result<void> {
    if (!base) return {in_error, NO_CLOUD_URL};
    if (!token) return {in_error, NO_CLOUD_TOKEN};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {in_error, std::string("read snapshot failed: ") + std::strerror(errno)};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto packed = cloud_request::gzip(bytes);
    if (!packed) return {in_error, packed.error()};
    bytes = std::string();
    auto const url = *base + BACKUP_PATH;
    auto answer = post_form(url, *token, std::move(*packed), snapshot_at, retention);
    if (!answer) return {in_error, answer.error()};
    if (!answer->status) return {in_error, "upload request failed: " + answer->error};
    if (*answer->status < 200 || *answer->status > 299)
      return {in_error,
              cloud_request::error_detail(answer->body, "backup upload http " + std::to_string(*answer->status))};
    vzlog::info(LOG, "cloud_sync: snapshot uploaded to " + url);
    return {};
  };
  auto sent = co_await sync::run_blocking(blocking, std::move(upload));
  if (!fs::remove(path, ec) && ec)
    vzlog::warn(LOG, "cloud_sync: could not remove temp snapshot " + path.string() + ": " + ec.message());
  if (!sent) co_return R{in_error, sent.error()};
  {
    auto c = db->get_conn();
    auto const stored = veradazud_db::cloud::queries::set_last_backup_at(*c, snapshot_at);
    if (!stored) vzlog::error(LOG, "cloud_sync: failed to persist last_backup_at: " + stored.error());
  }
  vzlog::info(LOG, "cloud_sync: backup completed at epoch=" + std::to_string(snapshot_at));
  co_return snapshot_at;
}

}  // namespace veradazud_server::models::cloud_sync
