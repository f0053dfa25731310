// Database steps of a session start.

#include "veradazud_server/models/server/sessions/start_steps.hpp"

#include <iostream>

#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace {
// Both ends are allowed, so a zero amount passes.
bool in_range(std::int64_t v) { return v >= 0 && v <= MAX_REQUEST_AMOUNT; }
}  // namespace

veradazud_types::Result<void> check_start_amounts(cs::LoginData const& login) {
  // An absent override passes; a present one must be in range like the other two amounts.
  if (!in_range(login.net_amount) || !in_range(login.computed_amount) ||
      (login.charged_amount_override && !in_range(*login.charged_amount_override))) {
    return {veradazud_types::in_error, std::string(INVALID_AMOUNT)};
  }
  return {};
}

// Works only for a station without a runtime session, using its last session end as the cutoff for
// stale orders. Failures give the same empty result as having nothing to park, so a start is not
// stopped by them.
std::optional<std::int64_t> park_stale_orders_before_start(veradazud_db::Connection& c, std::string_view mac,
                                                          std::optional<std::string> const& hostname,
                                                          std::optional<std::string> const& cashier_id,
                                                          sq::SettlementStores const& stores) {
  auto const has_row = veradazud_db::session_pricing::queries::mac_has_runtime_session(c, mac);
  // A failed read is treated like an existing session: without certainty that the station is free,
  // its orders are left alone.
  if (!has_row || *has_row) return std::nullopt;
  auto const end = veradazud_db::sessions::queries::last_session_end_for_mac(c, mac);
  if (!end) {
    std::cerr << "[start_session] last_session_end_for_mac failed mac=" << mac << " err=" << end.error() << "\n";
    return std::nullopt;
  }
  // The read worked but there is no earlier session end, so there is no cutoff to park by.
  if (!*end) return std::nullopt;
  sq::NewGuestTab tab;
  // Trimming only decides whether the hostname is usable; the name itself is taken as given. A
  // missing or blank hostname falls back to the MAC.
  tab.name = hostname && !veradazud_types::text::trim(*hostname).empty() ? *hostname : std::string(mac);
  tab.cashier_id = cashier_id;
  auto parked = sq::park_stale_open_orders_on_tab(c, mac, **end, tab, stores);
  if (!parked) {
    std::cerr << "[start_session] stale open orders not parked mac=" << mac << " err=" << parked.error() << "\n";
    return std::nullopt;
  }
  return *parked;
}

// Sends the member link through the general start commit with only the MAC and the link filled in.
// False means the commit failed and was logged, so the caller must check the result.
bool commit_start_member_link(veradazud_db::Connection& c, std::string_view mac, std::string const& member_id,
                              std::string const& session_id, std::optional<std::int64_t> start_time,
                              sq::SettlementStores const& stores) {
  sq::SettlementStartInput in;
  in.mac = std::string(mac);
  in.member_link = sq::MemberLinkOpen{member_id, session_id, std::string(mac), "client", start_time};
  auto r = sq::commit_session_start(c, std::move(in), stores);
  if (!r) {
    std::cerr << "[start_session] commit_session_start (member_link) failed mac=" << mac << " err=" << r.error()
              << "\n";
    return false;
  }
  return true;
}

}  // namespace veradazud_server::models::server
