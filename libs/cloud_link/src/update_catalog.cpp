// The update catalogue fetch and the pass of the update orchestration that
// follows it.

#include "veradazud_server/models/cloud_link/update_catalog.hpp"

#include <algorithm>
#include <map>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_log_throttle/log_throttle.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/cloud_link/session.hpp"
#include "veradazud_server/models/cloud_link/update_base_url.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_link";
constexpr char CATALOG_PATH[] = "/v1/updates/catalog?channel=";
constexpr char CHANNEL[] = "stable";
constexpr std::chrono::seconds CATALOG_TIMEOUT{20};

veradazud_log_throttle::LogThrottle& catalog_fetch_failed_log() {
  static veradazud_log_throttle::LogThrottle& t = *new veradazud_log_throttle::LogThrottle(3'600'000);
  return t;
}

std::atomic<bool> g_orch_running{false};
std::atomic<bool> g_server_update_notified{false};

struct ArtifactRec {
  std::string version;
  std::string url;
  bool operator==(ArtifactRec const&) const = default;
};
constexpr std::string_view record_name(ArtifactRec const*) { return "CatalogArtifact"; }
constexpr auto fields(ArtifactRec const*) {
  using namespace veradazud_types::record;
  return field_list(field("version", &ArtifactRec::version), field("url", &ArtifactRec::url));
}

struct CatalogRec {
  std::map<std::string, ArtifactRec> client;
  std::map<std::string, ArtifactRec> server;
  bool operator==(CatalogRec const&) const = default;
};
constexpr std::string_view record_name(CatalogRec const*) { return "UpdateCatalog"; }
constexpr auto fields(CatalogRec const*) {
  using namespace veradazud_types::record;
  return field_list(field("client", &CatalogRec::client, DEFAULT_IF_MISSING),
                    field("server", &CatalogRec::server, DEFAULT_IF_MISSING));
}

std::string status_text(long status) {
  switch (status) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 301: return "301 Moved Permanently";
    case 302: return "302 Found";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(status);
  }
}

struct Picked {
  std::string version;
  std::string base;
};

// The three checks of one entry; false (logged) when one fails.
std::optional<Picked> check_entry(CatalogArtifact const& a, std::string_view which) {
  if (veradazud_types::text::trim(a.version).empty()) {
    vzlog::error(LOG, "fetch_update_catalog_target: catalog " + std::string(which) + " entry has empty version");
    return std::nullopt;
  }
  auto base = derive_client_base_url(a.url);
  if (!base) {
    vzlog::error(LOG, "fetch_update_catalog_target: cannot derive " + std::string(which) + " base_url", {{"url", a.url}});
    return std::nullopt;
  }
  if (!is_allowed_update_base_url(*base)) {
    vzlog::error(LOG, "fetch_update_catalog_target: " + std::string(which) + " base_url rejected (not in allowlist)",
                 {{"base_url", *base}});
    return std::nullopt;
  }
  return Picked{a.version, std::move(*base)};
}

std::optional<std::string> read_setting(veradazud_db::Connection& c, std::string_view key) {
  auto v = veradazud_db::app_settings::get(c, key);
  if (!v) return std::nullopt;
  return *v;
}

struct ClearOnDrop {
  std::atomic<bool>& flag;
  ~ClearOnDrop() { flag.store(false); }
};

}  // namespace

Result<UpdateCatalog> decode_update_catalog(std::string_view body) {
  auto rec = veradazud_types::json_text::from_text<CatalogRec>(body);
  if (!rec) return {in_error, rec.error()};
  UpdateCatalog out;
  for (auto& [k, v] : rec->client) out.client.emplace_back(k, CatalogArtifact{v.version, v.url});
  for (auto& [k, v] : rec->server) out.server.emplace_back(k, CatalogArtifact{v.version, v.url});
  return out;
}

