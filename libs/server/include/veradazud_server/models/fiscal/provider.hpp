#pragma once
// Which fiscal provider documents the cafe's sales, and what that means for a
// basket of ledger rows before it is booked.
//
// The provider is not a setting of its own: it is the first active stored
// fiscal device (table integration_devices, by sort order then id) whose
// brand is one of the known provider keys. With no such device no sale needs
// a fiscal document and no payment goes to a card terminal.
//
// This server has no provider driver yet. A basket that would need one is
// refused ("fiscalProviderUnsupported:<key>") instead of being booked without
// the document the cafe's law asks for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/settings/payment_methods.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::fiscal {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

enum class FiscalProvider : std::uint8_t { Odeal = 0, Checkbox = 1, Facturapi = 2, ErpNetFp = 3 };

inline constexpr char FISCAL_PROVIDER_NOT_ACTIVE[] = "fiscalProviderNotActive";
inline constexpr char FISCAL_PROVIDER_UNSUPPORTED[] = "fiscalProviderUnsupported";

std::string_view provider_key(FiscalProvider p);
// The provider of a device brand: one of the keys in any ASCII letter case,
// nothing else (no extra white space, no other spelling).
std::optional<FiscalProvider> provider_of_brand(std::string_view brand);

// The active provider, cached for the process; a database error is returned
// and never cached.
[[nodiscard]] Result<std::optional<FiscalProvider>> active_provider(veradazud_db::DbConn& db);
// Drops the cached answer; the command that saves the device list calls it.
void invalidate_provider_cache();

[[nodiscard]] Result<std::optional<std::string>> active_provider_key(veradazud_db::DbConn& db);
// The key that tags settled rows; "fiscalProviderNotActive" without a provider.
[[nodiscard]] Result<std::string> settlement_provider_key(veradazud_db::DbConn& db);

// Whether the rows need a fiscal settlement now: false without a provider or
// when no row is one the provider takes (see routes_to_provider).
[[nodiscard]] Result<bool> settlement_required(veradazud_db::DbConn& db, std::span<Transaction const> rows);

// Whether the row goes to the active provider: its amount (gross plus tip)
// is above zero and its active payment method routes as card or cash. A
// lookup failure counts as not routed.
bool routes_to_provider(veradazud_db::DbConn& db, veradazud_types::types::settings::PaymentMethods const& methods,
                        Transaction const& row);

// Whether the rows' payment goes to the card terminal of the active
// provider; a lookup failure counts as no card.
bool basket_involves_card(veradazud_db::DbConn& db, std::span<Transaction const> rows,
                          veradazud_types::types::settings::PaymentMethods const& methods);

// base + 8 hexadecimal digits of a random UUID v4.
std::string fresh_settlement_reference(std::string_view base);
// The provider's next reference for the base; "fiscalProviderNotActive"
// without a provider.
[[nodiscard]] Result<std::string> next_settlement_reference(veradazud_db::DbConn& db, std::string_view base);

}  // namespace veradazud_server::models::fiscal
