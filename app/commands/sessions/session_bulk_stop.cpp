// "bulk_stop_sessions": the billed sessions of several stations stopped in
// one call, as at closing time or for a group leaving together. The whole
// batch is checked before anything is stopped; then every station is stopped
// through the one stop every other path uses, one after the other, and a
// failure of one does not stop the others. In per-station mode the charges
// may all go on one guest tab; in single-settlement mode the money rows are
// composed first and paid as one basket. A basket for the card terminal of
// the fiscal provider is refused as every card payment is here: this server
// cannot drive that terminal yet. The batch itself is the server library's
// (veradazud_server/models/session_road/session_stop.hpp).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>
#include <vector>

#include "commands/sessions/session_running_commands.hpp"
#include "commands/sessions/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/session_road/session_stop.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/session_records.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace road = veradazud_server::models::session_road;
using namespace dispatch;
using road::ChargeToTabArgs;
using veradazud_types::in_error;

Json answer(std::vector<gen::BulkStopResult> const& results) {
  Json out = Json::array();
  for (auto const& r : results) out.push_back(dispatch::to_json(r));
  return out;
}

asio::awaitable<Result<Json>> bulk_stop_sessions(Ctx&, std::shared_ptr<AppState> state,
                                                 std::vector<gen::BulkStopItem> items,
                                                 std::optional<ChargeToTabArgs> charge_to_tab,
                                                 std::optional<bool> single_settlement) {
  // The batch asks the cashier's access and grants through the gate, at its
  // own steps.
  auto gate = session_control_gate(state);
  auto stop = road::bulk_stop_sessions(state, std::move(items), std::move(charge_to_tab), single_settlement, gate);
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return Result<Json>{in_error, stopped.error()};
  co_return ok(answer(*stopped));
}

}  // namespace

std::span<CommandRow const> session_bulk_stop_commands() {
  static CommandRow const ROWS[] = {
      async_row<bulk_stop_sessions>("bulk_stop_sessions", STATE, arg<std::vector<gen::BulkStopItem>>("items"),
                                    opt<ChargeToTabArgs>("chargeToTab"), opt<bool>("singleSettlement")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
