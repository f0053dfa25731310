// Connection batches of stations, stamped with what the server knows of the
// station and written to the access log; the access log's lifecycle
// snapshot; the web filter's status reports, blocked visits and unblock
// requests.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/requests/station_logs.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/web_filter/queries.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace al = veradazud_server::models::access_log;
namespace wf = veradazud_types::types::web_filter;
namespace tx = veradazud_types::text;
using R = Result<ServerResponse>;

namespace {

using web_filter::first_chars;
constexpr std::size_t VIA_LIMIT = 8;

struct Stamp {
  std::string hostname;
  std::string member_id;
  std::string member_name;
  std::string session_id;
  std::string ip;
};

boost::asio::awaitable<Stamp> stamp_of(requests::RequestContext const& ctx) {
  Stamp s;
  s.ip = ctx.peer_ip;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    s.hostname = r->hostname;
    if (r->member) {
      s.member_id = r->member->id.value_or("");
      s.member_name = r->member->display_name;
    }
    if (r->session && r->session->session_id) s.session_id = std::string(tx::trim(*r->session->session_id));
    s.ip = r->ip;
  }
  co_return s;
}

template <class Batch>
void stamp(Batch& b, Stamp const& s, std::string const& mac) {
  b.mac_address = mac;
  b.local_ip = s.ip;
  b.session_id = s.session_id;
}

std::vector<site_stats::SiteObservation> observations(veradazud_types::types::access_log::AccessConnectionBatch const& b) {
  return site_stats::observations_v1(b);
}
std::vector<site_stats::SiteObservation> observations(
    veradazud_types::types::access_log::AccessConnectionBatchV2 const& b) {
  return site_stats::observations_v2(b);
}
std::vector<site_stats::SiteObservation> observations(
    veradazud_types::types::access_log::AccessConnectionBatchV3 const& b) {
  return site_stats::observations_v3(b);
}

// The observations are built and counted on the statistics' worker, not in
// the task that answers the station.
template <class Batch>
void count_sites_later(std::string mac, std::string member_id, Batch batch) {
  site_stats::run_off_link([mac = std::move(mac), member = std::move(member_id), b = std::move(batch)] {
    feed_site_stats(mac, member, observations(b));
  });
}

}  // namespace

std::string normalize_web_filter_domain(std::string_view domain) {
  return first_chars(tx::ascii_lower(tx::trim(domain)), web_filter::DOMAIN_LIMIT);
}

void feed_site_stats(std::string const& mac, std::string const& member_id,
                     std::vector<site_stats::SiteObservation> const& observations) {
  if (observations.empty()) return;
  site_stats::record_observations(mac, member_id, observations);
}

std::optional<std::pair<wf::WebFilterClientStatus, std::int64_t>> web_filter_status_of(std::string const& mac) {
  auto mem = web_filter::memory();
  auto it = mem->statuses.find(mac);
  if (it == mem->statuses.end()) return std::nullopt;
  return it->second;
}

boost::asio::awaitable<void> record_access_log_snapshot(ServerHandle server, bool start) {
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await server->lock();
    list = g->client_list();
  }
  for (auto& [key, rec] : list) {
    std::string ip, mac, hostname, member_id, member_name;
    std::optional<std::string> session_id;
    {
      auto r = co_await rec->lock();
      if (!r->connection || tx::trim(r->ip).empty()) continue;
      if (r->session && r->session->session_id && !tx::trim(*r->session->session_id).empty())
        session_id = *r->session->session_id;
      std::optional<veradazud_types::types::general::Member> const* member = nullptr;
      if (r->session && r->session->member)
        member = &r->session->member;
      else if (r->member)
        member = &r->member;
      if (member) {
        member_id = (*member)->id.value_or("");
        member_name = (*member)->display_name;
      }
      ip = r->ip;
      mac = r->mac_address.empty() ? key : r->mac_address;
      hostname = r->hostname;
    }
    using K = al::EventKind;
    if (start) {
      al::record_lifecycle(K::DeviceUp, ip, mac, hostname);
      if (session_id) al::record_lifecycle(K::SessionStart, ip, mac, hostname, member_id, member_name, *session_id);
    } else {
      if (session_id) al::record_lifecycle(K::SessionEnd, ip, mac, hostname, member_id, member_name, *session_id);
      al::record_lifecycle(K::DeviceDown, ip, mac, hostname);
    }
  }
}

Result<std::pair<std::vector<wf::WebFilterBlockRow>, std::int64_t>> web_filter_recent_blocks(
    veradazud_db::Connection& c, std::uint32_t limit) {
  namespace q = veradazud_db::web_filter::queries;
  VZ_TRY_ASSIGN(rows, q::list_blocks(c, std::nullopt, limit, 0));
  VZ_TRY_ASSIGN(today, q::count_since(c, web_filter::local_midnight()));
  return std::pair{std::move(rows), today};
}

Result<std::vector<std::pair<std::string, std::int64_t>>> web_filter_blocks_today_by_category(
    veradazud_db::Connection& c) {
  return veradazud_db::web_filter::queries::count_by_reason_since(c, web_filter::local_midnight());
}

