#include "veradazud_server/models/cloud_sync.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <shared_mutex>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/cloud_settings.hpp"
#include "veradazud_types/types/global_settings.hpp"

#ifndef VZ_SERVER_VERSION
#define VZ_SERVER_VERSION "0.0.0"
#endif

namespace veradazud_server::models {

namespace vzlog = veradazud_types::log;
namespace st = veradazud_types::types::settings;
using nlohmann::json;

namespace {

// The row's text; empty when absent, NULL or unreadable.
std::string stored(veradazud_db::DbConn& db, std::string_view key) {
  auto conn = db.get_conn();
  auto v = veradazud_db::app_settings::get(*conn, key);
  return v && *v ? **v : std::string{};
}

}  // namespace

namespace cafe_profile_sync {

namespace {
constexpr char LOG[] = "veradazud_server::models::cafe_profile_sync";
}

std::string system_timezone() {
  std::string_view name;
  std::string tz_env;
  if (char const* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    tz_env = tz;
    name = tz_env;
    if (name.front() == ':') name.remove_prefix(1);
  }
  std::string link;
  if (name.empty() || name.front() == '/') {
    std::error_code ec;
    auto const target = std::filesystem::read_symlink(name.empty() ? "/etc/localtime" : std::string(name), ec);
    if (!ec) link = target.string();
    name = link;
  }
  constexpr std::string_view ZONES = "zoneinfo/";
  if (auto at = name.find(ZONES); at != std::string_view::npos) return std::string(name.substr(at + ZONES.size()));
  if (!name.empty() && name.front() != '/' && name.find_first_of(",+-0123456789") == std::string_view::npos)
    return std::string(name);
  std::ifstream in("/etc/timezone");
  std::string line;
  if (in && std::getline(in, line)) return std::string(veradazud_types::text::trim(line));
  return {};
}

std::string body_text(st::Settings const& doc, std::string const& timezone) {
  auto const& s = doc.system;
  nlohmann::ordered_json b;
  b["name"] = s.cafe_name;
  b["timezone"] = timezone;
  b["latitude"] = s.cafe_latitude ? json(*s.cafe_latitude) : json(nullptr);
  b["longitude"] = s.cafe_longitude ? json(*s.cafe_longitude) : json(nullptr);
  b["country"] = s.cafe_country;
  b["city"] = s.cafe_city;
  b["address"] = s.cafe_address;
  b["description"] = s.cafe_description;
  b["header_image_url"] = s.cafe_header_image_url;
  b["phone"] = s.cafe_phone;
  b["website"] = s.cafe_website;
  b["email"] = s.cafe_email;
  b["open_time"] = s.cafe_open_time;
  b["close_time"] = s.cafe_close_time;
  b["facebook"] = s.cafe_facebook;
  b["x"] = s.cafe_x;
  b["discord"] = s.cafe_discord;
  b["show_hourly_rate"] = s.cafe_show_hourly_rate;
  // Only a hidden occupancy is told; the cloud shows it by default.
  if (!s.cafe_show_occupancy) b["show_occupancy"] = false;
  b["hourly_rate_minor"] = s.cafe_show_hourly_rate ? json(doc.pricing.base_price_per_hour) : json(nullptr);
  auto const currency = veradazud_types::text::trim(doc.pricing.currency_symbol);
  b["hourly_rate_currency"] = s.cafe_show_hourly_rate && !currency.empty() ? json(std::string(currency)) : json(nullptr);
  b["reservations_enabled"] = s.reservations_enabled;
  b["reservation_auto_approve"] = s.reservation_auto_approve;
  return b.dump();
}

boost::asio::awaitable<void> push_now(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking) {
  std::string const text = body_text(st::global_settings()->snapshot(), system_timezone());
  std::string const hash = veradazud_types::crypto::sha256_hex(text);
  if (stored(db, PROFILE_HASH_KEY) == hash) co_return;
  std::string url;
  {
    auto conn = db.get_conn();
    // Without a token nothing is sent and the hash stays: a later push
    // sends the profile once a token exists.
    if (!cloud_credential::cloud_access_token(*conn)) co_return;
    url = pairing_cloud::api_base(*conn) + PROFILE_PATH;
  }
  vzlog::info(LOG, "cafe_profile_sync: pushing cafe profile to " + url);
  auto sent = cloud_request::request(db, std::move(blocking), "cafe_profile_sync", "POST", PROFILE_PATH,
                                     json::parse(text));
  auto r = co_await std::move(sent);
  if (!r) {
    if (r.error() == cloud_request::CLOUD_TOKEN_MISSING) co_return;
    if (r.error() == cloud_request::HTTP_CLIENT_BUILD_FAILED) {
      vzlog::warn(LOG, "cafe_profile_sync: failed to build HTTP client", {{"error", r.error()}});
    } else if (r.error() == cloud_request::CLOUD_UNREACHABLE) {
      vzlog::warn(LOG, "cafe_profile_sync: push request failed; will retry", {{"error", r.error()}});
    } else {
      vzlog::warn(LOG, "cafe_profile_sync: push returned non-2xx; will retry", {{"status", r.error()}});
    }
    co_return;
  }
  vzlog::info(LOG, "cafe_profile_sync: push succeeded");
  auto conn = db.get_conn();
  if (auto saved = veradazud_db::app_settings::set(*conn, PROFILE_HASH_KEY, hash); !saved)
    vzlog::warn(LOG, "cafe_profile_sync: failed to persist hash", {{"error", saved.error().message}});
}

}  // namespace cafe_profile_sync

namespace cloud_settings {

namespace {

namespace cst = veradazud_types::types::cloud_settings;
constexpr char LOG[] = "veradazud_server::models::cloud_settings";

constexpr std::array<std::string_view, 14> PORTABLE_KEYS = {
    "db.maintenance.enabled",   "db.maintenance.frequency",   "db.maintenance.hour",
    "db.backup.enabled",        "db.backup.frequency",        "db.backup.hour",
    "db.backup.retention",      "db.logs.retention_days",     "cloud.backup.auto_enabled",
    "cloud.backup.frequency",   "cloud.backup.hour",          "cloud.backup.on_start",
    "cloud.backup.retention_max", "cloud.backup.retention_days"};

void store(veradazud_db::DbConn& db, std::string_view key, std::string const& value) {
  auto conn = db.get_conn();
  if (auto r = veradazud_db::app_settings::set(*conn, key, value); !r)
    vzlog::warn(LOG, "cloud_settings: failed to persist state", {{"error", r.error().message}, {"key", std::string(key)}});
}

// The machine's descriptive name ("PRETTY_HOSTNAME" of /etc/machine-info,
// quotes removed); empty when none is set.
std::string pretty_hostname() {
  std::ifstream in("/etc/machine-info");
  std::string line;
  constexpr std::string_view KEY = "PRETTY_HOSTNAME=";
  while (in && std::getline(in, line)) {
    if (!line.starts_with(KEY)) continue;
    std::string value(veradazud_types::text::trim(std::string_view(line).substr(KEY.size())));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string device_name() {
  if (auto pretty = pretty_hostname(); !veradazud_types::text::trim(pretty).empty()) return pretty;
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) {
    std::string const name(host.data());
    if (!veradazud_types::text::trim(name).empty()) return name;
  }
  return "LocalHost";
}

std::string joined(std::vector<std::string> const& names);

std::shared_mutex& gateway_mu() {
  static std::shared_mutex mu;
  return mu;
}
std::optional<json>& gateway_slot() {
  static std::optional<json> slot;
  return slot;
}
std::mutex& rejected_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<Rejection>& rejected_slot() {
  static std::optional<Rejection> slot;
  return slot;
}

struct UploadFailure {
  std::string error;
  bool rejected = false;
};

// The gzipped document in its form to "/cloud/settings"; none on success.
boost::asio::awaitable<std::optional<UploadFailure>> upload(veradazud_db::DbConn& db,
                                                            boost::asio::any_io_executor blocking, json const& doc,
                                                            std::string const& hash,
                                                            std::vector<std::string> const& changed,
                                                            std::int64_t now) {
  using Out = std::optional<UploadFailure>;
  std::string text;
  try {
    text = doc.dump();
  } catch (std::exception const& e) {
    co_return Out{UploadFailure{std::string("serialize_failed: ") + e.what()}};
  }
  auto pack = [text = std::move(text)] { return cloud_request::gzip(text); };
  auto packed = co_await sync::run_blocking(blocking, std::move(pack));
  if (!packed) co_return Out{UploadFailure{packed.error()}};
  std::vector<std::string> sections;
  for (std::size_t i = 0; i < cst::SETTINGS_SECTION_COUNT; ++i)
    sections.emplace_back(cst::section_key(static_cast<cst::SettingsSection>(i)));
  using pairing_cloud::FormPart;
  cloud_request::FormRequest request;
  request.path = SETTINGS_PATH;
  request.timeout = UPLOAD_TIMEOUT;
  request.parts = {
      FormPart{"snapshot", std::move(*packed), SNAPSHOT_FILE_NAME, "application/gzip"},
      FormPart{"snapshot_at", std::to_string(now), std::nullopt, std::nullopt},
      FormPart{"device_name", device_name(), std::nullopt, std::nullopt},
      FormPart{"app_version", VZ_SERVER_VERSION, std::nullopt, std::nullopt},
      FormPart{"sections", joined(sections), std::nullopt, std::nullopt},
      FormPart{"changed", joined(changed), std::nullopt, std::nullopt},
      FormPart{"content_hash", hash, std::nullopt, std::nullopt},
  };
  auto sent = cloud_request::send_form(db, std::move(blocking), std::move(request));
  auto r = co_await std::move(sent);
  if (!r) co_return Out{UploadFailure{r.error()}};
  auto const& a = *r;
  if (a.client_failed) co_return Out{UploadFailure{"build_client_failed: " + a.error}};
  if (a.form_failed) co_return Out{UploadFailure{a.error}};
  if (!a.status) co_return Out{UploadFailure{"request_failed: " + a.error}};
  if (*a.status >= 200 && *a.status <= 299) co_return Out{};
  co_return Out{UploadFailure{
      cloud_request::error_detail(a.body, "settings_upload_http_" + std::to_string(*a.status)),
      *a.status == 401 || *a.status == 403}};
}

std::string joined(std::vector<std::string> const& names) {
  std::string out;
  for (auto const& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

}  // namespace

nlohmann::json portable_app_settings(veradazud_db::DbConn& db) {
  json out = json::object();
  auto conn = db.get_conn();
  for (auto key : PORTABLE_KEYS) {
    auto v = veradazud_db::app_settings::get(*conn, key);
    if (v && *v) out[std::string(key)] = **v;
  }
  return out;
}

nlohmann::json sanitized_document(st::Settings const& doc, nlohmann::json const& portable,
                                  std::optional<nlohmann::json> const& gateway) {
  json const whole = st::write_settings_value(doc);
  json out = json::object();
  for (std::size_t i = 0; i < cst::SETTINGS_SECTION_COUNT; ++i) {
    for (auto key : cst::section_group(static_cast<cst::SettingsSection>(i))) {
      std::string const k(key);
      // The connection key and the disk-protection passwords never leave.
      if (k == "network" || k == "disk_protection") continue;
      if (auto it = whole.find(k); it != whole.end()) out[k] = *it;
    }
  }
  if (auto cs = out.find("client_settings"); cs != out.end() && cs->is_object()) {
    cs->erase("admin_password_hash");
    cs->erase("admin_password_enc");
  }
  out["app_settings"] = portable.is_object() ? portable : json::object();
  if (gateway) out["gateway"] = *gateway;
  return out;
}

std::string token_hash(veradazud_db::DbConn& db) {
  std::optional<std::string> token;
  {
    auto conn = db.get_conn();
    token = cloud_credential::cloud_access_token(*conn);
  }
  return token ? veradazud_types::crypto::sha256_hex(*token) : std::string();
}

void set_gateway_snapshot(std::optional<nlohmann::json> snapshot) {
  std::unique_lock lk(gateway_mu());
  gateway_slot() = std::move(snapshot);
}

std::optional<nlohmann::json> gateway_snapshot() {
  std::shared_lock lk(gateway_mu());
  return gateway_slot();
}

bool in_rejection_backoff(std::optional<Rejection> const& record, std::string const& doc_hash,
                          std::string const& token_hash, std::int64_t now, bool force) {
  if (force || !record) return false;
  return record->doc_hash == doc_hash && record->token_hash == token_hash && now < record->until;
}

void clear_rejection() {
  std::lock_guard lk(rejected_mu());
  rejected_slot().reset();
}

namespace {
// Compact JSON; a value that cannot be written (text that is not UTF-8)
// hashes as empty input.
std::string hash_of(json const& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (json::exception const&) {
  }
  return veradazud_types::crypto::sha256_hex(text);
}
}  // namespace

std::string document_hash(nlohmann::json const& cloud_doc) { return hash_of(cloud_doc); }

nlohmann::json section_hashes(nlohmann::json const& cloud_doc) {
  json out = json::object();
  for (std::size_t i = 0; i < cst::SETTINGS_SECTION_COUNT; ++i) {
    auto const section = static_cast<cst::SettingsSection>(i);
    json part = json::object();
    for (auto key : cst::section_group(section)) {
      std::string const k(key);
      if (auto it = cloud_doc.find(k); it != cloud_doc.end()) part[k] = *it;
    }
    out[std::string(cst::section_key(section))] = hash_of(part);
  }
  return out;
}

boost::asio::awaitable<void> push_inner(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking, bool force,
                                        std::function<std::int64_t()> clock) {
  if (!clock) clock = [] { return veradazud_types::time::now_secs(); };
  json const portable = portable_app_settings(db);
  json const doc = sanitized_document(st::global_settings()->snapshot(), portable, gateway_snapshot());
  std::string const hash = document_hash(doc);
  bool const pending = stored(db, PENDING_KEY) == "1";
  if (!force && !pending && stored(db, DOC_HASH_KEY) == hash) co_return;

  // A refused document is not offered again with the same token for an
  // hour; a new document or a new token goes at once.
  std::string const token = token_hash(db);
  {
    std::lock_guard lk(rejected_mu());
    if (in_rejection_backoff(rejected_slot(), hash, token, clock(), force)) co_return;
  }

  json const current = section_hashes(doc);
  json before = json::parse(stored(db, SECTION_HASHES_KEY), nullptr, false);
  if (!before.is_object()) before = json::object();
  std::vector<std::string> changed;
  for (auto const& [name, h] : current.items())  // ascending by name
    if (auto it = before.find(name); it == before.end() || *it != h) changed.push_back(name);

  std::optional<UploadFailure> failed;
  if (token.empty()) {
    failed = UploadFailure{std::string(cloud_request::CLOUD_TOKEN_MISSING)};
  } else {
    auto sent = upload(db, std::move(blocking), doc, hash, changed, clock());
    failed = co_await std::move(sent);
  }
  {
    std::lock_guard lk(rejected_mu());
    if (failed && failed->rejected)
      rejected_slot() = Rejection{hash, token, clock() + REJECTION_BACKOFF_SECS};
    else
      rejected_slot().reset();
  }
  if (failed) {
    // Kept for the next push, the token's absence included.
    store(db, PENDING_KEY, "1");
    store(db, LAST_ERROR_KEY, failed->error);
    vzlog::warn(LOG, "cloud_settings: upload failed, queued for retry",
                {{"error", failed->error}, {"rejected", failed->rejected}});
    co_return;
  }
  store(db, DOC_HASH_KEY, hash);
  store(db, SECTION_HASHES_KEY, current.dump());
  store(db, PENDING_KEY, "0");
  store(db, LAST_ERROR_KEY, "");
  {
    auto conn = db.get_conn();
    (void)veradazud_db::app_settings::set_i64(*conn, LAST_SYNC_KEY, clock());
  }
  vzlog::info(LOG, "cloud_settings: snapshot uploaded", {{"changed", changed.size()}});
}

}  // namespace cloud_settings

}  // namespace veradazud_server::models
