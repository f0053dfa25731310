// The start of a session on a station: checks, price, stale orders, the
// station record, the half-open probe, the record update with its one commit
// (runtime row, prepaid settlement, live-log line, pricing, the caller's
// journal entry, a member's link), the wake of an offline station, the access
// log, and for a connected station the login.
#include <cstdio>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"
#include "veradazud_server/models/server/login/member_store_reads.hpp"
#include "veradazud_server/models/server/login/admin_login.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/start_steps.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/prepaid_start.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/uuid.hpp"

#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace spr = session_pricing;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using veradazud_types::in_error;

namespace {

// A clock before 1970 reads as 0.
std::int64_t now_secs() { return std::max<std::int64_t>(0, veradazud_types::time::now_secs()); }

std::string status_name(client::ClientStatus s) {
  auto n = veradazud_types::record::enum_to_name(s);
  return std::string(n ? *n : std::string_view("None"));
}

bool blank(std::optional<std::string> const& s) {
  return !s || s->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

bool member_session(client::LoginData const& l) {
  return l.payment_type == cs::PaymentType::Member || l.user_type == cs::UserType::Member || l.member.has_value();
}

// A registry entry for a station of the station directory that has not
// connected since the start, so that a session can be armed on it.
asio::awaitable<std::optional<ClientHandle>> ensure_offline_client_slot(ServerHandle server, std::string mac) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return std::nullopt;
  std::optional<veradazud_types::types::general::ClientDirectoryEntry> row;
  {
    auto conn = app->db->get_conn();
    auto r = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
    if (!r || !*r) co_return std::nullopt;
    row = **r;
  }
  auto rec = std::make_shared<sync::AsyncMutex<client::Client>>();
  {
    auto r = co_await rec->lock();
    r->server = server;
    r->mac_address = row->mac;
    r->display_name = row->display_name;
    r->hostname = row->hostname;
    r->ip = row->ip;
  }
  auto g = co_await server->lock();
  if (!g->add_client(mac, rec)) {
    if (auto existing = g->get_client(mac)) co_return existing;
    std::fprintf(stderr, "start_session: offline client slot failed mac=%s: registration refused\n", mac.c_str());
    co_return std::nullopt;
  }
  if (auto registered = g->get_client(mac)) co_return registered;
  co_return rec;
}

cs::PingInfo resume_snapshot_of(client::Client const& r, std::string const& mac) {
  cs::PingInfo p;
  p.session_info = *r.session;
  p.running_apps = r.running_apps;
  p.os = r.os;
  if (r.ram) p.ram = *r.ram;
  p.network.rx = std::to_string(r.rx_total_bytes);
  p.network.tx = std::to_string(r.tx_total_bytes);
  p.network.mac_address = mac;
  return p;
}

// Undoes a start whose commit failed, under the record's lock.
void undo_start(client::Client& r) {
  bool const connected = r.connection != nullptr;
  r.reset_session_state();
  r.delete_session_file();
  r.set_status(connected ? client::ClientStatus::Idle : client::ClientStatus::Offline);
  r.hour_price = -1;
}

// A member's link to the new session: member id, session id, start time.
using MemberLink = std::tuple<std::string, std::string, std::optional<std::int64_t>>;

// What the start's one commit holds besides the runtime row.
struct StartCommit {
  client::LoginData const& login;
  spr::PricingSettingsView const& settings;
  std::optional<std::string> const& cashier_id;
  std::string const& action;
  bool settles_on_start = false;  // a prepaid start: its settlement
  bool priced = false;            // a connected station's start: its pricing
  StartCommitHook* hook = nullptr;
  std::optional<MemberLink> const* member_link = nullptr;  // a member's start on a connected station
};

struct StartCommitOutcome {
  std::optional<std::string> error;  // the start's error when the commit failed
  std::optional<live_log::LiveLogEntry> logged;
};

// The session's runtime row, a prepaid start's settlement and charge
// override, the live-log line, the pricing of a connected station, a member's
// link and the caller's writes, in one transaction, under the record's lock (the record
// takes the settled and priced figures). Everything or nothing is committed.
StartCommitOutcome commit_start(client::Client& r, veradazud_db::DbConn& db, StartCommit const& in) {
  StartCommitOutcome out;
  auto conn = db.get_conn();
  // The caller's writes may have to be on disk before the seat opens.
  std::optional<veradazud_db::DurableCommit> durable;
  if (in.hook && in.hook->durable) durable.emplace(*conn);
  auto tx = veradazud_db::Transaction::begin(*conn, veradazud_db::TxMode::Immediate);
  auto failed = [&](std::string why) {
    out.error = in.settles_on_start ? std::string(spr::PREPAID_SETTLEMENT_FAILED_PREFIX) + why : std::move(why);
    out.logged.reset();
    return out;
  };
  if (!tx) return failed(veradazud_db::to_text(tx.error()));
  if (auto w = r.write_session_row(*conn); !w) {
    tx->rollback();
    return failed(w.error());
  }
  if (in.settles_on_start) {
    spr::PrepaidStartStation st;
    st.mac = r.mac_address;
    st.has_session = r.session.has_value();
    if (r.session) st.session_id = r.session->session_id;
    st.payment_method = r.payment_method;
    st.equipment_hourly_add_minor = client::equipment_hourly_add_minor(r.equipment);
    st.equipment_flat_minor = client::equipment_flat_minor(r.equipment);
    auto settled = spr::settle_prepaid_on_start_at(*conn, st, in.settings, in.login,
                                                   spr::prepaid_override_author(in.login, in.cashier_id), now_secs());
    if (!settled) {
      tx->rollback();
      return failed(settled.error());
    }
    r.computed_amount = settled->charged_amount;
    if (r.session) r.session->net_amount = settled->charged_amount;
  }
  if (!in.login.relogin && in.login.charged_amount_override && *in.login.charged_amount_override >= 0) {
    auto const snap = pricing_snapshot_of(r);
    auto kept = spr::persist_runtime_charge_override_at(*conn, snap, in.settings.sessions.prepaid_pricing_mode,
                                                        *in.login.charged_amount_override,
                                                        spr::runtime_override_note(in.login.charged_override_note));
    if (!kept) {
      std::fprintf(stderr, "[start_session] charge override snapshot failed mac=%s err=%s\n", r.mac_address.c_str(),
                   kept.error().c_str());
    }
  }
  out.logged = live_log::record(*conn, veradazud_types::types::general::LogLevel::Info, "session", in.action,
                                r.hostname, r.ip, std::nullopt, std::nullopt, in.cashier_id);
  if (in.priced && r.session) {
    // The pricing of the session's first second; a failure leaves the record
    // alone for the tick to price, as a failed re-pricing does.
    auto const snap = pricing_snapshot_of(r);
    auto synced = spr::sync_session_pricing_at(*conn, snap, in.settings, spr::PricingSyncReason::SessionStart,
                                               now_secs());
    if (synced && synced->station) apply_pricing_update(r, snap, *synced->station);
  }
  if (in.hook && in.hook->write) {
    std::string const sid = r.session && r.session->session_id ? *r.session->session_id : std::string();
    std::int64_t const net = r.session ? r.session->net_amount : 0;
    if (auto w = in.hook->write(*conn, sid, net); !w) {
      tx->rollback();
      out.error = w.error();
      out.logged.reset();
      return out;
    }
  }
  if (in.member_link && *in.member_link) {
    // In a savepoint of its own: a link that cannot be written is left out
    // (and logged) without failing the start.
    auto const& [member_id, session_id, start] = **in.member_link;
    (void)commit_start_member_link(*conn, r.mac_address, member_id, session_id, start,
                                   veradazud_db::settlement::queries::production_settlement_stores());
  }
  if (auto done = tx->commit(); !done) return failed(veradazud_db::to_text(done.error()));
  if (in.hook) in.hook->committed = true;
  return out;
}

}  // namespace

