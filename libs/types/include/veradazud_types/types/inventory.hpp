#pragma once
// Records of stock and purchasing as the window sees them: the stock view,
// sales totals, stock movements and their pages, purchase receipts with
// their lines and balances, supplier payments and the supplier read models.
// Money in signed minor units; quantities are doubles in the product's unit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::inventory {

struct StockRow {
  std::uint32_t product_id = 0;
  std::string name;
  std::string category;
  std::string unit;
  double in_stock = 0;
  double min_stock = 0;
  std::int64_t sale_price = 0;
  std::optional<std::int64_t> last_purchase_price;
  std::optional<std::int64_t> last_movement_at;
  std::int64_t stock_value_minor = 0;
  bool track_stock = true;
  bool sold_out = false;

  bool operator==(StockRow const&) const = default;
  friend constexpr std::string_view record_name(StockRow const*) { return "StockRow"; }
  friend constexpr auto fields(StockRow const*) {
    using namespace veradazud_types::record;
    using R = StockRow;
    return field_list(field("product_id", &R::product_id), field("name", &R::name),
                      field("category", &R::category), field("unit", &R::unit), field("in_stock", &R::in_stock),
                      field("min_stock", &R::min_stock), field("sale_price", &R::sale_price),
                      field("last_purchase_price", &R::last_purchase_price),
                      field("last_movement_at", &R::last_movement_at),
                      field("stock_value_minor", &R::stock_value_minor), field("track_stock", &R::track_stock),
                      field("sold_out", &R::sold_out));
  }
};

struct ProductSalesTotal {
  std::uint32_t product_id = 0;
  double sold_qty = 0;

  bool operator==(ProductSalesTotal const&) const = default;
  friend constexpr std::string_view record_name(ProductSalesTotal const*) { return "ProductSalesTotal"; }
  friend constexpr auto fields(ProductSalesTotal const*) {
    using namespace veradazud_types::record;
    using R = ProductSalesTotal;
    return field_list(field("product_id", &R::product_id), field("sold_qty", &R::sold_qty));
  }
};

// One item of a counted batch, sent by the window as the pair
// [product id, quantity change].
struct StockBulkItem {
  std::uint32_t product_id = 0;
  double qty_change = 0;

  bool operator==(StockBulkItem const&) const = default;
  friend constexpr std::string_view record_name(StockBulkItem const*) { return "StockBulkItem"; }
  friend constexpr auto fields(StockBulkItem const*) {
    using namespace veradazud_types::record;
    using R = StockBulkItem;
    return field_list(field("product_id", &R::product_id, UNNAMED), field("qty_change", &R::qty_change, UNNAMED));
  }
};

struct MovementFilter {
  std::optional<std::uint32_t> product_id;
  std::vector<std::string> reasons;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string> cashier_id;
  std::optional<std::string> direction;
  std::optional<std::string> search;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;

  bool operator==(MovementFilter const&) const = default;
  friend constexpr std::string_view record_name(MovementFilter const*) { return "MovementFilter"; }
  friend constexpr auto fields(MovementFilter const*) {
    using namespace veradazud_types::record;
    using R = MovementFilter;
    return field_list(field("product_id", &R::product_id), field("reasons", &R::reasons), field("from", &R::from),
                      field("to", &R::to), field("cashier_id", &R::cashier_id), field("direction", &R::direction),
                      field("search", &R::search), field("limit", &R::limit), field("offset", &R::offset));
  }
};

struct StockMovement {
  std::int64_t created_at = 0;
  std::string reason;
  double qty_change = 0;
  double stock_after = 0;
  std::optional<std::string> cashier_name;
  std::optional<std::string> reference;
  std::optional<std::string> note;
  std::uint32_t product_id = 0;
  std::optional<std::string> product_name;

