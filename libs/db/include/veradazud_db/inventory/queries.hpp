#pragma once
// Stock and purchasing on the connection the caller holds: stock levels with
// their log of movements, purchase receipts from suppliers, payments against
// them and the supplier read models.
//
// Every change of a product's stock writes exactly one stock-log row in the
// same transaction. A purchase receipt and its payments are identified by the
// receipt key (invoice number, supplier id), always compared as
// `invoice_no = ?` and `supplier_id IS ?`, so a receipt without supplier is
// its own key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/inventory.hpp"

namespace veradazud_db::inventory::queries {

using veradazud_types::Result;
namespace inv = veradazud_types::types::inventory;

inline constexpr char INVALID_QTY_CHANGE[] = "invalidQtyChange";
inline constexpr char INVALID_REASON[] = "invalidReason";
inline constexpr char PRODUCT_NOT_FOUND[] = "productNotFound";
inline constexpr char BULK_ADJUST_EMPTY[] = "bulkAdjustEmpty";
inline constexpr char INVALID_MIN_STOCK[] = "invalidMinStock";
inline constexpr char INVALID_DIRECTION[] = "invalidDirection";
inline constexpr char RECEIPT_EMPTY[] = "receiptEmpty";
inline constexpr char INVOICE_NO_REQUIRED[] = "invoiceNoRequired";
inline constexpr char INVALID_LINE_QUANTITY[] = "invalidLineQuantity";
inline constexpr char INVALID_LINE_PRICE[] = "invalidLinePrice";
inline constexpr char INVOICE_NO_ALREADY_USED[] = "invoiceNoAlreadyUsed";
inline constexpr char RECEIPT_NOT_FOUND[] = "receiptNotFound";
inline constexpr char RECEIPT_TOTAL_BELOW_PAID[] = "receiptTotalBelowPaid";
inline constexpr char INVALID_PAYMENT_AMOUNT[] = "invalidPaymentAmount";
inline constexpr char INVALID_PAYMENT_METHOD[] = "invalidPaymentMethod";
inline constexpr char PAYMENT_EXCEEDS_OUTSTANDING[] = "paymentExceedsOutstanding";

// A sum of line amounts rounded once to whole minor units, halves away from
// zero, saturated to the signed 64-bit range; NaN gives 0.
std::int64_t round_minor(double amount);
// quantity × unit price × (1 − discount / 100) × (1 + VAT / 100) per line,
// summed in line order, rounded once.
std::int64_t lines_total_minor(std::vector<inv::InventoryLine> const& lines);

// ---- stock levels and adjustments ---------------------------------------------

// Adds the change to the product's stock and logs it; the stock after. Only
// "adjustment", "waste" and "return" are accepted here.
[[nodiscard]] Result<double> adjust_stock(Connection& c, std::uint32_t product_id, double qty_change,
                                          std::string_view reason, std::optional<std::string> const& note,
                                          std::optional<std::string> const& cashier_id);
// The whole batch in one transaction, item by item; any unknown product
// keeps nothing of the batch.
[[nodiscard]] Result<std::vector<std::pair<std::uint32_t, double>>> adjust_stock_bulk(
    Connection& c, std::vector<std::pair<std::uint32_t, double>> items, std::string_view reason,
    std::optional<std::string> const& note, std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<bool> set_min_stock(Connection& c, std::uint32_t product_id, double min_stock);
// The stock view of every active product, by name (ASCII case ignored).
[[nodiscard]] Result<std::vector<inv::StockRow>> get_stock_rows(Connection& c);
// Sold quantity per product in [since, until]: sales less order returns.
[[nodiscard]] Result<std::vector<inv::ProductSalesTotal>> get_sales_totals_for_products(
    Connection& c, std::vector<std::uint32_t> const& product_ids, std::int64_t since, std::optional<std::int64_t> until);

// ---- movement history ---------------------------------------------------------------

[[nodiscard]] Result<inv::MovementPage> get_movements_page(Connection& c, inv::MovementFilter filter);
[[nodiscard]] Result<std::vector<inv::StockMovement>> get_product_movements(Connection& c, std::uint32_t product_id,
                                                                            std::uint32_t limit);

// ---- purchase receipts --------------------------------------------------------------

// The trimmed invoice number of a receipt that may be stored, or its code.
[[nodiscard]] Result<std::string> validate_receipt(inv::InventoryReceipt const& receipt);
// Stores the lines, raises each product's stock and logs one "purchase" row
// per line; the number of lines.
[[nodiscard]] Result<std::uint32_t> save_receipt(Connection& c, inv::InventoryReceipt receipt,
                                                 std::optional<std::string> const& cashier_id);
// Replaces the receipt under the original key, taking its stock and log rows
// back; never below what was paid on it; a new key moves the payments along.
[[nodiscard]] Result<std::uint32_t> update_receipt(Connection& c, std::string_view original_invoice_no,
                                                   std::optional<std::uint32_t> original_supplier_id,
                                                   inv::InventoryReceipt receipt,
                                                   std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<std::vector<inv::InventoryReceiptSummary>> list_receipts(
    Connection& c, std::uint32_t limit, std::uint32_t offset, std::optional<std::uint32_t> supplier_id,
    std::optional<std::int64_t> from, std::optional<std::int64_t> to);
[[nodiscard]] Result<std::vector<inv::InventoryLine>> get_receipt_lines(Connection& c, std::string_view invoice_no,
                                                                        std::optional<std::uint32_t> supplier_id);

// ---- supplier payments ----------------------------------------------------------------

// Records a payment of at most what is still owed on the receipt; its id.
[[nodiscard]] Result<std::uint32_t> record_payment(Connection& c, std::string_view invoice_no,
                                                   std::optional<std::uint32_t> supplier_id, std::int64_t amount_minor,
                                                   std::string_view method,
                                                   std::optional<std::string> const& payment_reference,
                                                   std::optional<std::string> const& note,
                                                   std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<std::vector<inv::InventoryPayment>> list_payments(Connection& c, std::string_view invoice_no,
                                                                       std::optional<std::uint32_t> supplier_id);
[[nodiscard]] Result<bool> delete_payment(Connection& c, std::uint32_t payment_id);

// ---- supplier read models ---------------------------------------------------------------

[[nodiscard]] Result<std::vector<inv::SupplierStats>> get_supplier_stats(Connection& c);
[[nodiscard]] Result<std::vector<inv::SupplierProduct>> get_supplier_products(Connection& c, std::uint32_t supplier_id);
[[nodiscard]] Result<std::vector<inv::ProductLastSupplier>> get_last_suppliers_for_products(
    Connection& c, std::vector<std::uint32_t> const& product_ids);

}  // namespace veradazud_db::inventory::queries
