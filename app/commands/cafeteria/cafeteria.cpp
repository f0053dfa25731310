// The window's cafeteria commands: each decodes its arguments, checks
// access, makes one call into the cafeteria library and answers.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "access.hpp"
#include "commands/cafeteria/tables.hpp"
#include "commands/cashier_access.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "services/platform.hpp"
#include "services/settings_context.hpp"
#include "settings/save.hpp"
#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cafeteria/cloud_proxy.hpp"
#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_server/models/cafeteria/local_orders.hpp"
#include "veradazud_server/models/cafeteria/qr_cards.hpp"
#include "veradazud_server/models/cafeteria/relay_control.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace asio = boost::asio;
namespace caf = veradazud_types::types::cafeteria;
namespace control = veradazud_server::models::cafeteria::relay_control;
namespace relay = veradazud_server::models::cafeteria::cloud_relay;
namespace proxy = veradazud_server::models::cafeteria::cloud_proxy;
namespace lo = veradazud_server::models::cafeteria::local_orders;
namespace cards = veradazud_server::models::cafeteria::qr_cards;
namespace cq = veradazud_db::cafeteria::queries;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::in_error;
using veradazud_types::Result;

control::RelayHome cafeteria_relay_home(std::shared_ptr<AppState> const& state) {
  auto app = std::make_shared<relay::RelayApp>();
  app->db = state->db;
  app->blocking = runtime_b().blocking().get_executor();
  app->emit = [ui = state->ui](std::string_view name, nlohmann::json const& payload) -> Result<void> {
    auto sent = ui.emit_json(name, payload);
    if (!sent) return {in_error, sent.error().reason};
    return {};
  };
  return control::RelayHome{std::move(app), runtime_b().executor(), {}};
}

