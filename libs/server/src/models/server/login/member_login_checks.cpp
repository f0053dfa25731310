// The checks of a member login: entitlement, the empty post-paid rule and a
// seat elsewhere.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/member_seat.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"

#include <cstdio>

#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace {

namespace text = veradazud_types::text;
namespace gen = veradazud_types::types::general;

std::optional<std::string_view> member_id_of(std::optional<gen::Member> const& m) {
  if (!m || !m->id) return std::nullopt;
  auto const id = text::trim(*m->id);
  if (id.empty()) return std::nullopt;
  return id;
}

char const* scope_name(gen::MembershipDeviceScope s) {
  switch (s) {
    case gen::MembershipDeviceScope::Client: return "Client";
    case gen::MembershipDeviceScope::Console: return "Console";
    case gen::MembershipDeviceScope::Both: return "Both";
  }
  return "Both";
}

}  // namespace

bool member_has_no_entitlement(veradazud_db::Connection& c, gen::Member const& member,
                               gen::MembershipDeviceScope scope) {
  if (!member.id || text::trim(*member.id).empty()) return true;
  auto usable = veradazud_db::members::membership_service::has_usable_entitlement(c, text::trim(*member.id), scope);
  if (!usable) {
    std::fprintf(stderr, "❌ member entitlement check failed member_id=%s scope=%s err=%s\n", member.id->c_str(),
                 scope_name(scope), usable.error().c_str());
    return true;
  }
  return !*usable;
}

bool member_empty_postpaid_login_allowed_with(veradazud_db::Connection& c, gen::Member const& member,
                                              bool member_postpaid, bool empty_login) {
  if (!member_postpaid || !empty_login) return false;
  if (!member.id || text::trim(*member.id).empty()) return false;
  auto allows = veradazud_db::members::queries::member_allows_debt(c, text::trim(*member.id));
  return allows && *allows;
}

bool member_empty_postpaid_login_allowed(veradazud_db::Connection& c, gen::Member const& member) {
  bool postpaid = false;
  bool empty_login = false;
  {
    // Waits for the lock (its holders only copy out): a login that found it
    // held at that instant was refused as if the switches were off.
    auto const& live = veradazud_types::types::settings::global_settings();
    auto guard = live->lock();
    postpaid = guard->sessions.enable_member_postpaid;
    empty_login = guard->sessions.enable_member_postpaid_empty_login;
  }
  return member_empty_postpaid_login_allowed_with(c, member, postpaid, empty_login);
}

boost::asio::awaitable<bool> member_seat_taken_elsewhere(ServerHandle server, std::string mac, std::string member_id) {
  if (text::trim(member_id).empty() || !server) co_return false;
  std::vector<std::pair<std::string, ClientHandle>> stations;
  {
    auto g = co_await server->lock();
    stations = g->client_list();
  }
  auto among = member_seat_taken_among(std::move(stations), mac, member_id);
  if (co_await std::move(among)) co_return true;
  auto console = find_member_console(server, std::move(member_id), std::nullopt);
  co_return (co_await std::move(console)).has_value();
}

boost::asio::awaitable<bool> member_seat_taken_among(std::vector<std::pair<std::string, ClientHandle>> stations,
                                                     std::string mac, std::string member_id) {
  auto const wanted = text::trim(member_id);
  if (wanted.empty()) co_return false;
  auto const seated = [&wanted](client::Client const& r) {
    if (!r.session || !r.session->session_id || text::trim(*r.session->session_id).empty()) return false;
    auto occupant = member_id_of(r.member);
    if (!occupant) occupant = member_id_of(r.session->member);
    return occupant && *occupant == wanted;
  };
  // Each record is looked at once, under its own lock, in any order (the
  // check never held them all at once). A record that is busy right now is
  // left for the end: a crowd of logins that all walk the room in the same
  // order would otherwise queue behind one another at each record, and each
  // station's own status report behind the whole queue.
  std::vector<ClientHandle const*> busy;
  for (auto const& [station, handle] : stations) {
    if (station == mac) continue;
    auto r = handle->try_lock();
    if (!r) {
      busy.push_back(&handle);
      continue;
    }
    if (seated(**r)) co_return true;
  }
  for (auto const* handle : busy) {
    auto r = co_await (*handle)->lock();
    if (seated(*r)) co_return true;
  }
  co_return false;
}

}  // namespace veradazud_server::models::server
