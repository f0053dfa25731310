// The start of a billed session on a station: the checks in their order,
// the prepaid figures, the seat and the booking. See session_start.hpp.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/session_start.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/models/session_road/member_start.hpp"
#include "veradazud_server/models/session_road/start_input.hpp"
#include "veradazud_server/models/session_road/start_write.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace fiscal = veradazud_server::models::fiscal;
namespace rguard = veradazud_server::models::reservation_guard;
namespace text = veradazud_types::text;
using veradazud_server::state::AppState;
using veradazud_types::in_error;

// How old a cached reservation list may be, and how far ahead a start looks.
constexpr std::int64_t RESERVATION_MAX_AGE_SECS = 300;

using EquipmentCounts = std::vector<veradazud_server::models::client::EquipmentCountRequest>;

Result<StartOutcome> fail(std::string code) { return {in_error, std::move(code)}; }

// The answer of a start without products.
StartOutcome start_outcome(bool fiscal_receipt_printing) {
  StartOutcome out;
  out.fiscal_receipt_printing = fiscal_receipt_printing;
  out.seat_opened = true;
  return out;
}

// A station's seat as the reservation guard sees it, read under its lock.
asio::awaitable<rguard::SeatLite> seat_of(srv::ClientHandle rec, std::string mac) {
  auto r = co_await rec->lock();
  rguard::SeatLite seat;
  seat.label = rguard::seat_label_of(r->display_name, r->hostname, r->mac_address.empty() ? mac : r->mac_address);
  seat.idle = r->status == cs::ClientStatus::Idle;
  if (!seat.idle && r->member && r->member->id) {
    auto const id = text::trim(*r->member->id);
    if (!id.empty()) seat.member_id = std::string(id);
  }
  co_return seat;
}

// A reservation that holds this seat, or the pool of free seats, refuses the
// start; with reservations switched off or no fresh list, nothing does.
asio::awaitable<Result<void>> check_reservation_conflict(srv::ServerHandle server, std::string mac,
                                                         cs::LoginData const& data) {
  bool enabled = false;
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    enabled = live->lock()->system.reservations_enabled;
  }
  if (!enabled) co_return Result<void>{};
  auto const reservations = veradazud_server::models::reservation_cloud::snapshot(RESERVATION_MAX_AGE_SECS);
  if (reservations.empty()) co_return Result<void>{};

  std::optional<srv::ClientHandle> own;
  {
    auto g = co_await server->lock();
    own = g->get_client(mac);
  }
  rguard::SeatRequest request;
  request.seat_label = rguard::seat_label_of("", "", mac);
  if (own) {
    auto seat = co_await seat_of(*own, mac);
    request.seat_label = seat.label;
    request.seat_idle = seat.idle;
  }
  std::vector<std::pair<std::string, srv::ClientHandle>> all;
  {
    auto g = co_await server->lock();
    all = g->client_list();
  }
  std::vector<rguard::SeatLite> seats;
  seats.reserve(all.size());
  for (auto const& [station_mac, rec] : all) {
    auto seat = co_await seat_of(rec, station_mac);
    seats.push_back(std::move(seat));
  }
  if (data.member && data.member->id) request.member_id = *data.member->id;
  auto const now = sp::now_epoch();
  if (data.total_seconds != 0) {
    request.has_duration = true;
    request.planned_end = now + static_cast<std::int64_t>(data.total_seconds);
  }
  auto const conflict = rguard::evaluate(now, rguard::LOOK_AHEAD_SECS, reservations, seats, request);
  if (conflict) co_return Result<void>{in_error, std::string(*conflict)};
  co_return Result<void>{};
}

// The counts chosen for the session go onto a connected station's record,
// where the start's pricing finds them.
asio::awaitable<void> apply_equipment_counts(srv::ServerHandle server, std::string mac, EquipmentCounts counts) {
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return;
  auto r = co_await (*rec)->lock();
  if (!r->connection) co_return;
  veradazud_server::models::client::apply_counts_to_items(r->equipment, counts);
}

}  // namespace