asio::awaitable<Result<ServerResponse>> start_session(ServerHandle server, std::string mac, client::LoginData login) {
  auto inner = start_session(std::move(server), std::move(mac), std::move(login), nullptr);
  co_return co_await std::move(inner);
}

asio::awaitable<Result<ServerResponse>> start_session(ServerHandle server, std::string mac, client::LoginData login,
                                                      StartCommitHook* hook) {
  using R = Result<ServerResponse>;
  // 1. One start per station at a time.
  auto guard = SessionStartGuard::acquire(mac);
  if (!guard) co_return R{in_error, std::string(SESSION_START_IN_PROGRESS)};
  // 2. 3.
  if (auto ok = check_start_amounts(login); !ok) co_return R{in_error, ok.error()};
  bool const resume = login.relogin;
  if (resume && member_session(login)) co_return R{in_error, std::string(MEMBER_RELOGIN_NOT_ALLOWED)};

  // 5. The hourly price, when the caller left it open. 6. The cashier.
  std::shared_ptr<state::AppState> app;
  std::optional<std::string> cashier_id;
  std::string protocol_password(DEFAULT_SERVER_PROTOCOL_PASSWORD);
  std::chrono::milliseconds probe_timeout{3000};
  std::string wol_destination;
  {
    auto g = co_await server->lock();
    app = g->app_state;
    if (auto c = g->get_cashier()) cashier_id = c->id;
    if (g->settings) protocol_password = g->settings().network.server_protocol_password;
    probe_timeout = g->timings.probe_timeout;
    wol_destination = g->wol_destination;
  }
  auto settings = co_await pricing_settings_now(server);
  if (login.hour_price <= 0) {
    std::optional<veradazud_db::ConnGuard> conn;
    if (app && app->db) conn.emplace(app->db->get_conn());
    veradazud_db::Connection* c = conn ? &**conn : nullptr;
    if (member_session(login)) {
      std::optional<std::string> member_id;
      if (login.member && login.member->id) member_id = *login.member->id;
      login.hour_price =
          resolve_member_billing_at(c, *settings, mac, member_id, member_store_billing_reads(), now_secs()).hour_price;
    } else {
      login.hour_price = resolve_client_hour_price_at(c, *settings, mac);
    }
  }

  // 8. The station record.
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  // 7. Open orders left from before the station's last session.
  if (!resume && app && app->db) {
    std::optional<std::string> hostname;
    if (rec) {
      auto r = co_await (*rec)->lock();
      hostname = r->hostname;
    }
    auto conn = app->db->get_conn();
    (void)park_stale_orders_before_start(*conn, mac, hostname, cashier_id,
                                         veradazud_db::settlement::queries::production_settlement_stores());
  }
  if (!rec && !resume) rec = co_await ensure_offline_client_slot(server, mac);

  // 9. A link that does not answer counts as none.
  if (rec && !resume) {
    std::shared_ptr<network::TcpConnection> conn;
    {
      auto r = co_await (*rec)->lock();
      conn = r->connection;
    }
    if (conn) {
      bool const alive = co_await bound_connection_responds_to_probe(conn, mac, probe_timeout, protocol_password);
      if (!alive) {
        std::fprintf(stderr, "⚠️ start_session found a half-open connection; treating the station as offline mac=%s\n",
                     mac.c_str());
        conn->close();
        auto r = co_await (*rec)->lock();
        if (r->connection == conn) {
          r->connection.reset();
          r->set_status(client::ClientStatus::Offline);
        }
      }
    }
  }
  // 10.
  if (!rec) {
    if (resume) co_return R{in_error, std::string(RESUME_CLIENT_NOT_FOUND)};
    co_return R{ServerResponse::client_not_connected(veradazud_types::new_uuid_v4())};
  }

  // 11. The record takes the session, and one commit writes it before
  // anything can open the seat: the runtime row, a prepaid start's
  // settlement, the live-log line, the caller's writes (the money journal's
  // entry) and, for a connected station, the pricing and a member's link.
  // The record stays locked until that commit has ended, so that no status
  // report or tick writes the row on its own before it.
  bool const settles_on_start = !resume && login.payment_type == cs::PaymentType::PrePaid;
  std::string ip, hostname, action;
  bool armed = false;
  std::optional<MemberLink> member_link;
  std::optional<cs::PingInfo> snapshot;
  StartCommitOutcome committed;
  {
    auto r = co_await (*rec)->lock();
    ip = r->ip;
    hostname = r->hostname;
    if (!resume && blank(login.session_id)) login.session_id = veradazud_types::new_uuid_v4();
    if (!r->connection && !resume) {
      r->payment_type = login.payment_type;
      r->hour_price = login.hour_price;
      r->session_start(login, false);
      r->waiting_for_login = true;
      if (r->session) {
        r->session->start_time.reset();
        r->session->active_from.reset();
        r->session->status = client::ClientStatus::Busy;
      }
      r->status = client::ClientStatus::Busy;
      std::fprintf(stderr, "ℹ️ start_session waiting_for_login armed mac=%s status=%s\n", mac.c_str(),
                   status_name(r->status).c_str());
      action = "startSession";
      armed = true;
    } else if (!r->connection) {
      std::string const sid = r->session && r->session->session_id ? *r->session->session_id : std::string();
      std::fprintf(stderr,
                   "❌ start_session failed: relogin without active connection mac=%s status=%s session_id=%s apps=%zu\n",
                   mac.c_str(), status_name(r->status).c_str(), sid.c_str(), r->running_apps.size());
      co_return R{in_error, std::string(RESUME_CLIENT_OFFLINE)};
    } else {
      r->payment_type = login.payment_type;
      r->hour_price = login.hour_price;
      r->session_start(login, false);
      if (login.member && login.member->id && login.session_id) {
        std::optional<std::int64_t> start;
        if (login.start_time) start = static_cast<std::int64_t>(*login.start_time);
        member_link.emplace(*login.member->id, *login.session_id, start);
      }
      if (resume && r->session) snapshot = resume_snapshot_of(*r, mac);
      action = resume ? "resumeSession" : "startSession";
      r->login(login);
    }
    if (app && app->db) {
      StartCommit const in{login, *settings, cashier_id, action, settles_on_start, !armed && !resume, hook,
                           &member_link};
      committed = commit_start(*r, *app->db, in);
    } else if (settles_on_start) {
      committed.error = std::string(spr::PREPAID_SETTLEMENT_FAILED_PREFIX) + std::string(APP_STATE_MISSING);
    }
    if (committed.error && !resume) undo_start(*r);
  }
  if (committed.logged) {
    auto push = live_log::push_live(std::move(*committed.logged));
    co_await std::move(push);
  } else if (app && app->db) {
    // The line is kept whatever became of the commit.
    auto line = log_action(server, "session", action, hostname, ip, std::nullopt, std::nullopt, cashier_id);
    co_await std::move(line);
  }
  if (committed.error) {
    std::fprintf(stderr, "[start_session] start commit failed mac=%s err=%s\n", mac.c_str(),
                 committed.error->c_str());
    // A resume keeps its session; it goes on unless the caller's writes
    // (money) are missing.
    if (!resume || hook) co_return R{in_error, *committed.error};
  }
  // A guest's waiting request is answered by this session.
  {
    auto dropped = drop_guest_login_request(server, mac, std::string());
    (void)co_await std::move(dropped);
  }

  // 12. Wake an armed station.
  if (armed) {
    boost::system::error_code ec;
    auto dest = boost::asio::ip::make_address_v4(wol_destination, ec);
    Result<void> sent = ec ? Result<void>{in_error, "bad wake destination " + wol_destination}
                           : send_wol_packet_to(mac, dest);
    if (!sent) std::fprintf(stderr, "start_session: WoL send failed mac=%s: %s\n", mac.c_str(), sent.error().c_str());
    auto watch = watch_wake(server, mac);
    co_await std::move(watch);
  }
  // 13. 14. The access log (the live-log line is in the start's commit).
  if (!armed) {
    std::optional<std::string_view> mid, mname;
    if (login.member) {
      if (login.member->id) mid = *login.member->id;
      mname = login.member->display_name;
    }
    std::optional<std::string_view> sid;
    if (login.session_id) sid = *login.session_id;
    access_log::record_lifecycle(access_log::EventKind::SessionStart, ip, mac, hostname, mid, mname, sid);
  }
  // 16.
  {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  // 17. The login goes out when the station connects.
  if (armed) {
    co_return R{ServerResponse::fail(veradazud_types::new_uuid_v4(), 404, "")};
  }

  // 18. The login (the member link is in the start's commit) and the
  // pricing sync.
  cmd::Login l;
  *l.value = login;
  auto send = send_command(server, mac, Command{std::move(l)});
  auto reply = co_await std::move(send);
  if (!reply) co_return R{in_error, reply.error()};
  auto const* refused = std::get_if<cs::ResponseStatus::Error>(&reply->status.value);
  bool const answered_ok = !refused || refused->v1.empty();
  if (resume) {
    if (!answered_ok) co_return R{in_error, std::string(RESUME_SEND_FAILED)};
    if (snapshot) {
      snapshot->t = static_cast<std::uint64_t>(now_secs());
      cmd::Ping p;
      *p.value = std::move(*snapshot);
      auto hydrate = send_command(server, mac, Command{std::move(p)});
      auto sent = co_await std::move(hydrate);
      if (!sent) std::fprintf(stderr, "❌ relogin app snapshot hydrate send failed: %s\n", sent.error().c_str());
    }
  }
  // A new session was priced in the start's commit; a resumed one is
  // priced once the station has it again.
  if (resume) {
    auto sync = sync_session_pricing(server, mac, spr::PricingSyncReason::Resume);
    (void)co_await std::move(sync);
  }
  co_return R{std::move(*reply)};
}

}  // namespace veradazud_server::models::server

