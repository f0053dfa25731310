// UI commands "virtual_print_pending" and "virtual_print_resolve": the
// virtual printer's jobs that wait for a cashier, listed, approved into the
// print queue or rejected. The window refreshes its list on the event
// "virtual-print-jobs-changed".

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/virtual_print/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace vpa = veradazud_server::models::server::virtual_print;
namespace vpr = veradazud_virtual_print;
using namespace dispatch;
using veradazud_types::in_error;

// Both commands ask for this one bit, listing through the plain permission check and resolving
// through the write check.
constexpr std::uint64_t PRINT_QUEUE_BIT = 0x1;

// A job as the window reads it. The cost goes out unscaled beside its currency and digit count, so
// 250 with 2 fraction digits stands for 2.50; the paper goes out as its name, not its enum number.
Json pending_json(vpr::PendingJob const& j) {
  // Both arms are spelled as Json because the conditional needs one common type. A job without a
  // member keeps the key, with null as its value.
  Json member = j.member_name ? Json(*j.member_name) : Json(nullptr);
  return Json{{"id", j.id},
              {"mac", j.mac},
              {"pc_name", j.pc_name},
              {"member_name", std::move(member)},
              {"document", j.document},
              {"pages", j.pages},
              {"color", j.color},
              {"cost_minor", j.cost_minor},
              {"currency", j.currency},
              {"fraction_digits", j.fraction_digits},
              {"created_at", j.created_at},
              {"copies", j.copies},
              {"duplex", j.duplex},
              {"paper", std::string(veradazud_types::virtual_print_core::paper_name(j.paper))},
              {"landscape", j.landscape},
              {"session_ended", j.session_ended}};
}

// Reads the waiting jobs after the permission check; a refused caller gets the check's error and
// the job list is not touched.
asio::awaitable<Result<Json>> virtual_print_pending(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PRINT_QUEUE_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto list = vpa::pending_jobs(state->server);
  auto const jobs = co_await std::move(list);
  // Begun as an array so that an empty queue is answered with [] and not with null.
  Json out = Json::array();
  for (auto const& j : jobs) out.push_back(pending_json(j));
  co_return ok(std::move(out));
}

// Approval and rejection take the same path: the flag is handed on to resolve_job, whose error
// text goes back to the window unchanged.
asio::awaitable<Result<Json>> virtual_print_resolve(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                    bool approve) {
  // This check yields the cashier's id, which resolve_job needs, so it has to come first.
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Payment, PRINT_QUEUE_BIT);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  // The job id and the cashier id are moved out here; neither may be read after this line.
  auto run = vpa::resolve_job(state->server, std::move(id), approve, std::move(*cashier));
  auto const resolved = co_await std::move(run);
  if (!resolved) co_return Result<Json>{in_error, resolved.error()};
  co_return ok(Json(nullptr));
}

}  // namespace

// The returned span does not own its rows, so the array is static and outlives the call.
std::span<CommandRow const> print_queue_commands() {
  static CommandRow const ROWS[] = {
      async_row<virtual_print_pending>("virtual_print_pending", STATE),
      async_row<virtual_print_resolve>("virtual_print_resolve", STATE, arg<std::string>("id"), arg<bool>("approve")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