asio::awaitable<Result<StartOutcome>> start_session(std::shared_ptr<AppState> state, StartRequest request,
                                                    SessionGate& gate) {
  auto const& mac = request.mac;
  auto& data = request.data;
  auto& tx = request.tx;
  auto const& confirm_override = request.confirm_override;
  auto& member_id = request.member_id;
  auto const& prepaid_input_mode = request.prepaid_input_mode;
  auto const& entered_amount_minor = request.entered_amount_minor;
  auto const& collected_amount_edited = request.collected_amount_edited;
  auto const& equipment_counts = request.equipment_counts;
  auto const& method_discount_bps_override = request.method_discount_bps_override;
  auto const& order_lines = request.order_lines;
  auto const& expected_products_total = request.expected_products_total;
  auto const& cash_tendered = request.cash_tendered;
  auto const& print_receipt = request.print_receipt;

  // 1. The money scale stays put until the command returns. 2. 3.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  if (has_bill_discount(tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());

  // 4. 5. The customer.
  if (member_id && text::trim(*member_id).empty()) member_id.reset();
  bool const member_login =
      data.member || data.user_type == cs::UserType::Member || data.payment_type == cs::PaymentType::Member;
  if (member_login && !member_id) co_return fail(MEMBER_LOGIN_REQUIRES_MEMBER_ID);

  // 6. Products sold with the start: one such start per station at a time,
  // the lines priced against the sellable products and the total the
  // cashier saw.
  std::optional<CombinedStartGuard> combined_guard;
  std::optional<PricedStartOrder> priced_order;
  if (order_lines && !order_lines->empty()) {
    if (!access->may_sell_products) co_return fail(CASHIER_PERMISSION_DENIED);
    if (auto allowed = ensure_start_order_allowed(member_login || member_id.has_value(), data.payment_type,
                                                  data.relogin, tx.has_value());
        !allowed)
      co_return fail(allowed.error());
    auto guard = CombinedStartGuard::acquire(mac);
    if (!guard) co_return fail(SESSION_START_IN_PROGRESS);
    combined_guard.emplace(std::move(*guard));
    if (auto shape = check_start_order_shape(*order_lines); !shape) co_return fail(shape.error());
    auto products = load_sellable_products(*state->db, *order_lines);
    if (!products) co_return fail(products.error());
    auto priced = price_start_order(*order_lines, *products, expected_products_total);
    if (!priced) co_return fail(priced.error());
    priced_order = std::move(*priced);
  }

  // 7. Post-paid: a relogin onto a running post-paid session is exempt.
  if (!member_id && data.payment_type == cs::PaymentType::PostPaid) {
    bool exempt = false;
    if (data.relogin) {
      auto running = co_await running_session(state->server, mac);
      exempt = running && running->payment_type == cs::PaymentType::PostPaid;
    }
    if (!exempt) {
      if (auto allowed = require_postpaid_allowed(POSTPAID_CLIENT_PC); !allowed) co_return fail(allowed.error());
    }
  }
  // 8. Members.
  if (member_id) {
    if (data.relogin) co_return fail(std::string(srv::MEMBER_RELOGIN_NOT_ALLOWED));
    auto checking = prepare_member_start(state, mac, *member_id, data);
    auto checked = co_await std::move(checking);
    if (!checked) co_return fail(checked.error());
    tx.reset();
  }
  // 9. A discount override matters only where the method's discount applies.
  bool const method_discount_applies = !member_login && tx && !data.relogin && collected_amount_edited != true &&
                                       !text::trim(tx->payment_method).empty() &&
                                       !sp::is_internal_payment_method(tx->payment_method);
  auto authorize = gate.authorize_method_discount(
      method_discount_bps_override, mac, tx ? std::optional<std::string>(tx->payment_method) : std::nullopt,
      method_discount_applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return fail(authorized.error());
  std::optional<std::int64_t> const approved_override = *authorized;

  // 10. The prepaid figures.
  PrepaidStartInput const input{prepaid_input_mode, entered_amount_minor, collected_amount_edited, approved_override};
  StartPricingSource const source{live_pricing, [&] { return pricing_group_of(*state->db, mac); }, sp::now_epoch};
  auto normalized = normalize_prepaid_start_input(input, data, tx, source);
  if (!normalized) co_return fail(normalized.error());
  auto const discount = *normalized;

  // 11. 17. The station's label on the rows, and the money scale of every write.
  auto const label = station_label(*state->db, mac);
  std::uint8_t digits = 0;
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    digits = live->lock()->pricing.fraction_digits;
  }
  bool const prepaid = data.payment_type == cs::PaymentType::PrePaid;

  // 12. A start whose seat opened but whose row waits in memory is booked
  // instead of starting again.
  if (prepaid && !priced_order) {
    auto flush = flush_pending_pc_start_tx_for_session(state->server, mac, digits, state->db);
    auto flushed = co_await std::move(flush);
    if (!flushed) co_return fail(flushed.error());
    if (*flushed) co_return start_outcome(false);
  }

  // A station that already runs a session (or holds one armed) is not
  // started again: that would send a second login and book a second row, or
  // replace the running session without archiving it. A retry of the start
  // that opened it, under the same session id, answers as that start did and
  // books nothing; a relogin resumes the running session and is exempt.
  if (!data.relogin && !priced_order) {
    auto probe = running_session(state->server, mac);
    auto const running = co_await std::move(probe);
    if (running) {
      bool const same = !blank(data.session_id) && !blank(running->id) &&
                        text::trim(*data.session_id) == text::trim(*running->id);
      if (same) co_return start_outcome(false);
      co_return fail(SESSION_ALREADY_RUNNING);
    }
  }

  // 13. Reservations.
  if (confirm_override != true) {
    auto guard = check_reservation_conflict(state->server, mac, data);
    auto clear = co_await std::move(guard);
    if (!clear) co_return fail(clear.error());
  }

  // 14. Products: the combined start runs its own steps from here.
  if (priced_order) {
    if (!tx) co_return fail(PAYMENT_REQUIRED);
    CombinedStart combined;
    combined.login = std::move(data);
    combined.draft = std::move(*tx);
    combined.order = std::move(*priced_order);
    combined.mac = mac;
    combined.label = label;
    if (!access->cashier_id.empty()) combined.cashier_id = access->cashier_id;
    combined.cash_tendered = cash_tendered;
    combined.print_receipt = print_receipt.value_or(false);
    combined.method_discount_override = approved_override;
    combined.method_discount = discount;
    if (equipment_counts && !equipment_counts->empty()) {
      auto apply = apply_equipment_counts(state->server, mac, *equipment_counts);
      co_await std::move(apply);
    }
    auto run = run_combined_start(state, std::move(combined));
    co_return co_await std::move(run);
  }

  StartBooking booking;
  booking.db = state->db;
  booking.server = state->server;
  booking.mac = mac;
  booking.label = label;
  booking.cashier_id = access->cashier_id;
  booking.discount = discount;
  booking.digits = digits;
  booking.cash_tendered = cash_tendered;
  booking.print_receipt = print_receipt.value_or(false);
  if (tx) booking.draft = *tx;

  // 15. A row that the fiscal provider must see. Without a provider every
  // method, a card taken on a standalone terminal included, is booked like
  // cash below; with one, the sale needs the provider's document (and a card
  // the provider's terminal), which this server cannot produce yet.
  if (prepaid && tx) {
    auto const settings = live_pricing();
    auto const row = compose_start_row(settings, *tx, mac, data.net_amount, discount, access->cashier_id, label);
    std::vector<gen::Transaction> const basket{row};
    if (fiscal::basket_involves_card(*state->db, basket, settings.payment_methods))
      co_return fail(CARD_TERMINAL_UNSUPPORTED);
    if (auto needed = fiscal::settlement_required(*state->db, basket); !needed) co_return fail(needed.error());
  }

  // 16. Rented equipment.
  if (equipment_counts && !equipment_counts->empty()) {
    auto apply = apply_equipment_counts(state->server, mac, *equipment_counts);
    co_await std::move(apply);
  }

  // 18. The money write is durable before the station is asked to open the
  // seat: the start writes the journal row in the commit that puts the
  // session on the station. The start names its session, so that the seat it
  // leaves (open, or armed until the station connects) can be told from any
  // other.
  if (!data.relogin && blank(data.session_id)) data.session_id = veradazud_types::new_uuid_v4();
  std::unique_ptr<StartJournal> journal;
  if (tx && prepaid) journal = std::make_unique<StartJournal>(booking);

  // 19. The seat. It counts as taken when the station accepted the login, or
  // when the station now holds this very session whatever the start answered:
  // a switched-off station is armed (404 without detail) and opens when it
  // connects, so its money is booked now like an accepted start's. Only a
  // seat left without this session fails, and drops the prepared journal row.
  auto start = srv::start_session(state->server, mac, data, journal ? journal->hook() : nullptr);
  auto started = co_await std::move(start);
  std::optional<PreparedStart> prepared = journal ? journal->take_committed(state->db) : std::nullopt;
  if (journal) {
    // No journal row, no seat: the start's commit did not happen.
    if (journal->error()) co_return fail(*journal->error());
    if (!prepared) {
      if (!started) co_return fail("start_session error: " + started.error());
      co_return fail("start_session_failed");
    }
  }
  bool taken = started && srv::response_ok(*started);
  if (!taken && !data.relogin && !blank(data.session_id)) {
    auto probe = running_session(state->server, mac);
    auto const now_running = co_await std::move(probe);
    taken = now_running && !blank(now_running->id) && text::trim(*now_running->id) == text::trim(*data.session_id);
  }
  if (!taken) {
    if (!started) co_return fail("start_session error: " + started.error());
    co_return fail("start_session_failed");
  }

  // 20. 21. The booking.
  if (!prepared) co_return start_outcome(false);
  auto book = book_start_write(std::move(booking), std::move(*prepared));
  auto booked = co_await std::move(book);
  if (!booked) co_return fail(booked.error());
  co_return start_outcome(*booked);
}

asio::awaitable<sp::SessionPricingQuote> prepaid_start_quote(std::shared_ptr<AppState> state, std::string mac,
                                                             std::uint32_t total_seconds,
                                                             std::optional<EquipmentCounts> equipment_counts) {
  auto const settings = live_pricing();
  auto const group = pricing_group_of(*state->db, mac);
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(mac);
  }
  std::pair<std::int64_t, std::int64_t> adds{0, 0};
  if (rec && equipment_counts) {
    auto r = co_await (*rec)->lock();
    adds = veradazud_server::models::client::equipment_adds_for_counts(r->equipment, *equipment_counts);
  }
  sp::GroupId gid;
  if (group) gid = *group;
  co_return sp::build_prepaid_start_quote(settings, sp::now_epoch(), total_seconds, gid, false,
                                          std::max<std::int64_t>(adds.first, 0), std::max<std::int64_t>(adds.second, 0));
}

}  // namespace veradazud_server::models::session_road
