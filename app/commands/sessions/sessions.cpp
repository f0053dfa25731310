// UI commands "start_session" and "get_session_pricing_quote": a cashier
// starts a billed session on a station (a walk-in paying in advance or
// afterwards, a member, or a prepaid start sold with products), and the
// window asks beforehand what a prepaid start costs. The start itself is the
// server library's (veradazud_server/models/session_road/session_start.hpp).

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <memory>
#include <utility>
#include <vector>

#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "commands/sessions/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/session_road/session_start.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace road = veradazud_server::models::session_road;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t AUTH_READ = 0x1;

std::vector<veradazud_server::models::client::EquipmentCountRequest> count_requests(EquipmentCounts const& counts) {
  std::vector<veradazud_server::models::client::EquipmentCountRequest> out;
  out.reserve(counts.size());
  for (auto const& c : counts) out.emplace_back(c.key, c.count);
  return out;
}

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

asio::awaitable<Result<Json>> start_session(Ctx&, std::shared_ptr<AppState> state, std::string mac, cs::LoginData data,
                                            std::optional<gen::TransactionDraft> tx, std::optional<bool> confirm_override,
                                            std::optional<std::string> member_id,
                                            std::optional<std::string> prepaid_input_mode,
                                            std::optional<std::int64_t> entered_amount_minor,
                                            std::optional<bool> collected_amount_edited,
                                            std::optional<EquipmentCounts> equipment_counts,
                                            std::optional<std::int64_t> method_discount_bps_override,
                                            std::optional<std::vector<cs::StartOrderLine>> order_lines,
                                            std::optional<std::int64_t> expected_products_total,
                                            std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  road::StartRequest request;
  request.mac = std::move(mac);
  request.data = std::move(data);
  request.tx = std::move(tx);
  request.confirm_override = confirm_override;
  request.member_id = std::move(member_id);
  request.prepaid_input_mode = std::move(prepaid_input_mode);
  request.entered_amount_minor = entered_amount_minor;
  request.collected_amount_edited = collected_amount_edited;
  if (equipment_counts) request.equipment_counts = count_requests(*equipment_counts);
  request.method_discount_bps_override = method_discount_bps_override;
  request.order_lines = std::move(order_lines);
  request.expected_products_total = expected_products_total;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt;
  // The start asks the cashier's access and grants through the gate, at its
  // own steps.
  auto gate = session_control_gate(state);
  auto start = road::start_session(state, std::move(request), gate);
  auto started = co_await std::move(start);
  if (!started) co_return fail(started.error());
  co_return ok(start_reply(*started));
}

// "get_session_pricing_quote": what a prepaid start of that many seconds
// would cost on the station now, with the equipment the window chose.
asio::awaitable<Result<Json>> get_session_pricing_quote(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                        std::uint32_t total_seconds,
                                                        std::optional<EquipmentCounts> equipment_counts) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::optional<std::vector<veradazud_server::models::client::EquipmentCountRequest>> counts;
  if (equipment_counts) counts = count_requests(*equipment_counts);
  auto quoting = road::prepaid_start_quote(state, std::move(mac), total_seconds, std::move(counts));
  auto const quote = co_await std::move(quoting);
  co_return ok(dispatch::to_json(quote));
}

}  // namespace

std::span<CommandRow const> session_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_session>("start_session", STATE, arg<std::string>("mac"), arg<cs::LoginData>("data"),
                               opt<gen::TransactionDraft>("tx"), opt<bool>("confirmOverride"),
                               opt<std::string>("memberId"), opt<std::string>("prepaidInputMode"),
                               opt<std::int64_t>("enteredAmountMinor"), opt<bool>("collectedAmountEdited"),
                               opt<EquipmentCounts>("equipmentCounts"), opt<std::int64_t>("methodDiscountBpsOverride"),
                               opt<std::vector<cs::StartOrderLine>>("orderLines"),
                               opt<std::int64_t>("expectedProductsTotal"), opt<std::int64_t>("cashTendered"),
                               opt<bool>("printReceipt")),
      async_row<get_session_pricing_quote>("get_session_pricing_quote", STATE, arg<std::string>("mac"),
                                           arg<std::uint32_t>("totalSeconds"), opt<EquipmentCounts>("equipmentCounts")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
