#pragma once
// Wi-Fi tickets as vouchers of the captive portal on the network gateway:
// the printed and the typed form of a code, the voucher list the portal
// synchronisation sends (hashes of codes, never the codes), the usage events
// the gateway reports, a member's vouchers and the member login at the
// portal. Usernames and codes only ever reach SQL as bound values compared
// with "=", never as patterns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::tickets::queries {

inline constexpr std::string_view TEN_SYMBOL_CODE_ALPHABET = "34679ACDEFGHJKMNPQRTUVWXY";

// One voucher as the gateway receives it.
struct PortalVoucherRow {
  std::string ticket_id;
  // SHA-256 (lower-case hex) of the normalised code; none for a member's
  // voucher or a code that does not normalise.
  std::optional<std::string> code_hash;
  std::int64_t duration_minutes = 0;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  bool code_login_allowed = true;

  bool operator==(PortalVoucherRow const&) const = default;
  friend constexpr std::string_view record_name(PortalVoucherRow const*) { return "PortalVoucherRow"; }
  friend constexpr auto fields(PortalVoucherRow const*) {
    using namespace veradazud_types::record;
    using R = PortalVoucherRow;
    return field_list(field("ticket_id", &R::ticket_id), field("code_hash", &R::code_hash),
                      field("duration_minutes", &R::duration_minutes), field("data_mb", &R::data_mb),
                      field("max_devices", &R::max_devices), field("down_kbps", &R::down_kbps),
                      field("up_kbps", &R::up_kbps), field("expires_at", &R::expires_at),
                      field("used_at", &R::used_at), field("code_login_allowed", &R::code_login_allowed));
  }
};

// The outcomes of a member's login at the portal.
namespace member_wifi_login {
struct Ticket {
  veradazud_types::types::general::Ticket ticket;
};
struct InvalidCredentials {};
struct Inactive {};
struct NoPackage {};
}  // namespace member_wifi_login
using MemberWifiLoginOutcome =
    std::variant<member_wifi_login::Ticket, member_wifi_login::InvalidCredentials, member_wifi_login::Inactive,
                 member_wifi_login::NoPackage>;

// "KQ482910" -> "KQ-482910"; ten symbols -> two groups of five; anything
// else unchanged.
std::string format_wifi_code(std::string_view code);
// White space and "-" dropped, ASCII letters upper-cased; none unless the
// result is 2..6 capitals and 6 digits, or 10 of the ten-symbol alphabet.
std::optional<std::string> wifi_code_normalize(std::string_view typed);

// Sold Wi-Fi vouchers still usable, oldest first; a voucher without limits is
// left out.
[[nodiscard]] Result<std::vector<PortalVoucherRow>> portal_voucher_rows(Connection& c);
// The earliest reported first use wins; use_count becomes at least 1.
[[nodiscard]] Result<bool> apply_wifi_first_use(Connection& c, std::string_view ticket_id, std::int64_t at);
// used_bytes never goes down.
[[nodiscard]] Result<bool> apply_wifi_usage(Connection& c, std::string_view ticket_id, std::int64_t bytes_used);
// "data_used" and "time_up" end an active voucher as used; "revoked" is
// recognised and changes nothing; any other reason is not recognised.
[[nodiscard]] Result<bool> apply_wifi_ended(Connection& c, std::string_view ticket_id, std::string_view reason,
                                            std::int64_t at);
// The member's sold vouchers still open, the one ending first first.
[[nodiscard]] Result<std::vector<Ticket>> list_member_wifi_tickets(Connection& c, std::string_view member_id);
[[nodiscard]] Result<MemberWifiLoginOutcome> member_wifi_portal_login(Connection& c, std::string_view username,
                                                                      std::string_view password, std::int64_t now);

}  // namespace veradazud_db::tickets::queries
