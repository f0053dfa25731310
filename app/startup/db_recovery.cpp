#include "startup/db_recovery.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <system_error>

namespace VeradAzud::db_recovery {

namespace fs = std::filesystem;
using veradazud_types::in_error;

namespace {

std::mutex g_mu;
std::optional<DbRecoveryInfo> g_info;
BackupOps g_ops;

std::string trim(std::string_view s) {
  auto const is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

void enter(std::string db_path, std::string reason, fs::path const& backup_dir) {
  std::lock_guard lk(g_mu);
  g_info = DbRecoveryInfo{std::move(db_path), std::move(reason), backup_dir.string()};
}

std::optional<DbRecoveryInfo> current() {
  std::lock_guard lk(g_mu);
  return g_info;
}

bool is_active() { return current().has_value(); }

void reset_for_tests() {
  std::lock_guard lk(g_mu);
  g_info.reset();
}

Result<fs::path> validate_backup_path(std::string const& text) {
  auto const t = trim(text);
  if (t.empty()) return {in_error, "dbRecoveryPathEmpty"};
  if (t.size() > MAX_PATH_BYTES) return {in_error, "dbRecoveryPathTooLong"};
  std::error_code ec;
  auto const canonical = fs::canonical(fs::path(t), ec);
  if (ec) return {in_error, "dbRecoveryFileNotFound"};
  if (!fs::is_regular_file(canonical, ec)) return {in_error, "dbRecoveryNotAFile"};
  return {boost::system::in_place_value, canonical};
}

void install_backup_ops(BackupOps ops) {
  std::lock_guard lk(g_mu);
  g_ops = std::move(ops);
}

BackupOps backup_ops() {
  std::lock_guard lk(g_mu);
  return g_ops;
}

}  // namespace VeradAzud::db_recovery
