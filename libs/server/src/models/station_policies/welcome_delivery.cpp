// The welcome message's delivery: what a station asking before or after a
// login is sent, and the acknowledgements it reports, kept in the table
// welcome_message_acks. Database and lookup failures lean toward showing the
// message (no history, session not accepted); on the writing side the
// acknowledgement is lost with a warning.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <ctime>

#include "models/server/link/station_view.hpp"
#include "models/station_policies/local_day.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/welcome_message_acks/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/station_policies/welcome_message.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::welcome_message {

namespace {

namespace acks = veradazud_db::welcome_message_acks::queries;
namespace tx = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

constexpr std::string_view LOG = "welcome";

std::string line(std::string const& mac, std::string_view what) { return "[welcome] " + mac + ": " + std::string(what); }

std::string name_of(client::Client const& c) { return c.display_name.empty() ? c.hostname : c.display_name; }

struct Today {
  std::chrono::year_month_day date;
  std::string text;  // "%Y-%m-%d"
};
Today local_today() {
  auto const date = station_policies::local_today();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return {date, buf};
}

// The message section and the cafe's name, copied under the settings lock,
// and the database handle (none while the server has none).
struct Copied {
  st::WelcomeMessageConfig config;
  std::string cafe_name;
  std::shared_ptr<veradazud_db::DbConn> db;
};
boost::asio::awaitable<Copied> copy_settings(server::ServerHandle const& server) {
  auto view = co_await server::detail::server_view(server);
  Copied out;
  if (view.settings) {
    auto s = view.settings();
    out.config = std::move(s.client_settings.welcome_message);
    out.cafe_name = std::string(tx::trim(s.cafe_name));
  }
  if (view.app) out.db = view.app->db;
  co_return out;
}

boost::asio::awaitable<std::optional<server::ClientHandle>> station_of(server::ServerHandle const& server,
                                                                       std::string const& mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

void store_ack(std::shared_ptr<veradazud_db::DbConn> const& db, std::string const& mac, acks::NewWelcomeMessageAck const& row,
               std::string_view kind) {
  if (!db) return;
  auto conn = db->get_conn();
  auto r = acks::insert_ack(*conn, row);
  if (!r) {
    vzlog::warn(LOG, line(mac, std::string(kind) + "ack insert failed: " + veradazud_db::to_text(r.error())));
    return;
  }
  vzlog::info(LOG, line(mac, std::string(kind) + "ack stored (accepted=" + (row.accepted ? "true" : "false") + ")"));
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

boost::asio::awaitable<std::optional<Customer>> customer_for(server::ServerHandle server, std::string mac) {
  auto station = co_await station_of(server, mac);
  if (!station) co_return std::nullopt;
  auto r = co_await (*station)->lock();
  if (!r->session || !r->session->session_id) co_return std::nullopt;
  auto const sid = tx::trim(*r->session->session_id);
  if (sid.empty()) co_return std::nullopt;
  using cs::UserType;
  auto const user = r->session->user_type;
  if (user == UserType::Admin || user == UserType::Cashier || user == UserType::None) co_return std::nullopt;
  Customer c;
  c.session_id = std::string(sid);
  c.client_name = name_of(*r);
  if (user == UserType::Member) {
    c.is_member = true;
    if (auto const& m = r->session->member) {
      c.member_name = tx::trim(m->display_name).empty() ? m->username : m->display_name;
      c.member_id = m->id;
    }
  }
  co_return c;
}

boost::asio::awaitable<std::optional<std::string>> client_name_for(server::ServerHandle server, std::string mac) {
  auto station = co_await station_of(server, mac);
  if (!station) co_return std::nullopt;
  auto r = co_await (*station)->lock();
  co_return name_of(*r);
}

Result<AckHistory> load_history(veradazud_db::Connection& c, std::string_view member_id) {
  auto last = acks::last_accepted_for_member(c, member_id);
  if (!last) return {in_error, veradazud_db::to_text(last.error())};
  AckHistory h;
  if (*last) {
    h.last_accepted_hash = std::move((*last)->first);
    h.last_accepted_at = (*last)->second;
    h.has_accepted_before = true;
    return h;
  }
  auto any = acks::has_any_accept(c, member_id);
  if (!any) return {in_error, veradazud_db::to_text(any.error())};
  h.has_accepted_before = *any;
  return h;
}

Result<bool> session_already_accepted(veradazud_db::Connection& c, std::string_view session_id) {
  auto r = acks::session_already_accepted(c, session_id);
  if (!r) return {in_error, veradazud_db::to_text(r.error())};
  return *r;
}

boost::asio::awaitable<std::optional<cs::WelcomeMessagePayload>> get_welcome_message(
    server::ServerHandle server, std::string mac, cs::WelcomeMessageRequest request) {
  // 1.
  auto copied = co_await copy_settings(server);
  auto const& config = copied.config;
  if (!config.enabled || config.timing == st::WelcomeTiming::BeforeLogin) co_return std::nullopt;
  // 2-3.
  auto customer = co_await customer_for(server, mac);
  if (!customer) co_return std::nullopt;
  if (tx::trim(request.session_id) != customer->session_id) {
    vzlog::debug(LOG, line(mac, "stale session id, no message"));
    co_return std::nullopt;
  }
  // 4.
  if (copied.db) {
    auto conn = copied.db->get_conn();
    auto accepted = session_already_accepted(*conn, customer->session_id);
    if (!accepted) {
      vzlog::warn(LOG, "[welcome] session ack read failed: " + accepted.error());
    } else if (*accepted) {
      vzlog::debug(LOG, line(mac, "already answered this session, no message"));
      co_return std::nullopt;
    }
  }
  // 5.
  auto const* content = pick_content(config, request.locale);
  if (!content) co_return std::nullopt;
  // 6-7.
  auto const hash = content_hash(config);
  auto const today = local_today();
  AckHistory history;
  if (customer->is_member && customer->member_id && config.frequency != st::WelcomeFrequency::EveryLogin &&
      copied.db) {
    auto conn = copied.db->get_conn();
    if (auto h = load_history(*conn, *customer->member_id)) history = std::move(*h);
    else vzlog::warn(LOG, "[welcome] ack history read failed: " + h.error());
  }
  // 8.
  if (!should_show(config, customer->is_member, history, hash, today.date)) {
    vzlog::debug(LOG, line(mac, "audience/frequency says no message"));
    co_return std::nullopt;
  }
  // 9-10.
  Placeholders const fill{customer->member_name, copied.cafe_name, customer->client_name, today.text};
  vzlog::info(LOG, line(mac, "showing message (" + content->locale + ")"));
  co_return build_payload(config, *content, fill);
}

boost::asio::awaitable<std::optional<cs::WelcomeMessagePayload>> get_prelogin_welcome_message(
    server::ServerHandle server, std::string mac, std::string locale) {
  auto copied = co_await copy_settings(server);
  auto const& config = copied.config;
  if (!config.enabled || config.timing == st::WelcomeTiming::AfterLogin) co_return std::nullopt;
  auto name = co_await client_name_for(server, mac);
  if (!name) co_return std::nullopt;
  auto const* content = pick_content(config, locale);
  if (!content) co_return std::nullopt;
  auto const today = local_today();
  Placeholders const fill{{}, copied.cafe_name, *name, today.text};
  co_return build_payload(config, *content, fill);
}

boost::asio::awaitable<void> record_ack(server::ServerHandle server, std::string mac, cs::WelcomeMessageAckData ack) {
  auto const hash = tx::trim(ack.content_hash);
  if (!valid_hash(hash)) {
    vzlog::warn(LOG, line(mac, "ack with malformed content hash ignored"));
    co_return;
  }
  auto customer = co_await customer_for(server, mac);
  if (!customer) {
    vzlog::debug(LOG, line(mac, "ack without a customer session ignored"));
    co_return;
  }
  if (tx::trim(ack.session_id) != customer->session_id) {
    vzlog::debug(LOG, line(mac, "ack for a stale session ignored"));
    co_return;
  }
  auto copied = co_await copy_settings(server);
  acks::NewWelcomeMessageAck row{customer->member_id, customer->session_id, mac,    customer->client_name,
                                 tx::ascii_lower(hash), ack.accepted,        now_unix()};
  store_ack(copied.db, mac, row, "");
}

boost::asio::awaitable<void> record_prelogin_ack(server::ServerHandle server, std::string mac,
                                                 cs::WelcomeMessageAckData ack) {
  auto const hash = tx::trim(ack.content_hash);
  if (!valid_hash(hash)) {
    vzlog::warn(LOG, line(mac, "pre-login ack with malformed content hash ignored"));
    co_return;
  }
  auto name = co_await client_name_for(server, mac);
  if (!name) co_return;
  auto copied = co_await copy_settings(server);
  acks::NewWelcomeMessageAck row{std::nullopt, "", mac, std::move(*name), tx::ascii_lower(hash), ack.accepted,
                                 now_unix()};
  store_ack(copied.db, mac, row, "pre-login ");
}

}  // namespace veradazud_server::models::welcome_message
