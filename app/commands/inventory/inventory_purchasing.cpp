// UI commands of purchasing: supplier receipts that raise stock, payments to
// suppliers within what a receipt still owes, and the supplier directory.
// Writers of money amounts hold the money-scale lock (shared) from before
// their access check until their work and audit entry are done.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_db/suppliers/queries.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace iq = veradazud_db::inventory::queries;
namespace sq = veradazud_db::suppliers::queries;
namespace inv = veradazud_types::types::inventory;
namespace money = veradazud_server::money;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;
using veradazud_types::types::general::Supplier;

// Receipts limit their currency and payments their method with these shorter bounds, apart from
// the general limits for names and long texts.
constexpr std::size_t CURRENCY_CHARS = 16;
constexpr std::size_t METHOD_CHARS = 32;
// Recording and deleting a payment both use this target with the payment's id, so the two audit
// entries of one payment can be matched.
constexpr char TARGET_PAYMENT[] = "inventory_payment";

// Cleans the texts of a receipt and of all its lines, and leaves quantities and amounts as they
// are. Saving and updating both call it, so a receipt cannot get round a limit by being edited
// later.
void sanitize_inventory_receipt(inv::InventoryReceipt& r) {
  clean_or_drop(r.invoice_no, NAME_CHARS);
  clean_or_drop(r.supplier_name, NAME_CHARS);
  r.currency = clean(r.currency, CURRENCY_CHARS);
  // The line must be taken by reference: with a copy the cleaned texts would be lost at the end of
  // each round.
  for (auto& l : r.lines) {
    l.name = clean(l.name, NAME_CHARS);
    l.unit = clean(l.unit, NAME_CHARS);
    clean_or_drop(l.category, NAME_CHARS);
    clean_or_drop(l.notes, LONG_TEXT_CHARS);
  }
}

// Shared by adding and updating a supplier, so both store under the same limits. Address and notes
// get the long limit, the remaining fields the short one.
void clean_supplier(Supplier& s) {
  s.name = clean(s.name, NAME_CHARS);
  clean_in_place(s.contact_person, NAME_CHARS);
  clean_in_place(s.phone, NAME_CHARS);
  clean_in_place(s.email, NAME_CHARS);
  clean_in_place(s.address, LONG_TEXT_CHARS);
  clean_in_place(s.notes, LONG_TEXT_CHARS);
  clean_in_place(s.tax_authority, NAME_CHARS);
  clean_in_place(s.tax_identity, NAME_CHARS);
}

// ---- receipts -------------------------------------------------------------------

asio::awaitable<Result<Json>> save_inventory_receipt(Ctx&, std::shared_ptr<AppState> state,
                                                     inv::InventoryReceipt receipt) {
  // The lock is taken before the access check and, being held in a named variable, lasts until the
  // coroutine ends, so it covers the save.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  // This check hands back the cashier's id instead of a whole access record, since the id is all
  // that the save needs.
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Stock, STOCK_RECEIPTS);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  sanitize_inventory_receipt(receipt);
  auto conn = state->db->get_conn();
  // The receipt is moved into the query, so it must not be read after this call.
  co_return answer(iq::save_receipt(*conn, std::move(receipt), *cashier));
}

// The original invoice number and supplier name the receipt to be changed, while the new receipt
// may carry other values for both. An invoice renamed from A-17 to A-18 is therefore looked up as
// A-17 and stored as A-18.
asio::awaitable<Result<Json>> update_inventory_receipt(Ctx&, std::shared_ptr<AppState> state,
                                                       std::string original_invoice_no,
                                                       std::optional<std::uint32_t> original_supplier_id,
                                                       inv::InventoryReceipt receipt) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Stock, STOCK_RECEIPTS);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  sanitize_inventory_receipt(receipt);
  // The old number is only trimmed, because it serves as a search key; the new one has gone
  // through the full cleaning above. The parameter is held by value in the coroutine, so a result
  // of trim that refers to it stays valid for the call below.
  auto const original = veradazud_types::text::trim(original_invoice_no);
  auto conn = state->db->get_conn();
  co_return answer(iq::update_receipt(*conn, original, original_supplier_id, std::move(receipt), *cashier));
}