namespace veradazud_server::models::server {

asio::awaitable<void> deliver_armed_login(ServerHandle server, std::string mac) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return;
  client::LoginData login;
  {
    auto r = co_await (*rec)->lock();
    if (!r->waiting_for_login || !r->session || !r->connection) co_return;
    login.session_id = r->session->session_id;
    login.user_type = r->user_type;
    login.payment_type = r->payment_type;
    login.payment_method = r->payment_method;
    login.member = r->member;
    login.total_seconds = r->total_seconds;
    login.hour_price = r->hour_price;
    login.currency = r->session->currency;
    login.fraction_digits = r->session->fraction_digits;
    login.net_amount = std::clamp<std::int64_t>(r->session->net_amount, 0, MAX_REQUEST_AMOUNT);
    login.computed_amount = std::clamp<std::int64_t>(r->computed_amount, 0, MAX_REQUEST_AMOUNT);
  }
  auto start = start_session(server, mac, std::move(login));
  auto out = co_await std::move(start);
  if (!out) std::fprintf(stderr, "[start_session] armed login not delivered mac=%s err=%s\n", mac.c_str(), out.error().c_str());
}

asio::awaitable<std::optional<ClientHandle>> registered_or_directory_station(ServerHandle server, std::string mac) {
  {
    auto g = co_await server->lock();
    if (auto rec = g->get_client(mac)) co_return rec;
  }
  auto slot = ensure_offline_client_slot(std::move(server), std::move(mac));
  co_return co_await std::move(slot);
}

}  // namespace veradazud_server::models::server
