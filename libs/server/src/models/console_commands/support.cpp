// What the console money steps share. See support.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/console_commands/support.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_commands {

// Device 7 with a session started at 1700000000 gives "partial_payment:console:7:1700000000". The
// start time keeps part payments of an earlier session on the same console out of the sum. Rows
// are looked up by this text, so a changed format would no longer find those already stored.
std::string partial_payment_note(std::uint32_t device_id, std::int64_t session_start) {
  return "partial_payment:console:" + std::to_string(device_id) + ":" + std::to_string(session_start);
}

}  // namespace veradazud_server::models::console_commands

namespace veradazud_server::models::console_commands::detail {

namespace asio = boost::asio;
namespace sq = veradazud_db::settlement::queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::general::ConsoleStatus;

// The name is taken by value because a coroutine may outlive its caller's string. It is used as
// given, so two spellings of a name would get separate turns.
asio::awaitable<ConsoleTurn> take_console_turn(std::string name) {
  using Mutex = veradazud_server::sync::AsyncMutex<std::monostate>;
  // Never shrinks: a cafe has tens of consoles, and a guard must never
  // outlive its mutex.
  static std::mutex* const guard = new std::mutex();
  static auto* const turns = new std::map<std::string, std::shared_ptr<Mutex>>();
  Mutex* mutex = nullptr;
  {
    std::lock_guard lk(*guard);
    // A new name gets an empty slot, filled on the next line. Entries are not erased, so the raw
    // pointer stays valid after the guard is released.
    auto& slot = (*turns)[name];
    if (!slot) slot = std::make_shared<Mutex>();
    mutex = slot.get();
  }
  // Waiting happens with the map's guard already released; a thread mutex held across a suspension
  // would block other consoles and might be unlocked on another thread. The turn ends when the
  // caller's guard is destroyed.
  co_return co_await mutex->lock();
}

// Written as an exclusion, so a status added later counts as a session unless it is named here.
bool has_session(console_device::ConsoleDevice const& d) {
  return d.status != ConsoleStatus::Idle && d.status != ConsoleStatus::Maintenance;
}

// The result is a copy that can be out of date once the lock is released. The state is held by
// reference, so the caller must keep it alive until the await ends.
asio::awaitable<std::optional<console_device::ConsoleDevice>> read_console(
    std::shared_ptr<veradazud_server::state::AppState> const& state, std::string name) {
  if (!state || !state->console_container) co_return std::nullopt;
  auto lock = state->console_container->lock();
  auto g = co_await std::move(lock);
  co_return g->get_console(name);
}

asio::awaitable<std::int64_t> container_now(std::shared_ptr<veradazud_server::state::AppState> const& state) {
  if (!state || !state->console_container) co_return std::max<std::int64_t>(0, veradazud_types::time::now_secs());
  auto lock = state->console_container->lock();
  auto g = co_await std::move(lock);
  co_return std::max<std::int64_t>(0, g->now());
}

ConsoleSnapshot snapshot_of(console_device::ConsoleDevice const& d, std::int64_t now) {
  ConsoleSnapshot s;
  s.name = d.name;
  // The clock is floored at zero first, because the usage segments on the next line are cut at
  // this same instant.
  s.now = std::max<std::int64_t>(0, now);
  s.usage_segments = d.usage_segments_at(s.now);
  // A blank member id counts as none, which makes the session a walk-in for the settlement.
  if (d.member_id) {
    auto const trimmed = veradazud_types::text::trim(*d.member_id);
    if (!trimmed.empty()) s.member_id = std::string(trimmed);
  }
  s.member_session_id = d.member_session_id();
  s.price_per_hour = d.price_per_hour;
  s.cost = d.cost;
  s.session_start = d.session_start();
  // A prepaid session uses the flat equipment charge, a post-paid one the other figure.
  s.equipment_charge_minor = d.is_prepaid ? d.flat_equipment_charge_minor() : d.equipment_charge_minor();
  s.device_id = d.device_id;
  s.total_seconds = d.total_seconds;
  s.used_seconds = d.used_seconds;
  s.controller_count = d.controller_count_for_archive();
  s.is_prepaid = d.is_prepaid;
  s.is_table = d.is_table;
  return s;
}

// The unsigned cast turns -1 into 18446744073709551615, so one comparison catches both ends. The
// limit itself passes, and so does an absent amount.
bool amount_out_of_range(std::optional<std::int64_t> v) {
  return v && static_cast<std::uint64_t>(*v) >
                  static_cast<std::uint64_t>(veradazud_server::models::server::MAX_REQUEST_AMOUNT);
}

sq::MemberLinkClose member_close_of(ConsoleSnapshot const& s) {
  // The session id goes first because it names one exact link; the console's name is the fallback
  // for a member without one.
  if (s.member_session_id) return sq::CloseLinksOfSession{*s.member_session_id};
  if (s.member_id) return sq::CloseLinksOfMac{s.name};
  return std::monostate{};
}

// Fills in what the snapshot knows. The amount, the rows, the tab charge and the flags are left
// for the caller to set.
sq::ConsoleSettlementInput settlement_base(ConsoleSnapshot const& s, std::optional<std::string> cashier_id) {
  sq::ConsoleSettlementInput in;
  in.member_close = member_close_of(s);
  for (auto const& [start, end] : s.usage_segments) in.usage_segments.push_back({start, end});
  // The archive is keyed by the station key made from the device id, whereas the member link above
  // is closed by the console's name.
  in.mac = console_container::console_station_key(s.device_id);
  in.cashier_id = std::move(cashier_id);
  in.member_id = s.member_id;
  in.start_time = s.session_start;
  // The end is the moment of the snapshot, not of the commit, so it agrees with the usage
  // segments.
  in.end_time = s.now;
  in.hourly_price = s.price_per_hour;
  in.device_id = s.device_id;
  in.total_time = s.total_seconds;
  in.used_time = s.used_seconds;
  in.controller_count = s.controller_count;
  in.is_prepaid = s.is_prepaid;
  return in;
}

// Success means that the basket may be booked without a provider. If the lookup itself fails, the
// basket is refused too.
Result<void> refuse_provider_basket(veradazud_server::state::AppState const& state,
                                    std::vector<veradazud_types::types::general::Transaction> const& basket) {
  namespace fiscal = veradazud_server::models::fiscal;
  // A tab charge, or a stop without a payment, has no rows and skips the fiscal lookups.
  if (basket.empty()) return {};
  auto& db = *state.db;
  auto required = fiscal::settlement_required(db, basket);
  if (!required) return {in_error, required.error()};
  if (!*required) return {};
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  // Tested before the provider key is read, so a card basket gets the terminal's refusal rather
  // than the general one.
  if (fiscal::basket_involves_card(db, basket, settings.payment_methods)) {
    return {in_error, std::string(session_road::CARD_TERMINAL_UNSUPPORTED)};
  }
  auto key = fiscal::settlement_provider_key(db);
  if (!key) return {in_error, key.error()};
  return {in_error, std::string(fiscal::FISCAL_PROVIDER_UNSUPPORTED) + ":" + *key};
}

// Call this after the commit, since it does not undo anything. The snapshot is held by reference
// and must live until the await ends.
asio::awaitable<bool> end_live_session(std::shared_ptr<veradazud_server::state::AppState> state,
                                       ConsoleSnapshot const& snap) {
  // Comes before the container check, so the power control is told even when there is no live
  // session left to stop.
  console_power::on_bill_settled(*state, snap.device_id);
  if (!state->console_container) co_return false;
  auto lock = state->console_container->lock();
  auto g = co_await std::move(lock);
  if (!g->stop_session(snap.name)) co_return false;
  // Read again after the stop, under the same lock, so the label is cleared for the console as it
  // now stands.
  auto const now = g->get_console(snap.name);
  if (now && now->is_table) {
    auto clear = g->set_table_label(now->device_id, std::nullopt);
    auto cleared = co_await std::move(clear);
    if (!cleared) {
      vzlog::warn("veradazud_server::console", "failed to clear table label",
                  {{"error", cleared.error()}, {"console", snap.name}});
    }
  }
  // A label that could not be cleared does not change the result: the session has been stopped and
  // its bill is already committed.
  co_return true;
}

}  // namespace veradazud_server::models::console_commands::detail
