#pragma once
// The journal of card-terminal operations: every charge or refund is written
// before the terminal is asked, so a lost answer or a crash never charges one
// payment reference twice, and a charge whose outcome is unknown blocks new
// charges until a cashier resolves it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::integrations::queries {

using veradazud_types::Result;

struct CheckboxTerminalOperation {
  std::string reference;
  std::string kind;
  std::string state;
  std::int64_t amount_minor = 0;
  std::string terminal_id;
  std::string details;
  std::optional<std::string> receipt_id;

  bool operator==(CheckboxTerminalOperation const&) const = default;
};

// A charge finished on the terminal but not yet on a receipt counts as
// unresolved once it has been left this long.
inline constexpr std::int64_t TERMINAL_UNRECEIPTED_GRACE_SEC = 300;
// A cashier-confirmed charge may be adopted by a sale within this long.
inline constexpr std::int64_t TERMINAL_ADOPTION_WINDOW_SEC = 60;

// True when the reference had no row and one was written ("sent"); false
// leaves the existing row untouched.
[[nodiscard]] Result<bool> begin_checkbox_terminal_operation(Connection& c, std::string_view reference,
                                                             std::string_view kind, std::int64_t amount_minor,
                                                             std::string_view terminal_id);
// The four below are silent no-ops on a reference without a row.
[[nodiscard]] Result<void> finish_checkbox_terminal_operation(Connection& c, std::string_view reference,
                                                              std::string_view details_json);
[[nodiscard]] Result<void> forget_checkbox_terminal_operation(Connection& c, std::string_view reference);
[[nodiscard]] Result<void> link_checkbox_terminal_receipt(Connection& c, std::string_view reference,
                                                          std::string_view receipt_id);
[[nodiscard]] Result<void> mark_checkbox_terminal_reversed(Connection& c, std::string_view reference);

[[nodiscard]] Result<std::optional<CheckboxTerminalOperation>> get_checkbox_terminal_operation(
    Connection& c, std::string_view reference);
[[nodiscard]] Result<std::optional<CheckboxTerminalOperation>> find_checkbox_terminal_purchase(
    Connection& c, std::string_view receipt_id);
// Refunds linked to the receipt that are under way or done, the given
// reference left out; 0 when there are none.
[[nodiscard]] Result<std::int64_t> sum_checkbox_terminal_refunds(Connection& c, std::string_view receipt_id,
                                                                 std::string_view exclude_reference);

// The oldest unresolved charge with its created_at (ties: the one written first).
[[nodiscard]] Result<std::optional<std::pair<CheckboxTerminalOperation, std::int64_t>>>
first_unresolved_checkbox_terminal_charge(Connection& c);
[[nodiscard]] Result<std::int64_t> count_unresolved_checkbox_terminal_charges(Connection& c);
// Rows changed.
[[nodiscard]] Result<std::int64_t> clear_unresolved_checkbox_terminal_charges(Connection& c);
// True when the reference was an unresolved charge and is now "cleared".
[[nodiscard]] Result<bool> clear_checkbox_terminal_charge(Connection& c, std::string_view reference);
// True when the reference was an unresolved charge and is now "done",
// confirmed by the cashier and not yet claimed by a sale.
[[nodiscard]] Result<bool> confirm_checkbox_terminal_charge_taken(Connection& c, std::string_view reference,
                                                                  std::string_view cashier_id,
                                                                  std::string_view cashier_name);
// Moves the newest charge the same cashier confirmed within the adoption
// window for exactly this amount, unclaimed and not on a receipt, to the new
// reference and marks it claimed. True when one was adopted; a new reference
// that already has a row fails with the database's message.
[[nodiscard]] Result<bool> adopt_confirmed_checkbox_terminal_charge(Connection& c, std::string_view new_reference,
                                                                    std::int64_t amount_minor,
                                                                    std::string_view cashier_id);

// One row of the seven columns in record order.
[[nodiscard]] Result<CheckboxTerminalOperation> terminal_operation(Stmt const& s);

}  // namespace veradazud_db::integrations::queries