namespace {

constexpr std::uint64_t CAFETERIA_BIT = 0x1;

// Any JSON value, taken as it is (the body the window hands to the cloud).
struct AnyJson {
  nlohmann::json value;
};
Result<void> vz_json_decode(nlohmann::json const& in, AnyJson& out) {
  out.value = in;
  return {};
}

asio::awaitable<Result<void>> require_cafeteria_read(AppState const& state) {
  auto r = co_await require_cashier_access(state, PermissionArea::Payment, CAFETERIA_BIT);
  if (!r) co_return Result<void>{in_error, r.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> require_cafeteria_write(AppState const& state) {
  co_return co_await require_cashier_write_returning_cashier_id(state, PermissionArea::Payment, CAFETERIA_BIT);
}

// The cloud's answer as the reply (its keys as the cloud sorted them).
Result<Json> from_value(Result<Result<nlohmann::json>> r) {
  if (!r) return {in_error, r.error()};
  if (!*r) return {in_error, r->error()};
  return ok(Json(**r));
}

// Runs a blocking job of the cafeteria library on the blocking pool; a job
// that could not run answers with its failure like the job's own errors.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto run = spawn_blocking(runtime_b(), std::move(f));
  auto out = co_await std::move(run);
  if (!out) co_return R{in_error, out.error()};
  co_return std::move(*out);
}

// ---- the relay -------------------------------------------------------------

// Whoever is signed in may start and stop the relay; nobody signed in may not.
asio::awaitable<Result<Json>> start_relay(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_signed_in(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  control::set_relay_home(cafeteria_relay_home(state));
  auto started = co_await control::cafeteria_start_relay();
  if (!started) co_return Result<Json>{in_error, started.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> stop_relay(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_signed_in(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  co_await control::cafeteria_stop_relay();
  co_return ok(Json());
}

Result<Json> relay_current_state(Ctx&) { return ok(Json(relay::current_relay_state())); }
Result<Json> relay_status(Ctx&) { return ok(Json(control::relay_running())); }

asio::awaitable<Result<Json>> apply_settings_change(Ctx&, std::shared_ptr<AppState> state,
                                                    veradazud_types::types::settings::CafeteriaSettings next) {
  auto check = require_admin_write_access(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  control::set_relay_home(cafeteria_relay_home(state));
  auto ctx = settings_context(*state);
  control::SaveSettings save = [ctx](veradazud_types::types::settings::Settings doc) {
    return settings::save_settings(ctx, std::move(doc));
  };
  auto applied = co_await control::apply_settings_change(std::move(next), std::move(save));
  if (!applied) co_return Result<Json>{in_error, applied.error()};
  co_return ok(Json());
}

// ---- the mirror --------------------------------------------------------------

Result<Json> list_tables_local(Ctx&, std::shared_ptr<AppState> state) {
  auto conn = state->db->get_conn();
  auto tables = cq::list_tables(*conn);
  if (!tables) return {in_error, tables.error()};
  return ok(to_json(*tables));
}

Result<Json> list_orders_local(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> status,
                               std::optional<std::int64_t> limit, std::optional<std::int64_t> from_ts,
                               std::optional<std::int64_t> to_ts) {
  auto conn = state->db->get_conn();
  auto orders = cq::list_orders(*conn, std::move(status), from_ts, to_ts, limit.value_or(200));
  if (!orders) return {in_error, orders.error()};
  return ok(to_json(*orders));
}

asio::awaitable<Result<Json>> set_order_status(Ctx&, std::shared_ptr<AppState> state, std::string order_id,
                                               caf::CafeteriaOrderStatus status) {
  auto check = require_cafeteria_write(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [db = state->db, order_id, status] {
    return lo::set_order_status(*db, proxy::cloud_base_url(), proxy::cloud_token(*db), order_id, status);
  };
  auto task = blocking(std::move(job));
  auto done = co_await std::move(task);
  if (!done) co_return Result<Json>{in_error, done.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> charge_order_to_member_wallet(Ctx&, std::shared_ptr<AppState> state,
                                                            std::string order_id, std::string member_id) {
  auto check = require_cafeteria_write(*state);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, order_id, member_id, id = *cashier] {
    return lo::charge_order_to_member_wallet(*db, order_id, member_id, id);
  };
  auto task = blocking(std::move(job));
  auto charged = co_await std::move(task);
  if (!charged) co_return Result<Json>{in_error, charged.error()};
  co_return ok(to_json(*charged));
}

// ---- printing ------------------------------------------------------------------

asio::awaitable<Result<Json>> print_bill(Ctx&, std::shared_ptr<AppState> state, std::string display_name,
                                         std::string table_code, std::vector<caf::BillOrder> orders,
                                         std::optional<std::int64_t> tip_minor, std::optional<std::string> tip_label) {
  (void)table_code;  // required of the window, not printed
  auto check = require_cashier_signed_in(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto pool = runtime_b().blocking().get_executor();
  auto printing = lo::print_table_bill(std::move(display_name), std::move(orders), tip_minor, std::move(tip_label),
                                       std::move(pool));
  auto printed = co_await std::move(printing);
  if (!printed) co_return Result<Json>{in_error, printed.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> print_table_code(Ctx&, std::shared_ptr<AppState> state, std::string display_name,
                                               std::string code, std::optional<std::string> qr_url) {
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto pool = runtime_b().blocking().get_executor();
  auto printing = lo::print_table_card(std::move(display_name), std::move(code), std::move(qr_url), std::move(pool));
  auto printed = co_await std::move(printing);
  if (!printed) co_return Result<Json>{in_error, printed.error()};
  co_return ok(Json());
}

// ---- QR cards ------------------------------------------------------------------

asio::awaitable<Result<Json>> open_qr_print(Ctx&, std::shared_ptr<AppState> state,
                                            std::vector<cards::QrPrintItem> items) {
  auto check = require_cafeteria_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto page = cards::build_qr_page(items);
  if (!page) co_return Result<Json>{in_error, page.error()};
  auto written = cards::write_qr_page(std::filesystem::temp_directory_path(), *page);
  if (!written) co_return Result<Json>{in_error, written.error()};
  if (auto opened = platform::open_external("file://" + written->string()); !opened)
    co_return Result<Json>{in_error, opened.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> generate_qr_png(Ctx&, std::shared_ptr<AppState> state, std::string cafe_slug,
                                              std::string table_code, std::string qr_token) {
  auto check = require_cafeteria_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto svg = cards::table_qr_svg(cafe_slug, table_code, qr_token);
  if (!svg) co_return Result<Json>{in_error, svg.error()};
  co_return ok(Json(*svg));
}

// ---- the cloud's administration routes -------------------------------------------

asio::awaitable<Result<Json>> cloud_proxy(Ctx&, std::shared_ptr<AppState> state, std::string method, std::string path,
                                          std::optional<AnyJson> any_body) {
  std::optional<nlohmann::json> body;
  if (any_body) body = std::move(any_body->value);
  std::string upper = method;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "GET") {
    auto check = require_cafeteria_read(*state);
    if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  } else {
    auto check = require_cafeteria_write(*state);
    if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  }
  auto job = [db = state->db, method, path, body] {
    return proxy::cloud_proxy_request(proxy::cloud_base_url(), proxy::cloud_token(*db), method, path, body);
  };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto answer = co_await std::move(run);
  co_return from_value(std::move(answer));
}

asio::awaitable<Result<Json>> cloud_upload(Ctx&, std::shared_ptr<AppState> state, std::string kind,
                                           std::string filename, std::optional<std::string> mime,
                                           std::vector<std::uint8_t> bytes) {
  (void)mime;  // the type sent is the one the content shows
  auto read = require_cafeteria_read(*state);
  if (auto a = co_await std::move(read); !a) {
    auto page = require_cashier_permission_ok(*state, PermissionArea::Page, 0x1);
    if (auto b = co_await std::move(page); !b) co_return Result<Json>{in_error, b.error()};
  }
  auto job = [db = state->db, kind, filename, bytes = std::move(bytes)] {
    return proxy::cloud_upload(proxy::cloud_base_url(), proxy::cloud_token(*db), kind, filename, bytes);
  };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto answer = co_await std::move(run);
  co_return from_value(std::move(answer));
}

}  // namespace

std::span<CommandRow const> cafeteria_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_relay>("cafeteria_start_relay", STATE),
      async_row<stop_relay>("cafeteria_stop_relay", STATE),
      sync_row<relay_current_state>("cafeteria_relay_current_state"),
      sync_row<relay_status>("cafeteria_relay_status"),
      async_row<apply_settings_change>("cafeteria_apply_settings_change", STATE,
                                       arg<veradazud_types::types::settings::CafeteriaSettings>("settings")),
      sync_row<list_tables_local>("cafeteria_list_tables_local", STATE),
      sync_row<list_orders_local>("cafeteria_list_orders_local", STATE, opt<std::string>("statusFilter"),
                                  opt<std::int64_t>("limit"), opt<std::int64_t>("fromTs"), opt<std::int64_t>("toTs")),
      async_row<set_order_status>("cafeteria_set_order_status", STATE, arg<std::string>("orderId"),
                                  arg<caf::CafeteriaOrderStatus>("status")),
      async_row<charge_order_to_member_wallet>("cafeteria_charge_order_to_member_wallet", STATE,
                                               arg<std::string>("orderId"), arg<std::string>("memberId")),
      async_row<print_bill>("cafeteria_print_bill", STATE, arg<std::string>("displayName"),
                            arg<std::string>("tableCode"), arg<std::vector<caf::BillOrder>>("orders"),
                            opt<std::int64_t>("tipMinor"), opt<std::string>("tipLabel")),
      async_row<print_table_code>("cafeteria_print_table_code", STATE, arg<std::string>("displayName"),
                                  arg<std::string>("code"), opt<std::string>("qrUrl")),
      async_row<open_qr_print>("cafeteria_open_qr_print", STATE, arg<std::vector<cards::QrPrintItem>>("items")),
      async_row<generate_qr_png>("cafeteria_generate_qr_png", STATE, arg<std::string>("cafeSlug"),
                                 arg<std::string>("tableCode"), arg<std::string>("qrToken")),
      async_row<cloud_proxy>("cafeteria_cloud_proxy", STATE, arg<std::string>("method"), arg<std::string>("path"),
                             opt<AnyJson>("body")),
      async_row<cloud_upload>("cafeteria_cloud_upload", STATE, arg<std::string>("kind"), arg<std::string>("filename"),
                              opt<std::string>("mime"), arg<std::vector<std::uint8_t>>("bytes")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