// The caller has to give a limit, while a missing offset starts at the first receipt. Supplier and
// time bounds that are missing are handed on as missing.
asio::awaitable<Result<Json>> get_inventory_receipts(Ctx&, std::shared_ptr<AppState> state, std::uint32_t limit,
                                                     std::optional<std::uint32_t> offset,
                                                     std::optional<std::uint32_t> supplier_id,
                                                     std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Stock, STOCK_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  // value_or only fills a missing offset; an offset that is given passes unchanged, so a limit of
  // 50 with an offset of 100 asks for the third page of 50.
  co_return answer(iq::list_receipts(*conn, limit, offset.value_or(0), supplier_id, from, to));
}

asio::awaitable<Result<Json>> get_inventory_receipt_lines(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string invoice_no,
                                                          std::optional<std::uint32_t> supplier_id) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Stock, STOCK_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  // The number is trimmed as in update_inventory_receipt, so blanks around a typed number do not
  // hide the receipt. The supplier is passed along because a number alone may not tell two
  // suppliers' invoices apart.
  co_return answer(iq::get_receipt_lines(*conn, veradazud_types::text::trim(invoice_no), supplier_id));
}

// ---- supplier payments ------------------------------------------------------------

asio::awaitable<Result<Json>> record_inventory_payment(Ctx&, std::shared_ptr<AppState> state, std::string invoice_no,
                                                       std::optional<std::uint32_t> supplier_id,
                                                       std::int64_t amount_minor, std::string method,
                                                       std::optional<std::string> payment_reference,
                                                       std::optional<std::string> note) {
  // Held from here to the end, so the payment and its audit entry fall under the same lock.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  // Paying a supplier needs the payment right, whereas entering the receipt that is being paid
  // needs the stock right; a cashier may hold one without the other.
  auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  // The cleaned texts replace the parameters, because the query and the audit entry both read
  // them. The entry then shows the invoice number and method exactly as they were handed to the
  // query.
  invoice_no = clean(invoice_no, NAME_CHARS);
  method = clean(method, METHOD_CHARS);
  clean_or_drop(payment_reference, NAME_CHARS);
  clean_or_drop(note, LONG_TEXT_CHARS);
  // Declared as an error outside the block, so that the new payment's id survives the release of
  // the connection.
  veradazud_types::Result<std::uint32_t> recorded{in_error, ""};
  {
    auto conn = state->db->get_conn();
    // The amount is not checked in this handler; a refusal by the query comes back as an error and
    // ends the command before the audit entry.
    recorded = iq::record_payment(*conn, invoice_no, supplier_id, amount_minor, method, payment_reference, note,
                                  *cashier);
  }
  if (!recorded) co_return Result<Json>{in_error, recorded.error()};
  // Keys in alphabetical order, as the audit reader expects them.
  Json after = Json::object();
  // A new key has to be put in at its alphabetical place. An amount of 25000 on invoice A-17, paid
  // by card and without a supplier, gives
  // {"amount_minor":25000,"invoice_no":"A-17","method":"card","supplier_id":null}.
  after["amount_minor"] = amount_minor;
  after["invoice_no"] = invoice_no;
  after["method"] = method;
  // A missing supplier is written as null instead of leaving the key out, so every entry has the
  // same four keys.
  after["supplier_id"] = supplier_id ? Json(*supplier_id) : Json();
  // A new payment has no state before, so only the state after is given, under the id that the
  // query returned.
  auto audit = audit::record_audit(*state, "supplier_payment_add", std::string(TARGET_PAYMENT),
                                   std::to_string(*recorded), std::nullopt, after.dump());
  co_await std::move(audit);
  co_return ok(Json(*recorded));
}

// Tells three outcomes apart: an error is answered as an error, a payment that was not deleted as
// false, and a deleted one as true.
asio::awaitable<Result<Json>> delete_inventory_payment(Ctx&, std::shared_ptr<AppState> state,
                                                       std::uint32_t payment_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  veradazud_types::Result<bool> deleted{in_error, ""};
  {
    auto conn = state->db->get_conn();
    // The result leaves the block so that the connection is free again while the audit entry is
    // awaited.
    deleted = iq::delete_payment(*conn, payment_id);
  }
  if (!deleted) co_return Result<Json>{in_error, deleted.error()};
  // Only a deletion that took place is audited. An id that matches nothing is no error: the answer
  // is false and no entry is written.
  if (*deleted) {
    auto audit = audit::record_audit(*state, "supplier_payment_delete", std::string(TARGET_PAYMENT),
                                     std::to_string(payment_id), std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return ok(Json(*deleted));
}

// Payments are read with the payment right, unlike the receipts and their lines, which are read
// with the stock right.
asio::awaitable<Result<Json>> get_inventory_payments(Ctx&, std::shared_ptr<AppState> state, std::string invoice_no,
                                                     std::optional<std::uint32_t> supplier_id) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::list_payments(*conn, veradazud_types::text::trim(invoice_no), supplier_id));
}