asio::awaitable<bool> fetch_update_catalog_target(std::shared_ptr<veradazud_db::DbConn> db) {
  std::string const url = cloud_api_base() + CATALOG_PATH + CHANNEL;
  auto job = [url] { return cloud_http::http_call("GET", url, "", std::nullopt, CATALOG_TIMEOUT); };
  cloud_http::HttpAnswer answer;
  if (auto pool = link_blocking_executor())
    answer = co_await sync::run_blocking(*pool, std::move(job));
  else
    answer = job();
  if (answer.client_failed) {
    vzlog::error(LOG, "fetch_update_catalog_target: http build failed", {{"error", answer.error}});
    co_return false;
  }
  auto& throttle = catalog_fetch_failed_log();
  if (!answer.status) {
    if (auto held = throttle.allow())
      vzlog::warn(LOG, "fetch_update_catalog_target: fetch failed",
                  {{"url", url}, {"error", answer.error}, {"held_back", *held}});
    co_return false;
  }
  throttle.reset();
  if (*answer.status < 200 || *answer.status > 299) {
    vzlog::error(LOG, "fetch_update_catalog_target: API returned HTTP", {{"status", status_text(*answer.status)}});
    co_return false;
  }
  auto catalog = decode_update_catalog(answer.body);
  if (!catalog) {
    vzlog::error(LOG, "fetch_update_catalog_target: bad catalog JSON", {{"error", catalog.error()}});
    co_return false;
  }
  std::optional<CatalogArtifact> client_entry;
  if (!catalog->client.empty()) client_entry = catalog->client.front().second;
  std::optional<CatalogArtifact> server_entry;
  for (auto const& [k, v] : catalog->server)
    if (k == "linux") server_entry = v;
  if (!client_entry && !server_entry) {
    vzlog::debug(LOG, "fetch_update_catalog_target: catalog has no update artifacts; nothing to do");
    co_return false;
  }
  std::string platforms;
  for (auto const& [k, v] : catalog->client) {
    (void)v;
    if (!platforms.empty()) platforms += ',';
    platforms += k;
  }
  std::string target;
  std::optional<std::string> client_base;
  std::optional<std::string> server_base;
  if (client_entry) {
    auto picked = check_entry(*client_entry, "client");
    if (!picked) co_return false;
    target = picked->version;
    client_base = picked->base;
  }
  if (server_entry) {
    auto picked = check_entry(*server_entry, "server");
    if (!picked) co_return false;
    target = picked->version;
    server_base = picked->base;
  }
  {
    auto conn = db->get_conn();
    auto put = [&](std::string_view key, std::string_view value, char const* what) {
      if (auto r = veradazud_db::app_settings::set(*conn, key, value); !r)
        vzlog::warn(LOG, std::string("fetch_update_catalog_target: failed to persist ") + what,
                    {{"error", r.error().message}});
    };
    put(UPDATE_TARGET_VERSION_KEY, target, "target_version");
    if (client_base) put(UPDATE_CLIENT_BASE_URL_KEY, *client_base, "client_base_url");
    if (server_base) put(UPDATE_SERVER_BASE_URL_KEY, *server_base, "server_base_url");
    put(UPDATE_CLIENT_PLATFORMS_KEY, platforms, "client_platforms");
    put(UPDATE_SERVER_PACKAGE_OK_KEY, "1", "server package availability");
  }
  vzlog::debug(LOG, "fetch_update_catalog_target: resolved",
               {{"target", target},
                {"client_base", client_base.value_or("None")},
                {"server_base", server_base.value_or("None")},
                {"client_platforms", platforms}});
  co_return true;
}

bool server_package_published(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  auto v = read_setting(*conn, UPDATE_SERVER_PACKAGE_OK_KEY);
  return !(v && *v == "0");
}

