// UI commands of the settings screen that reach past the settings document:
// external links, the installed fonts, the system printers and the printer
// test, and the order and removal of pricing plans.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "access.hpp"
#include "commands/settings/tables.hpp"
#include "dispatch/row.hpp"
#include "services/platform.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/pricing_plans/queries.hpp"
#include "veradazud_server/i18n.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace plans = veradazud_db::pricing_plans::queries;
namespace printer = veradazud_server::models::cafeteria::printer;
using veradazud_types::types::settings::PrinterConfig;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::in_error;
using veradazud_types::Result;

inline constexpr char CUPS_NOT_INSTALLED[] = "cups_not_installed";
inline constexpr char TEST_SUCCESS_KEY[] = "printers.receipt.test_success";

Result<Json> open_external(Ctx&, std::string url) {
  if (auto r = platform::open_external(url); !r) return {in_error, r.error()};
  return ok(Json());
}

Result<Json> get_fonts(Ctx&) { return ok(Json(platform::get_fonts())); }

asio::awaitable<Result<Json>> list_system_printers(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [] { return printer::list_system_printers(); };
  auto listed = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!listed) co_return Result<Json>{in_error, listed.error()};
  if (listed->empty() && !printer::cups_available_linux()) co_return Result<Json>{in_error, CUPS_NOT_INSTALLED};
  co_return ok(Json(*listed));
}

// A short receipt on the printer the window describes (it need not be saved):
// its header, the test line, the date and time, its footer and the web
// address. The printer's own error text is the answer when it fails.
asio::awaitable<Result<Json>> printer_test(Ctx&, std::shared_ptr<AppState> state, PrinterConfig config) {
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto const lang = printer::current_lang();
  printer::Sections sections;
  printer::push_header(sections, config);
  sections.push_back(printer::Text{veradazud_server::i18n::t(lang, TEST_SUCCESS_KEY), false, true});
  sections.push_back(printer::Text{printer::format_now_clock(), false, true});
  printer::push_footer(sections, config, true);
  auto printed = co_await printer::dispatch_print(std::move(sections), std::move(config),
                                                  runtime_a().blocking().get_executor());
  if (!printed) co_return Result<Json>{in_error, printed.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> reorder_pricing_plans(Ctx&, std::shared_ptr<AppState> state,
                                                    std::vector<std::string> ids) {
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto conn = state->db->get_conn();
  if (auto r = plans::reorder(*conn, ids); !r) co_return Result<Json>{in_error, r.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> delete_pricing_plan(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto conn = state->db->get_conn();
  auto changed = plans::soft_delete(*conn, id);
  if (!changed) co_return Result<Json>{in_error, changed.error()};
  co_return ok(Json(*changed));
}

}  // namespace

std::span<CommandRow const> settings_desk_commands() {
  static CommandRow const ROWS[] = {
      async_row<open_external>("open_external", arg<std::string>("url")),
      sync_row<get_fonts>("get_fonts"),
      async_row<list_system_printers>("list_system_printers", STATE),
      async_row<printer_test>("printer_test", STATE, arg<PrinterConfig>("config")),
      async_row<reorder_pricing_plans>("reorder_pricing_plans", STATE, arg<std::vector<std::string>>("ids")),
      async_row<delete_pricing_plan>("delete_pricing_plan", STATE, arg<std::string>("id")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