// ---- suppliers ----------------------------------------------------------------------

asio::awaitable<Result<Json>> get_suppliers(Ctx&, std::shared_ptr<AppState> state) {
  // The supplier directory belongs to the payment area throughout, for reading as well as for
  // writing, although it is used together with stock receipts.
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(sq::get_suppliers(*conn));
}

// Takes no money lock, and neither do the update and the deletion of a supplier: the lock is for
// writers of amounts. The texts are cleaned before the connection is taken.
asio::awaitable<Result<Json>> add_supplier(Ctx&, std::shared_ptr<AppState> state, Supplier supplier) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  clean_supplier(supplier);
  auto conn = state->db->get_conn();
  co_return answer(sq::add_supplier(*conn, supplier));
}

// The supplier arrives as a whole record and is passed on whole after cleaning, so the caller has
// to send the fields that should stay as well as those that change.
asio::awaitable<Result<Json>> update_supplier(Ctx&, std::shared_ptr<AppState> state, Supplier supplier) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  clean_supplier(supplier);
  auto conn = state->db->get_conn();
  co_return answer(sq::update_supplier(*conn, supplier));
}

asio::awaitable<Result<Json>> delete_supplier(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(sq::delete_supplier(*conn, id));
}

// Asks the inventory queries and not the supplier ones, unlike the four commands above.
asio::awaitable<Result<Json>> get_supplier_products(Ctx&, std::shared_ptr<AppState> state, std::uint32_t supplier_id) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::get_supplier_products(*conn, supplier_id));
}

// Takes all product ids in one call, so a caller with 30 products needs one command and not 30.
// The list is handed on as received, even when it is empty.
asio::awaitable<Result<Json>> get_last_suppliers_for_products(Ctx&, std::shared_ptr<AppState> state,
                                                              std::vector<std::uint32_t> product_ids) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(iq::get_last_suppliers_for_products(*conn, product_ids));
}

}  // namespace

// The span points into the static ROWS, and the descriptors follow the handlers' parameters after
// the context and state. The receipt list's time bounds are called from and to here, whereas the
// expense list calls them fromTs and toTs, so callers cannot share the names.
std::span<CommandRow const> purchasing_commands() {
  static CommandRow const ROWS[] = {
      async_row<save_inventory_receipt>("save_inventory_receipt", STATE, arg<inv::InventoryReceipt>("receipt")),
      async_row<update_inventory_receipt>("update_inventory_receipt", STATE, arg<std::string>("originalInvoiceNo"),
                                          opt<std::uint32_t>("originalSupplierId"),
                                          arg<inv::InventoryReceipt>("receipt")),
      async_row<get_inventory_receipts>("get_inventory_receipts", STATE, arg<std::uint32_t>("limit"),
                                        opt<std::uint32_t>("offset"), opt<std::uint32_t>("supplierId"),
                                        opt<std::int64_t>("from"), opt<std::int64_t>("to")),
      async_row<get_inventory_receipt_lines>("get_inventory_receipt_lines", STATE, arg<std::string>("invoiceNo"),
                                             opt<std::uint32_t>("supplierId")),
      async_row<record_inventory_payment>("record_inventory_payment", STATE, arg<std::string>("invoiceNo"),
                                          opt<std::uint32_t>("supplierId"), arg<std::int64_t>("amountMinor"),
                                          arg<std::string>("method"), opt<std::string>("paymentReference"),
                                          opt<std::string>("note")),
      async_row<delete_inventory_payment>("delete_inventory_payment", STATE, arg<std::uint32_t>("paymentId")),
      async_row<get_inventory_payments>("get_inventory_payments", STATE, arg<std::string>("invoiceNo"),
                                        opt<std::uint32_t>("supplierId")),
      async_row<get_suppliers>("get_suppliers", STATE),
      async_row<add_supplier>("add_supplier", STATE, arg<Supplier>("supplier")),
      async_row<update_supplier>("update_supplier", STATE, arg<Supplier>("supplier")),
      async_row<delete_supplier>("delete_supplier", STATE, arg<std::uint32_t>("id")),
      async_row<get_supplier_products>("get_supplier_products", STATE, arg<std::uint32_t>("supplierId")),
      async_row<get_last_suppliers_for_products>("get_last_suppliers_for_products", STATE,
                                                 arg<std::vector<std::uint32_t>>("productIds")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
