// UI commands of the stock screen and the stock log: adjustments by hand,
// one product or a counted batch, stamped with the signed-in cashier; the
// reorder threshold; the stock list; and the movement history.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>

#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace iq = veradazud_db::inventory::queries;
namespace inv = veradazud_types::types::inventory;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;

// One page never holds more rows than this, whatever the window asks.
constexpr std::uint32_t MOVEMENT_PAGE_CAP = 50000;

// A blank note is no note.
std::optional<std::string> clean_note(std::optional<std::string> note) {
  clean_or_drop(note, LONG_TEXT_CHARS);
  return note;
}

asio::awaitable<Result<Json>> adjust_product_stock(Ctx&, std::shared_ptr<AppState> state, std::uint32_t product_id,
                                                   double qty_change, std::string reason,
                                                   std::optional<std::string> note) {
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Stock, STOCK_ADJUST);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto const trimmed = veradazud_types::text::trim(reason);
  auto const cleaned = clean_note(std::move(note));
  auto conn = state->db->get_conn();
  co_return answer(iq::adjust_stock(*conn, product_id, qty_change, trimmed, cleaned, *cashier));
}

asio::awaitable<Result<Json>> adjust_stock_bulk(Ctx&, std::shared_ptr<AppState> state,
                                                std::vector<inv::StockBulkItem> items, std::string reason,
                                                std::optional<std::string> note) {
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Stock, STOCK_ADJUST);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  std::vector<std::pair<std::uint32_t, double>> pairs;
  pairs.reserve(items.size());
  for (auto const& i : items) pairs.emplace_back(i.product_id, i.qty_change);
  auto const trimmed = veradazud_types::text::trim(reason);
  auto const cleaned = clean_note(std::move(note));
  auto conn = state->db->get_conn();
  auto const applied = iq::adjust_stock_bulk(*conn, std::move(pairs), trimmed, cleaned, *cashier);
  if (!applied) co_return Result<Json>{in_error, applied.error()};
  Json out = Json::array();
  for (auto const& [id, after] : *applied) out.push_back(Json::array({id, after}));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_product_min_stock(Ctx&, std::shared_ptr<AppState> state, std::uint32_t product_id,
                                                    double min_stock) {
  auto check = require_cashier_write_access(*state, PermissionArea::Stock, STOCK_THRESHOLD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::set_min_stock(*conn, product_id, min_stock));
}

asio::awaitable<Result<Json>> get_stock_rows(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Stock, STOCK_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::get_stock_rows(*conn));
}

asio::awaitable<Result<Json>> get_product_movements(Ctx&, std::shared_ptr<AppState> state, std::uint32_t product_id,
                                                    std::uint32_t limit) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Stock, STOCK_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::get_product_movements(*conn, product_id, limit));
}

asio::awaitable<Result<Json>> get_movements_page(Ctx&, std::shared_ptr<AppState> state, inv::MovementFilter filter) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Stock, STOCK_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  filter.limit = std::min(filter.limit, MOVEMENT_PAGE_CAP);
  auto conn = state->db->get_conn();
  co_return answer(iq::get_movements_page(*conn, std::move(filter)));
}

}  // namespace

std::span<CommandRow const> stock_commands() {
  static CommandRow const ROWS[] = {
      async_row<adjust_product_stock>("adjust_product_stock", STATE, arg<std::uint32_t>("productId"),
                                      arg<double>("qtyChange"), arg<std::string>("reason"),
                                      opt<std::string>("note")),
      async_row<adjust_stock_bulk>("adjust_stock_bulk", STATE, arg<std::vector<inv::StockBulkItem>>("items"),
                                   arg<std::string>("reason"), opt<std::string>("note")),
      async_row<set_product_min_stock>("set_product_min_stock", STATE, arg<std::uint32_t>("productId"),
                                       arg<double>("minStock")),
      async_row<get_stock_rows>("get_stock_rows", STATE),
      async_row<get_product_movements>("get_product_movements", STATE, arg<std::uint32_t>("productId"),
                                       arg<std::uint32_t>("limit")),
      async_row<get_movements_page>("get_movements_page", STATE, arg<inv::MovementFilter>("filter")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