  bool operator==(StockMovement const&) const = default;
  friend constexpr std::string_view record_name(StockMovement const*) { return "StockMovement"; }
  friend constexpr auto fields(StockMovement const*) {
    using namespace veradazud_types::record;
    using R = StockMovement;
    return field_list(field("created_at", &R::created_at), field("reason", &R::reason),
                      field("qty_change", &R::qty_change), field("stock_after", &R::stock_after),
                      field("cashier_name", &R::cashier_name), field("reference", &R::reference),
                      field("note", &R::note), field("product_id", &R::product_id),
                      field("product_name", &R::product_name));
  }
};

struct MovementPage {
  std::vector<StockMovement> rows;
  std::uint32_t total = 0;
  double sum_in = 0;
  double sum_out = 0;

  bool operator==(MovementPage const&) const = default;
  friend constexpr std::string_view record_name(MovementPage const*) { return "MovementPage"; }
  friend constexpr auto fields(MovementPage const*) {
    using namespace veradazud_types::record;
    using R = MovementPage;
    return field_list(field("rows", &R::rows), field("total", &R::total), field("sum_in", &R::sum_in),
                      field("sum_out", &R::sum_out));
  }
};

struct InventoryLine {
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> product_id;
  std::string name;
  std::string unit;
  double quantity = 0;
  std::int64_t unit_price = 0;
  double vat_rate = 0;
  double discount_rate = 0;
  std::optional<std::string> category;
  std::optional<std::string> notes;

  bool operator==(InventoryLine const&) const = default;
  friend constexpr std::string_view record_name(InventoryLine const*) { return "InventoryLine"; }
  friend constexpr auto fields(InventoryLine const*) {
    using namespace veradazud_types::record;
    using R = InventoryLine;
    return field_list(field("id", &R::id), field("product_id", &R::product_id), field("name", &R::name),
                      field("unit", &R::unit), field("quantity", &R::quantity), field("unit_price", &R::unit_price),
                      field("vat_rate", &R::vat_rate), field("discount_rate", &R::discount_rate),
                      field("category", &R::category), field("notes", &R::notes));
  }
};

struct InventoryReceipt {
  std::optional<std::string> invoice_no;
  std::optional<std::uint32_t> supplier_id;
  std::optional<std::string> supplier_name;
  std::optional<std::int64_t> invoice_date;
  std::string currency;
  std::vector<InventoryLine> lines;

  bool operator==(InventoryReceipt const&) const = default;
  friend constexpr std::string_view record_name(InventoryReceipt const*) { return "InventoryReceipt"; }
  friend constexpr auto fields(InventoryReceipt const*) {
    using namespace veradazud_types::record;
    using R = InventoryReceipt;
    return field_list(field("invoice_no", &R::invoice_no), field("supplier_id", &R::supplier_id),
                      field("supplier_name", &R::supplier_name), field("invoice_date", &R::invoice_date),
                      field("currency", &R::currency), field("lines", &R::lines));
  }
};

struct InventoryReceiptSummary {
  std::optional<std::string> invoice_no;
  std::optional<std::string> supplier_name;
  std::optional<std::uint32_t> supplier_id;
  std::optional<std::int64_t> invoice_date;
  std::int64_t created_at = 0;
  std::uint32_t line_count = 0;
  std::int64_t total_minor = 0;
  std::int64_t paid_minor = 0;
  std::int64_t outstanding_minor = 0;

  bool operator==(InventoryReceiptSummary const&) const = default;
  friend constexpr std::string_view record_name(InventoryReceiptSummary const*) { return "InventoryReceiptSummary"; }
  friend constexpr auto fields(InventoryReceiptSummary const*) {
    using namespace veradazud_types::record;
    using R = InventoryReceiptSummary;
    return field_list(field("invoice_no", &R::invoice_no), field("supplier_name", &R::supplier_name),
                      field("supplier_id", &R::supplier_id), field("invoice_date", &R::invoice_date),
                      field("created_at", &R::created_at), field("line_count", &R::line_count),
                      field("total_minor", &R::total_minor), field("paid_minor", &R::paid_minor),
                      field("outstanding_minor", &R::outstanding_minor));
  }
};

