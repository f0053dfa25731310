#pragma once
// A copy of the whole database in the vendor's cloud: a consistent snapshot
// into a temporary file, gzip, one multipart upload with the cafe's retention
// wishes to "/cloud/backup", the file removed, the time of the backup kept.
//
// Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
class Connection;
}  // namespace veradazud_db

namespace veradazud_server::models::cloud_sync {

inline constexpr char BACKUP_PATH[] = "/cloud/backup";
inline constexpr char BACKUP_ON_START_KEY[] = "cloud.backup.on_start";
inline constexpr char NO_CLOUD_URL[] = "no cloud URL configured";
inline constexpr char NO_CLOUD_TOKEN[] = "no cloud access token configured";
inline constexpr auto BACKUP_UPLOAD_TIMEOUT = std::chrono::seconds(120);

struct RetentionPolicy {
  std::optional<std::int64_t> retention_max;
  std::optional<std::int64_t> retention_days;
};
RetentionPolicy backup_retention_policy(veradazud_db::Connection& c);

// One backup; the time of the snapshot (epoch seconds) or the error text.
// The snapshot is always taken and removed, also when nothing can be sent.
boost::asio::awaitable<veradazud_types::Result<std::int64_t>> trigger_cloud_backup(
    std::shared_ptr<veradazud_db::DbConn> db, boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::cloud_sync