ServerUpdateAction decide_server_update_action(std::string_view current, std::optional<std::string_view> target) {
  if (!target || veradazud_types::text::trim(*target).empty()) return ServerUpdateAction::None;
  auto const t = server::parse_version(*target);
  if (!t) return ServerUpdateAction::Skip;
  auto const c = server::parse_version(current);
  if (!c) return ServerUpdateAction::Update;
  auto const tn = std::tie(t->major, t->minor, t->patch);
  auto const cn = std::tie(c->major, c->minor, c->patch);
  if (tn > cn) return ServerUpdateAction::Update;
  if (tn < cn) return ServerUpdateAction::Skip;
  if (!c->pre_release) return ServerUpdateAction::Skip;
  if (!t->pre_release) return c->beta ? ServerUpdateAction::Update : ServerUpdateAction::Skip;
  if (t->beta && c->beta && *c->beta < *t->beta) return ServerUpdateAction::Update;
  return ServerUpdateAction::Skip;
}

asio::awaitable<void> run_update_orchestration(std::shared_ptr<veradazud_db::DbConn> db,
                                               std::optional<ui_handle::UiHandle> ui) {
  bool expected = false;
  if (!g_orch_running.compare_exchange_strong(expected, true)) {
    vzlog::debug(LOG, "run_update_orchestration: previous run still active, skipping tick");
    co_return;
  }
  ClearOnDrop clear{g_orch_running};
  std::optional<std::string> target, client_base, server_base;
  {
    auto conn = db->get_conn();
    target = read_setting(*conn, UPDATE_TARGET_VERSION_KEY);
    client_base = read_setting(*conn, UPDATE_CLIENT_BASE_URL_KEY);
    server_base = read_setting(*conn, UPDATE_SERVER_BASE_URL_KEY);
  }
  if (!target) {
    vzlog::debug(LOG, "run_update_orchestration: no pending update target, nothing to do");
    co_return;
  }
  auto const current = server_version();
  vzlog::debug(LOG, "run_update_orchestration: versions", {{"current", current}, {"target", *target}});
  bool const published = server_package_published(*db);
  auto const action = decide_server_update_action(current, *target);
  if (!client_base)
    vzlog::debug(LOG, "run_update_orchestration: no client update base URL is available");
  else
    vzlog::debug(LOG, "run_update_orchestration: client updates are evaluated per ping; no bulk client scan/push on "
                      "this tick",
                 {{"target", *target}});
  if (action == ServerUpdateAction::Update) {
    if (!published)
      vzlog::debug(LOG, "run_update_orchestration: this package's server installer is not published; not staging or "
                        "offering it",
                   {{"target", *target}});
    else if (!server_base)
      vzlog::debug(LOG, "run_update_orchestration: newer server target exists but no server update base URL is "
                        "available");
  }
  if (action == ServerUpdateAction::None) {
    vzlog::debug(LOG, "run_update_orchestration: target blank after trim, nothing to do");
    co_return;
  }
  if (action == ServerUpdateAction::Skip) {
    vzlog::debug(LOG, "run_update_orchestration: server is at/above target; client updates will be offered from ping "
                      "handler",
                 {{"target", *target}});
    co_return;
  }
  if (!published) co_return;
  if (!g_server_update_notified.exchange(true)) {
    vzlog::info(LOG, "run_update_orchestration: newer server version available, prompting operator once per session",
                {{"target", *target}});
    ui_handle::UiHandle const* handle = ui ? &*ui : veradazud_server::models::types::GLOBAL_APP_HANDLE.get();
    if (handle != nullptr) {
      nlohmann::json payload = {{"version", *target}, {"notes", ""}, {"pubDate", ""}};
      if (auto r = handle->emit_json(EVENT_SERVER_UPDATE_AVAILABLE, payload); !r)
        vzlog::warn(LOG, "run_update_orchestration: failed to emit server update event", {{"error", r.error().reason}});
    }
  } else {
    vzlog::debug(LOG, "run_update_orchestration: server update already announced this session, not re-prompting",
                 {{"target", *target}});
  }
}

void reset_server_update_notified_for_tests() { g_server_update_notified.store(false); }

}  // namespace veradazud_server::models::cloud_link