namespace {

// The "manifest" object of the filter-list document, or null.
nlohmann::json list_manifest() {
  auto const text = web_filter_list_access_text();
  if (!text) return nullptr;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return nullptr;
  auto it = doc.find("manifest");
  if (it == doc.end() || !it->is_object()) return nullptr;
  return std::move(*it);
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> web_filter_category_sizes() {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  auto const manifest = list_manifest();
  if (!manifest.is_object()) return out;
  auto const cats = manifest.find("categories");
  if (cats == manifest.end() || !cats->is_array()) return out;
  for (auto const& c : *cats) {
    if (!c.is_object()) continue;
    auto const id = c.find("id");
    auto const domains = c.find("domains");
    if (id == c.end() || !id->is_string() || domains == c.end()) continue;
    // Whole numbers only: a fraction or a negative count is not a size.
    if (domains->is_number_unsigned())
      out.emplace_back(id->get<std::string>(), domains->get<std::uint64_t>());
    else if (domains->is_number_integer() && domains->get<std::int64_t>() >= 0)
      out.emplace_back(id->get<std::string>(), static_cast<std::uint64_t>(domains->get<std::int64_t>()));
  }
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.second > b.second; });
  return out;
}

std::optional<std::string> web_filter_lists_generated_at() {
  auto const manifest = list_manifest();
  if (!manifest.is_object()) return std::nullopt;
  auto const at = manifest.find("generated_at");
  if (at == manifest.end() || !at->is_string() || at->get_ref<std::string const&>().empty()) return std::nullopt;
  return at->get<std::string>();
}

namespace requests {

Answer access_connection_batch(ServerHandle, ClientServerData const& data, RequestContext const& ctx) {
  if (!al::is_enabled() && !site_stats::is_enabled()) co_return R{ok_payload(data.id, {})};
  auto st = stamp_of(ctx);
  auto const s = co_await std::move(st);
  bool const log = al::is_enabled();
  bool const stats = site_stats::is_enabled();
  if (auto const* v1 = data.cmd.get_if<cmd::AccessConnectionBatch>()) {
    auto b = v1->value;
    stamp(b, s, ctx.mac);
    if (log) al::record_connections(b, s.hostname, s.member_id, s.member_name, "");
    if (stats) count_sites_later(ctx.mac, s.member_id, std::move(b));
  } else if (auto const* v2 = data.cmd.get_if<cmd::AccessConnectionBatchV2>()) {
    auto b = v2->value;
    stamp(b, s, ctx.mac);
    if (log) al::record_connections_v2(b, s.hostname, s.member_id, s.member_name, "", al::domains_enabled());
    if (stats) count_sites_later(ctx.mac, s.member_id, std::move(b));
  } else if (auto const* v3 = data.cmd.get_if<cmd::AccessConnectionBatchV3>()) {
    auto b = v3->value;
    stamp(b, s, ctx.mac);
    if (log)
      al::record_connections_v3(b, s.hostname, s.member_id, s.member_name, "", al::domains_enabled(),
                                al::processes_enabled());
    if (stats) count_sites_later(ctx.mac, s.member_id, std::move(b));
  }
  co_return R{ok_payload(data.id, {})};
}

namespace {

boost::asio::awaitable<void> store_web_filter_blocks(ServerHandle h, std::string mac, std::string hostname,
                                                     std::vector<wf::WebFilterBlock> blocks) {
  std::shared_ptr<state::AppState> app;
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await h->lock();
    app = g->app_state;
    ui = g->ui;
  }
  if (!app || !app->db) co_return;
  auto const now = detail::now_unix();
  {
    auto conn = app->db->get_conn();
    auto tx = veradazud_db::Transaction::begin(*conn);
    for (auto const& b : blocks) {
      auto const domain = normalize_web_filter_domain(b.domain);
      if (domain.empty()) continue;
      auto row = veradazud_db::web_filter::queries::insert_block(*conn, now, mac, hostname, domain,
                                                                 first_chars(b.reason, web_filter::REASON_LIMIT),
                                                                 first_chars(b.via, VIA_LIMIT));
      if (!row)
        veradazud_types::log::warn("web_filter", "web filter block could not be stored", {{"error", row.error()}});
    }
    if (tx) (void)tx->commit();
  }
  if (auto const* target = detail::ui_target(ui)) (void)target->emit_json(EVENT_WEB_FILTER_BLOCKS, mac);
}

}  // namespace

Answer web_filter_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  if (auto const* st = data.cmd.get_if<cmd::WebFilterStatusReport>()) {
    web_filter::record_status(ctx.mac, st->value);
    co_return R{ok_payload(data.id, {})};
  }
  // The station as the server knows it: its name, else its host name.
  std::string hostname;
  std::string pc_name;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    hostname = r->hostname;
    pc_name = r->display_name.empty() ? r->hostname : r->display_name;
  }
  if (auto const* blocks = data.cmd.get_if<cmd::WebFilterBlocks>()) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, store_web_filter_blocks(h, ctx.mac, hostname, blocks->value.blocks),
                          boost::asio::detached);
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* req = data.cmd.get_if<cmd::WebFilterUnblockRequest>()) {
    std::optional<ui_handle::UiHandle> ui;
    {
      auto g = co_await h->lock();
      ui = g->ui;
    }
    if (auto const* target = detail::ui_target(ui)) {
      auto const ev = web_filter::UnblockRequestEvent::of(ctx.mac, pc_name, req->value);
      (void)target->emit_json(web_filter::EVENT_UNBLOCK_REQUEST, ev.to_json());
    }
  }
  co_return R{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
