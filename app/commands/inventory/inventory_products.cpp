// UI commands of the product catalogue: the product writers with their audit
// entries, the lookups and lists, and the order of the categories. Money
// writers hold the money-scale lock (shared) from before their access check
// until their audit entry is written.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace pq = veradazud_db::products::queries;
namespace money = veradazud_server::money;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;
using veradazud_types::types::general::Product;

// Names the kind of record in the audit entries for price changes, deletions and switching a
// product on or off, so that they can be found together with the product id.
constexpr char TARGET_PRODUCT[] = "product";

// Add and update both run the product through here before storing it, so the same limits hold for
// either way in. The description gets the long limit and the other texts the short one; prices and
// flags are not touched.
void limit_product_texts(Product& p) {
  p.name = clean(p.name, NAME_CHARS);
  p.unit = clean(p.unit, NAME_CHARS);
  clean_in_place(p.category, NAME_CHARS);
  clean_in_place(p.barcode, NAME_CHARS);
  p.description = clean(p.description, LONG_TEXT_CHARS);
}

// {"id","name","sale_price"} of a product, compact.
std::string summary(std::optional<std::uint32_t> id, std::string const& name, std::int64_t sale_price) {
  // An ordered_json writes its keys in the order they are set, so the order of the next three
  // lines is the order in the audit text. Id 7, name Cola and price 4500 give
  // {"id":7,"name":"Cola","sale_price":4500}.
  nlohmann::ordered_json j;
  // A product without an id keeps the key with the value null, so the shape of the entry does not
  // change.
  j["id"] = id ? Json(*id) : Json();
  j["name"] = name;
  j["sale_price"] = sale_price;
  return j.dump();
}

// Stores a new product together with its cost price and opening stock in one query call, which
// also receives the signed-in cashier's id. The texts are limited after the access check and
// before the connection is taken.
asio::awaitable<Result<Json>> add_product(Ctx&, std::shared_ptr<AppState> state, Product p, double min_stock,
                                          std::optional<std::int64_t> cost_price, bool track_stock,
                                          double opening_stock) {
  auto lock = money::acquire_money_write_lock();
  // Named so that the lock lives until the coroutine ends. Without a name it would be released
  // before the product is written.
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  limit_product_texts(p);
  auto conn = state->db->get_conn();
  // The connection may stay held up to the return here because nothing is awaited after it has
  // been taken.
  co_return answer(pq::add_product(*conn, p, cost_price, track_stock, min_stock, opening_stock, access->cashier.id));
}

// Compares the stored sale price with the new one before overwriting it, and writes an audit entry
// if they differ. Changes to other fields leave no entry of their own.
asio::awaitable<Result<Json>> update_product(Ctx&, std::shared_ptr<AppState> state, Product p, double min_stock,
                                             std::optional<std::int64_t> cost_price, bool track_stock) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Has to come before the summaries below, so that the audit entry shows the name as it is stored
  // and not as it was typed.
  limit_product_texts(p);
  // Holds the summaries before and after the change; staying empty means that there is no price
  // change to audit.
  std::optional<std::pair<std::string, std::string>> price_change;
  veradazud_types::Result<bool> updated{in_error, ""};
  {
    auto conn = state->db->get_conn();
    // Without an id there is nothing to compare with, but the update is still called and its
    // result is the answer.
    if (p.id) {
      // The old row must be read before update_product runs, since afterwards the old price is
      // gone. Both use the same connection.
      auto const stored = pq::get_product_by_id(*conn, *p.id);
      // From 4500 to 5000 both summaries are filled; a product that is only renamed keeps its
      // price and fills neither. A failed read also leaves them empty, and the update goes ahead.
      if (stored && stored->sale_price != p.sale_price) {
        price_change.emplace(summary(stored->id, stored->name, stored->sale_price),
                             summary(p.id, p.name, p.sale_price));
      }
    }
    // The result is kept outside the block, so that the connection is given back before the audit
    // entry is awaited.
    updated = pq::update_product(*conn, p, cost_price, track_stock, min_stock);
  }
  // The entry is written only if the update itself succeeded. price_change is filled only where
  // p.id has a value, and the use of *p.id below relies on that.
  if (updated && price_change) {
    auto audit = audit::record_audit(*state, "product.price_change", std::string(TARGET_PRODUCT),
                                     std::to_string(*p.id), std::move(price_change->first),
                                     std::move(price_change->second));
    co_await std::move(audit);
  }
  co_return answer(updated);
}

// Takes a summary of the product before deleting it, because the audit entry is written
// afterwards, when the row can no longer be read.
asio::awaitable<Result<Json>> delete_product(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Stays empty if the product could not be read. The deletion is tried all the same, and its
  // entry then carries no earlier state.
  std::optional<std::string> before;
  veradazud_types::Result<bool> deleted{in_error, ""};
  {
    auto conn = state->db->get_conn();
    if (auto const stored = pq::get_product_by_id(*conn, id)) {
      before = summary(stored->id, stored->name, stored->sale_price);
    }
    deleted = pq::delete_product(*conn, id);
  }
  // No entry is written for a deletion that failed; its error is answered further down.
  if (deleted) {
    // The summary is moved into the entry, so before must not be used after this call.
    auto audit = audit::record_audit(*state, "product.delete", std::string(TARGET_PRODUCT), std::to_string(id),
                                     std::move(before), std::nullopt);
    co_await std::move(audit);
  }
  co_return answer(deleted);
}

