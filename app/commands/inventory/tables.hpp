#pragma once
// The command tables of this area, one per file: inventory: products and their photos, stock, purchasing, the hardware inventory, expenses.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// The product catalogue: products, lookups, categories and their order.
std::span<dispatch::CommandRow const> product_commands();
// Product photos: pictures registered as bounded WebP files, attached and cleared.
std::span<dispatch::CommandRow const> product_photo_commands();
// Stock: adjustments, thresholds, the stock list and the movement history.
std::span<dispatch::CommandRow const> stock_commands();
// Purchasing: supplier receipts, supplier payments and the suppliers.
std::span<dispatch::CommandRow const> purchasing_commands();
// The stations' hardware inventory and the system log's categories.
std::span<dispatch::CommandRow const> inventory_read_commands();
// The book of expenses: recorded, paid, deleted and listed.
std::span<dispatch::CommandRow const> expense_commands();

}  // namespace VeradAzud::commands
