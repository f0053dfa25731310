#pragma once
// The supplier directory on the connection the caller holds.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/product_catalogue.hpp"

namespace veradazud_db::suppliers::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Supplier;

inline constexpr char MISSING_ID[] = "missingId";
inline constexpr char SUPPLIER_HAS_RECEIPTS[] = "supplierHasReceipts";

// Every supplier, inactive ones included, by id.
[[nodiscard]] Result<std::vector<Supplier>> get_suppliers(Connection& c);
// The record's id and times are the database's.
[[nodiscard]] Result<bool> add_supplier(Connection& c, Supplier const& s);
// "missingId" without an id; true whether a row matched or not.
[[nodiscard]] Result<bool> update_supplier(Connection& c, Supplier const& s);
// Refused with "supplierHasReceipts" while any receipt line or payment names
// the supplier: clearing the reference would merge them into the
// supplier-less receipt of the same invoice number. True otherwise, whether a
// row existed or not.
[[nodiscard]] Result<bool> delete_supplier(Connection& c, std::uint32_t id);

}  // namespace veradazud_db::suppliers::queries
