// Connection batches of stations, stamped with what the server knows of the
// station and written to the access log; the access log's lifecycle
// snapshot; the web filter's status reports, blocked visits and unblock
// requests.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/station_logs.hpp"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "models/server/internal.hpp"
#include "models/server/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/web_filter/queries.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/dispatcher.hpp"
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

constexpr std::size_t DOMAIN_LIMIT = 253;
constexpr std::size_t REASON_LIMIT = 32;
constexpr std::size_t VIA_LIMIT = 8;
constexpr std::size_t STATUS_ERROR_LIMIT = 300;

std::string first_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

struct WebFilterMemory {
  std::mutex m;
  std::unordered_map<std::string, std::pair<wf::WebFilterClientStatus, std::int64_t>> statuses;
};
WebFilterMemory& web_filter_memory() {
  static WebFilterMemory mem;
  return mem;
}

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

}  // namespace

std::string normalize_web_filter_domain(std::string_view domain) {
  return first_chars(tx::ascii_lower(tx::trim(domain)), DOMAIN_LIMIT);
}

std::optional<std::pair<wf::WebFilterClientStatus, std::int64_t>> web_filter_status_of(std::string const& mac) {
  auto& mem = web_filter_memory();
  std::lock_guard lk(mem.m);
  auto it = mem.statuses.find(mac);
  if (it == mem.statuses.end()) return std::nullopt;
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

namespace requests {

Answer access_connection_batch(ServerHandle, ClientServerData const& data, RequestContext const& ctx) {
  // The site statistics are not kept by this server: the access log is the
  // batches' only consumer.
  if (!al::is_enabled()) co_return R{ok_payload(data.id, {})};
  auto st = stamp_of(ctx);
  auto const s = co_await std::move(st);
  if (al::is_enabled()) {
    if (auto const* v1 = data.cmd.get_if<cmd::AccessConnectionBatch>()) {
      auto b = v1->value;
      stamp(b, s, ctx.mac);
      al::record_connections(b, s.hostname, s.member_id, s.member_name, "");
    } else if (auto const* v2 = data.cmd.get_if<cmd::AccessConnectionBatchV2>()) {
      auto b = v2->value;
      stamp(b, s, ctx.mac);
      al::record_connections_v2(b, s.hostname, s.member_id, s.member_name, "", al::domains_enabled());
    } else if (auto const* v3 = data.cmd.get_if<cmd::AccessConnectionBatchV3>()) {
      auto b = v3->value;
      stamp(b, s, ctx.mac);
      al::record_connections_v3(b, s.hostname, s.member_id, s.member_name, "", al::domains_enabled(),
                                al::processes_enabled());
    }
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
                                                                 first_chars(b.reason, REASON_LIMIT),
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
    auto status = st->value;
    if (status.last_error) status.last_error = first_chars(*status.last_error, STATUS_ERROR_LIMIT);
    if (status.speed_limit_error) status.speed_limit_error = first_chars(*status.speed_limit_error, STATUS_ERROR_LIMIT);
    auto& mem = web_filter_memory();
    std::lock_guard lk(mem.m);
    mem.statuses[ctx.mac] = {std::move(status), detail::now_unix()};
    co_return R{ok_payload(data.id, {})};
  }
  std::string hostname;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    hostname = r->hostname;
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
      nlohmann::json ev = nlohmann::json::object();
      ev["mac"] = ctx.mac;
      ev["pcName"] = hostname;
      ev["domain"] = normalize_web_filter_domain(req->value.domain);
      ev["reason"] = first_chars(req->value.reason, REASON_LIMIT);
      (void)target->emit_json(EVENT_WEB_FILTER_UNBLOCK, ev);
    }
  }
  co_return R{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
