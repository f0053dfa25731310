#pragma once
// The QR card payment ("online_qr") part of a sale's money rows, taken before
// the sale is booked. The checkout itself goes through the vendor's cloud,
// which this server has no link to yet: a sale that asks for a QR payment of
// one minor unit or more is refused ("onlinePayDisabled" when the method is
// not switched on, else "onlinePayUnavailable") and nothing is booked. Rows
// without a QR payment pass untouched; QR rows that ask for nothing are
// stamped as collected without a cloud request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::online_pay {

inline constexpr char ONLINE_QR[] = "online_qr";
inline constexpr char ONLINE_PAY_DISABLED[] = "onlinePayDisabled";
inline constexpr char ONLINE_PAY_UNAVAILABLE[] = "onlinePayUnavailable";
inline constexpr char EVENT_UNAPPLIED[] = "online_pay_unapplied";

enum class CheckoutKind { Session, Order };

// A payment taken for the rows.
struct Collected {
  std::optional<std::string> charge_id;
  std::string reference;
  std::optional<std::string> provider;
  CheckoutKind kind = CheckoutKind::Session;
};

// Collects the QR part of the rows and stamps those rows; none when no row is
// a QR payment.
[[nodiscard]] veradazud_types::Result<std::optional<Collected>> collect_rows(
    std::vector<veradazud_types::types::general::Transaction*> const& rows, CheckoutKind kind);

// What a membership sale paid by QR is for, as the checkout names it.
enum class MembershipPurpose : std::uint8_t { WalletTopUp = 0, TimeSale = 1, DebtPayment = 2, PackagePurchase = 3 };

// Collects an amount (one minor unit or more) for a membership sale before
// the sale is booked; the same refusals as collect_rows.
[[nodiscard]] veradazud_types::Result<Collected> collect_amount(std::int64_t amount_minor, MembershipPurpose purpose);

// "online:" and the collecting provider ("cloud" when none is named).
std::string provider_key(Collected const& c);

// After the caller's commit: a failed commit lists a collected payment as
// unapplied (logged as CRITICAL and told to the window); a successful one
// has nothing to acknowledge for a payment the cloud never charged.
void after_commit(veradazud_server::state::AppState const& state, std::optional<Collected> const& collected,
                  veradazud_types::Result<void> const& commit);

}  // namespace VeradAzud::online_pay
