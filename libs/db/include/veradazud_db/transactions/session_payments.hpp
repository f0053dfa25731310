#pragma once
// The ledger reads the session pricing needs: the partial payments taken
// during a session, in total and by payment method.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::Result;

// Sum of gross_amount of the rows of that type and exactly that note that are
// not deleted, refunds counted negative; a negative sum gives 0.
[[nodiscard]] Result<std::int64_t> sum_gross_by_type_note(Connection& c, std::string_view transaction_type,
                                                          std::string_view note);

// (payment method, net) of those rows per method, the net being the gross
// with refunds counted negative; only methods with a positive net, the
// method whose latest non-refund row is newest first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> partial_slices_by_method(
    Connection& c, std::string_view transaction_type, std::string_view note);

}  // namespace veradazud_db::transactions::queries
