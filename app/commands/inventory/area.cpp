// Inventory: products and their photos, stock, purchasing, the hardware inventory, expenses.

#include <vector>

#include "commands/areas.hpp"
#include "commands/inventory/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> inventory_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      product_commands(),
      product_photo_commands(),
      stock_commands(),
      purchasing_commands(),
      inventory_read_commands(),
      expense_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
