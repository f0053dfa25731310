#pragma once
// The ledger's row types for the reporting page's list: every type ever
// recorded, or those of the rows of one period. Only reads.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::transactions::queries {

// The distinct types of all rows, deleted ones included, ascending.
[[nodiscard]] veradazud_types::Result<std::vector<std::string>> get_categories(Connection& c);
// The distinct types of the undeleted rows timed in [from, to], ascending.
[[nodiscard]] veradazud_types::Result<std::vector<std::string>> get_categories_in_range(Connection& c,
                                                                                      std::int64_t from,
                                                                                      std::int64_t to);

}  // namespace veradazud_db::transactions::queries
