#pragma once
// Ticket packages: a batch of identical tickets made in one step (a sheet of
// Wi-Fi vouchers, a stack of one-hour tickets), created "pending" and sold
// one at a time; the package keeps the common terms, its print history and
// the counts of its tickets by status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/tickets/credentials.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace veradazud_db::tickets::queries {

using veradazud_types::types::general::TicketPackage;

inline constexpr char QUANTITY_MUST_BE_POSITIVE[] = "quantity must be positive";
inline constexpr char PREPARED_TICKET_COUNT_MISMATCH[] = "prepared ticket count mismatch";
// The password shown for a package ticket that has no stored ciphertext.
inline constexpr char PASSWORD_PLACEHOLDER[] = "********";

struct NewTicketPackage {
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::int64_t quantity = 0;
  bool single_use = true;
  bool qr_enabled = true;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> expires_in_hours;
  std::optional<std::string> cashier_id;
  std::optional<std::string> pricing_plan_id;
  std::optional<std::string> username_prefix;
  std::optional<std::string> a4_layout;
  std::string print_mode = "thermal";
  TicketKind kind = TicketKind::Minutes;
  std::uint8_t code_letters = 4;
  std::optional<NewWifiTicketLimits> wifi;
};

// Writes the package, its Wi-Fi limits and one pending ticket per prepared
// secret in one transaction (a savepoint, so it also nests in a caller's):
// all of it or nothing. A quantity below 1, or a number of secrets other
// than the quantity, is refused before anything is written.
[[nodiscard]] Result<TicketPackage> insert_package_records_with_prepared_secrets(
    Connection& c, std::string_view package_id, NewTicketPackage const& p,
    std::vector<PreparedTicketSecret> const& secrets);
// The tickets of the package alone, one per secret, all or none.
[[nodiscard]] Result<void> insert_package_ticket_records(Connection& c, std::string_view package_id,
                                                         NewTicketPackage const& p,
                                                         std::vector<PreparedTicketSecret> const& secrets);

[[nodiscard]] Result<std::optional<TicketPackage>> get_package_by_id(Connection& c, std::string_view package_id);
// The newest packages (limit held to 1..1000, counting packages); without a
// kind, Wi-Fi packages are left out.
[[nodiscard]] Result<std::vector<TicketPackage>> list_packages(Connection& c, std::optional<std::string> const& kind,
                                                               std::uint32_t limit);
[[nodiscard]] Result<bool> package_exists(Connection& c, std::string_view package_id);
// Deletes the package's tickets that are not in use (unlinking their
// sessions), then the package once no ticket names it: 1 when the package
// row went, 0 while a ticket in use keeps it.
[[nodiscard]] Result<std::int64_t> delete_package(Connection& c, std::string_view package_id);
[[nodiscard]] Result<std::int64_t> mark_package_printed(Connection& c, std::string_view package_id);
[[nodiscard]] Result<std::int64_t> mark_package_printed_with_mode(Connection& c, std::string_view package_id,
                                                                  std::string_view print_mode);

// The package's tickets with a username, oldest first.
[[nodiscard]] Result<std::vector<Ticket>> list_by_package_id(Connection& c, std::string_view package_id);
// The oldest pending ticket with a username (ties by id).
[[nodiscard]] Result<std::optional<Ticket>> first_pending_in_package(Connection& c, std::string_view package_id);
// Each ticket with its password for printing ("********" when it has no
// ciphertext); one failed decryption fails the list.
[[nodiscard]] Result<std::vector<std::pair<Ticket, std::string>>> list_by_package_id_with_passwords(
    Connection& c, std::string_view package_id, InstallationKey const& installation_key);
// The pending tickets with their ciphertexts, not decrypted.
[[nodiscard]] Result<std::vector<std::pair<Ticket, std::optional<std::string>>>>
list_pending_by_package_id_with_ciphertexts(Connection& c, std::string_view package_id);

}  // namespace veradazud_db::tickets::queries
