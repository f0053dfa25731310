// Orders paid with a prepaid session's time. Both directions follow the same
// road as every other time change: the station's time-change claim is held,
// the station is told and its answer awaited without any lock held, then the
// server's allowance and the session's recorded consumption follow only when
// the same session is still on the seat.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/prepaid_orders.hpp"

#include <cstdio>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
using Outcome = PrepaidTimeChange::Outcome;

namespace {


constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

asio::awaitable<std::optional<ClientHandle>> find(ServerHandle server, std::string const& mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

asio::awaitable<std::shared_ptr<state::AppState>> app_of(ServerHandle server) {
  auto g = co_await server->lock();
  co_return g->app_state;
}

PrepaidTimeChange not_done(std::string why) { return {Outcome::NotDone, 0, std::move(why)}; }

// The allowance, the session's total and remainder after a change of
// `delta` seconds, as every other time change moves them.
void apply_delta(client::Client& r, std::int64_t delta) {
  StationTimeState st;
  st.total_seconds = r.total_seconds;
  st.time_limited = r.time_limited;
  st.payment_type = r.payment_type;
  st.session = r.session;
  apply_time_delta(st, delta, current_epoch_seconds());
  r.total_seconds = st.total_seconds;
  r.time_limited = r.total_seconds != 0;
  if (r.session && st.session) {
    r.session->total_seconds = st.session->total_seconds;
    r.session->remaining_seconds = st.session->remaining_seconds;
  }
}

// After the station answered: the server's side for the same session. The
// consumption moves by `seconds` and `money` (negative to give back).
asio::awaitable<bool> follow_on_server(ServerHandle server, std::string const& mac, std::string const& session_id,
                                       std::int64_t delta, std::int64_t seconds, std::int64_t money) {
  auto const rec = co_await find(server, mac);
  auto app = co_await app_of(server);
  if (!rec) co_return false;
  auto r = co_await (*rec)->lock();
  if (!r->session || r->session->session_id != session_id) co_return false;
  apply_delta(*r, delta);
  if (app && app->db) {
    auto conn = app->db->get_conn();
    record_prepaid_consumption(*conn, mac, session_id, r->total_seconds, seconds, money);
  }
  if (auto saved = r->save_session(); !saved)
    std::fprintf(stderr, "⚠️ prepaid order time session snapshot not saved mac=%s err=%s\n", mac.c_str(),
                 saved.error().c_str());
  co_return true;
}

Outcome outcome_of(Result<cs::ServerResponse> const& sent) {
  switch (time_command_delivery(sent)) {
    case TimeCommandDelivery::Accepted:
      return Outcome::Done;
    case TimeCommandDelivery::NotApplied:
      return Outcome::NotDone;
    case TimeCommandDelivery::Undetermined:
      break;
  }
  return Outcome::Unknown;
}

}  // namespace

std::int64_t prepaid_order_cap(std::int64_t remaining_seconds, std::int64_t hour_price) {
  __int128 const sellable = remaining_seconds > 1 ? remaining_seconds - 1 : 0;
  __int128 const price = hour_price > 0 ? hour_price : 0;
  __int128 const cap = sellable * price / 3600;
  return cap > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                       : static_cast<std::int64_t>(cap);
}

std::uint32_t prepaid_seconds_for(std::int64_t amount_minor, std::int64_t hour_price) {
  if (amount_minor < 1 || hour_price < 1) return 0;
  __int128 const num = static_cast<__int128>(amount_minor) * 3600;
  __int128 const secs = (num + hour_price - 1) / hour_price;
  return secs > static_cast<__int128>(U32_MAX) ? static_cast<std::uint32_t>(U32_MAX)
                                               : static_cast<std::uint32_t>(secs);
}

asio::awaitable<std::optional<PrepaidSessionSnapshot>> prepaid_session_snapshot(ServerHandle server,
                                                                                std::string mac) {
  auto const rec = co_await find(server, mac);
  if (!rec) co_return std::nullopt;
  cs::PaymentType type = cs::PaymentType::PostPaid;
  std::int64_t used = 0;
  std::int64_t total = 0;
  std::int64_t price = 0;
  {
    auto r = co_await (*rec)->lock();
    type = r->payment_type;
    if (r->session) {
      used = r->session->used_seconds;
      total = r->session->total_seconds;
    } else {
      total = r->total_seconds;
    }
    price = r->hour_price;
  }
  if (type != cs::PaymentType::PrePaid) co_return std::nullopt;
  if (price <= 0) {
    auto const settings = co_await pricing_settings_now(server);
    if (settings) price = session_pricing::current_base_price(*settings, std::nullopt);
  }
  if (price <= 0) co_return std::nullopt;
  co_return PrepaidSessionSnapshot{total > used ? total - used : 0, price};
}

asio::awaitable<std::optional<std::string>> active_session_stamp(ServerHandle server, std::string mac) {
  auto const rec = co_await find(server, mac);
  if (!rec) co_return std::nullopt;
  auto r = co_await (*rec)->lock();
  if (!r->session || !r->session->session_id) co_return std::nullopt;
  if (veradazud_types::text::trim(*r->session->session_id).empty()) co_return std::nullopt;
  co_return *r->session->session_id;
}

asio::awaitable<PrepaidTimeChange> deduct_prepaid_time(ServerHandle server, std::string mac, std::string session_id,
                                                       std::int64_t amount_minor, std::int64_t hour_price) {
  auto const seconds = prepaid_seconds_for(amount_minor, hour_price);
  if (seconds == 0) co_return not_done("nothing to take");
  auto claiming = reduce_time_acquire_within(mac, MOMENTARY_CLAIM_WAIT);
  auto claim = co_await std::move(claiming);
  if (!claim) co_return not_done("a time change is in flight");
  auto const rec = co_await find(server, mac);
  if (!rec) co_return not_done("station not found");
  std::string version;
  {
    auto r = co_await (*rec)->lock();
    if (!r->session || r->session->session_id != session_id || r->payment_type != cs::PaymentType::PrePaid)
      co_return not_done("the paying session is no longer on the station");
    version = r->version;
  }
  std::int64_t const delta = -static_cast<std::int64_t>(seconds);
  auto send = send_command(server, mac, session_time_command(version, delta, session_id));
  auto const sent = co_await std::move(send);
  auto const outcome = outcome_of(sent);
  if (outcome != Outcome::Done)
    co_return PrepaidTimeChange{outcome, 0, sent ? std::string("refused by the station") : sent.error()};
  auto const followed = co_await follow_on_server(server, mac, session_id, delta, seconds, amount_minor);
  if (!followed)
    std::fprintf(stderr, "⚠️ prepaid order time: the session changed after the station took the time mac=%s\n",
                 mac.c_str());
  // The station took the time: the order is paid either way.
  co_return PrepaidTimeChange{Outcome::Done, seconds, {}};
}

asio::awaitable<PrepaidTimeChange> restore_prepaid_time(ServerHandle server, std::string mac,
                                                        std::int64_t amount_minor, std::int64_t hour_price,
                                                        std::int64_t sale_time) {
  auto const seconds = prepaid_seconds_for(amount_minor, hour_price);
  if (seconds == 0) co_return not_done("nothing to give back");
  auto claiming = reduce_time_acquire_within(mac, MOMENTARY_CLAIM_WAIT);
  auto claim = co_await std::move(claiming);
  if (!claim) {
    std::fprintf(stderr, "[order_cancel] prepaid time restore skipped on %s: a time change is in flight\n",
                 mac.c_str());
    co_return not_done("a time change is in flight");
  }
  auto const rec = co_await find(server, mac);
  if (!rec) co_return not_done("station not found");
  std::string session_id;
  std::string version;
  {
    auto r = co_await (*rec)->lock();
    if (!r->session) co_return not_done("no session");
    auto const& s = *r->session;
    bool const same = s.start_time && static_cast<std::int64_t>(*s.start_time) >= 0 &&
                      static_cast<std::int64_t>(*s.start_time) <= sale_time &&
                      r->payment_type == cs::PaymentType::PrePaid;
    if (!same) {
      std::fprintf(stderr, "[order_cancel] the paying session is no longer on %s\n", mac.c_str());
      co_return not_done("the paying session is no longer on the station");
    }
    if (!s.session_id || veradazud_types::text::trim(*s.session_id).empty()) co_return not_done("no session id");
    session_id = *s.session_id;
    version = r->version;
  }
  std::int64_t const delta = seconds;
  auto send = send_command(server, mac, session_time_command(version, delta, session_id));
  auto const sent = co_await std::move(send);
  auto const outcome = outcome_of(sent);
  if (outcome != Outcome::Done) {
    std::fprintf(stderr, "[order_cancel] prepaid time restore push failed for %s\n", mac.c_str());
    co_return PrepaidTimeChange{outcome, 0, sent ? std::string("refused by the station") : sent.error()};
  }
  auto const followed = co_await follow_on_server(server, mac, session_id, delta, -static_cast<std::int64_t>(seconds),
                                                  -amount_minor);
  if (!followed) {
    // The station has the seconds but the server's session is another one.
    std::fprintf(stderr, "[order_cancel] session changed during prepaid time restore on %s\n", mac.c_str());
    co_return PrepaidTimeChange{Outcome::Unknown, seconds, "the session changed during the restore"};
  }
  co_return PrepaidTimeChange{Outcome::Done, seconds, {}};
}

}  // namespace veradazud_server::models::server