struct InventoryPayment {
  std::uint32_t id = 0;
  std::string invoice_no;
  std::optional<std::uint32_t> supplier_id;
  std::int64_t amount_minor = 0;
  std::int64_t paid_at = 0;
  std::string method;
  std::optional<std::string> payment_reference;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::int64_t created_at = 0;

  bool operator==(InventoryPayment const&) const = default;
  friend constexpr std::string_view record_name(InventoryPayment const*) { return "InventoryPayment"; }
  friend constexpr auto fields(InventoryPayment const*) {
    using namespace veradazud_types::record;
    using R = InventoryPayment;
    return field_list(field("id", &R::id), field("invoice_no", &R::invoice_no), field("supplier_id", &R::supplier_id),
                      field("amount_minor", &R::amount_minor), field("paid_at", &R::paid_at),
                      field("method", &R::method), field("payment_reference", &R::payment_reference),
                      field("cashier_id", &R::cashier_id), field("note", &R::note),
                      field("created_at", &R::created_at));
  }
};

struct SupplierStats {
  std::uint32_t supplier_id = 0;
  std::uint32_t delivery_count = 0;
  std::int64_t total_spent_minor = 0;
  std::optional<std::int64_t> last_delivery_at;
  std::int64_t outstanding_minor = 0;
  std::optional<std::int64_t> oldest_unpaid_at;
  std::optional<std::string> oldest_unpaid_invoice_no;
  std::optional<std::int64_t> payment_due_at;

  bool operator==(SupplierStats const&) const = default;
  friend constexpr std::string_view record_name(SupplierStats const*) { return "SupplierStats"; }
  friend constexpr auto fields(SupplierStats const*) {
    using namespace veradazud_types::record;
    using R = SupplierStats;
    return field_list(field("supplier_id", &R::supplier_id), field("delivery_count", &R::delivery_count),
                      field("total_spent_minor", &R::total_spent_minor),
                      field("last_delivery_at", &R::last_delivery_at),
                      field("outstanding_minor", &R::outstanding_minor),
                      field("oldest_unpaid_at", &R::oldest_unpaid_at),
                      field("oldest_unpaid_invoice_no", &R::oldest_unpaid_invoice_no),
                      field("payment_due_at", &R::payment_due_at));
  }
};

struct SupplierProduct {
  std::uint32_t product_id = 0;
  std::string name;
  std::optional<std::int64_t> last_unit_price_minor;
  std::optional<std::int64_t> last_purchase_at;
  std::optional<std::int64_t> first_unit_price_minor;
  double current_stock = 0;
  double min_stock = 0;

  bool operator==(SupplierProduct const&) const = default;
  friend constexpr std::string_view record_name(SupplierProduct const*) { return "SupplierProduct"; }
  friend constexpr auto fields(SupplierProduct const*) {
    using namespace veradazud_types::record;
    using R = SupplierProduct;
    return field_list(field("product_id", &R::product_id), field("name", &R::name),
                      field("last_unit_price_minor", &R::last_unit_price_minor),
                      field("last_purchase_at", &R::last_purchase_at),
                      field("first_unit_price_minor", &R::first_unit_price_minor),
                      field("current_stock", &R::current_stock), field("min_stock", &R::min_stock));
  }
};

struct ProductLastSupplier {
  std::uint32_t product_id = 0;
  std::optional<std::uint32_t> supplier_id;
  std::optional<std::string> supplier_name;
  std::optional<std::int64_t> last_purchase_at;
  std::optional<std::int64_t> last_unit_price_minor;

  bool operator==(ProductLastSupplier const&) const = default;
  friend constexpr std::string_view record_name(ProductLastSupplier const*) { return "ProductLastSupplier"; }
  friend constexpr auto fields(ProductLastSupplier const*) {
    using namespace veradazud_types::record;
    using R = ProductLastSupplier;
    return field_list(field("product_id", &R::product_id), field("supplier_id", &R::supplier_id),
                      field("supplier_name", &R::supplier_name), field("last_purchase_at", &R::last_purchase_at),
                      field("last_unit_price_minor", &R::last_unit_price_minor));
  }
};

}  // namespace veradazud_types::types::inventory