// One command switches a product on and off; the flag decides both what is stored and which action
// the audit entry names.
asio::awaitable<Result<Json>> set_product_active(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id,
                                                 bool active) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  veradazud_types::Result<bool> changed{in_error, ""};
  {
    auto conn = state->db->get_conn();
    changed = pq::set_product_active(*conn, id, active);
  }
  if (changed) {
    // The action name already tells the new state, so the entry carries neither a before nor an
    // after.
    auto audit = audit::record_audit(*state, active ? "product.activate" : "product.deactivate",
                                     std::string(TARGET_PRODUCT), std::to_string(id), std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return answer(changed);
}

// Unlike switching a product off, marking it as sold out writes no audit entry. That is why the
// connection needs no block of its own here.
asio::awaitable<Result<Json>> set_product_sold_out(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id,
                                                   bool sold_out) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::set_product_sold_out(*conn, id, sold_out));
}

asio::awaitable<Result<Json>> get_product_by_id(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Taken after the access check, as in the other readers, so that a refused caller does not
  // occupy the connection.
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_by_id(*conn, id));
}

asio::awaitable<Result<Json>> get_product_by_name(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_by_name(*conn, name));
}

// The flag is passed on to the query as it came; this command does not filter the list itself.
asio::awaitable<Result<Json>> get_products(Ctx&, std::shared_ptr<AppState> state, bool include_inactive) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_products(*conn, include_inactive));
}

asio::awaitable<Result<Json>> get_product_stock_meta(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_stock_meta(*conn));
}

asio::awaitable<Result<Json>> get_product_categories(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_categories(*conn));
}

asio::awaitable<Result<Json>> get_product_units(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_units(*conn));
}

// Hands the whole list of names over in one call, in the order received. Duplicates and unknown
// names are not looked for here.
asio::awaitable<Result<Json>> set_product_category_order(Ctx&, std::shared_ptr<AppState> state,
                                                         std::vector<std::string> names) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  auto const stored = pq::set_product_category_order(*conn, names);
  // The query's result carries nothing the UI needs, so only its error is passed on and success is
  // answered with null.
  if (!stored) co_return Result<Json>{in_error, stored.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_product_sat_codes(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::list_product_sat_codes(*conn));
}

// Either code may be missing and then reaches the query as an empty optional, not as an empty
// text. The product id is a signed 64-bit number here, while the other commands take an unsigned
// 32-bit one.
asio::awaitable<Result<Json>> set_product_sat_codes(Ctx&, std::shared_ptr<AppState> state, std::int64_t product_id,
                                                    std::optional<std::string> product_key,
                                                    std::optional<std::string> unit_key) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::set_product_sat_codes(*conn, product_id, product_key, unit_key));
}

}  // namespace

// ROWS is static because the returned span only points at it. The descriptors follow each
// handler's parameters after the context and state; the two SAT codes are sent as satProductKey
// and satUnitKey, although the parameters have shorter names. A new handler above can be called
// only once it has a row here.
std::span<CommandRow const> product_commands() {
  static CommandRow const ROWS[] = {
      async_row<add_product>("add_product", STATE, arg<Product>("p"), arg<double>("minStock"),
                             opt<std::int64_t>("costPrice"), arg<bool>("trackStock"), arg<double>("openingStock")),
      async_row<update_product>("update_product", STATE, arg<Product>("p"), arg<double>("minStock"),
                                opt<std::int64_t>("costPrice"), arg<bool>("trackStock")),
      async_row<delete_product>("delete_product", STATE, arg<std::uint32_t>("id")),
      async_row<set_product_active>("set_product_active", STATE, arg<std::uint32_t>("id"), arg<bool>("active")),
      async_row<set_product_sold_out>("set_product_sold_out", STATE, arg<std::uint32_t>("id"), arg<bool>("soldOut")),
      async_row<get_product_by_id>("get_product_by_id", STATE, arg<std::uint32_t>("id")),
      async_row<get_product_by_name>("get_product_by_name", STATE, arg<std::string>("name")),
      async_row<get_products>("get_products", STATE, arg<bool>("includeInactive")),
      async_row<get_product_stock_meta>("get_product_stock_meta", STATE),
      async_row<get_product_categories>("get_product_categories", STATE),
      async_row<get_product_units>("get_product_units", STATE),
      async_row<set_product_category_order>("set_product_category_order", STATE,
                                            arg<std::vector<std::string>>("names")),
      async_row<get_product_sat_codes>("get_product_sat_codes", STATE),
      async_row<set_product_sat_codes>("set_product_sat_codes", STATE, arg<std::int64_t>("productId"),
                                       opt<std::string>("satProductKey"), opt<std::string>("satUnitKey")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
