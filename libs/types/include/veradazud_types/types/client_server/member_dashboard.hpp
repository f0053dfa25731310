/*
 * Gathers one member's account picture into a single value that can be copied, compared and walked
 * field by field. The dashboard record owns three vectors of smaller records, for purchase
 * options, transactions and session usage, and these are declared first because its members name
 * them. Each record describes itself through record_name and fields, which take a pointer only to
 * select the type. Nothing is calculated here: totals, balances and states are stored as the
 * producer assigned them, so the producer must keep related figures in agreement.
 */
#pragma once
// The account overview a member sees at a station: balances, time, what the
// member may still use, recent transactions and sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_server {

struct ClientMemberPurchaseOption {
  std::string purchase_id;
  std::string package_name;
  std::int64_t purchased_at = 0;
  // Held as free text, so an unknown status is stored as it arrives and the reader has to cope
  // with it.
  std::string status;

  bool operator==(ClientMemberPurchaseOption const&) const = default;
  friend constexpr std::string_view record_name(ClientMemberPurchaseOption const*) {
    return "ClientMemberPurchaseOption";
  }
  friend constexpr auto fields(ClientMemberPurchaseOption const*) {
    using namespace veradazud_types::record;
    using R = ClientMemberPurchaseOption;
    // The text names are separate from the C++ names. Renaming a member means changing the
    // pointer, while changing the quoted name changes what field walkers see.
    return field_list(field("purchase_id", &R::purchase_id), field("package_name", &R::package_name),
                      field("purchased_at", &R::purchased_at), field("status", &R::status));
  }
};

struct ClientMemberTransactionItem {
  std::string purchase_id;
  std::int64_t purchased_at = 0;
  // Both limits are optional, so a missing start or expiry stays distinct from the number 0. Test
  // for a value before doing arithmetic with them.
  std::optional<std::int64_t> starts_at;
  std::optional<std::int64_t> expires_at;
  std::string status;
  std::string kind;
  std::string name;
  std::int64_t payment_minor = 0;
  std::int64_t refunded_paid_minor = 0;
  // Money and minutes have separate members, each split into paid and bonus parts. All four start
  // at 0, so an entitlement of one sort leaves the other sort's figures at 0 unless they are
  // assigned.
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_bonus_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t entitlement_bonus_minutes = 0;
  // Optional here, whereas the dashboard's own currency is a plain string, so a reader must handle
  // an item that names none.
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::string device_scope;
  std::optional<std::string> note;

  bool operator==(ClientMemberTransactionItem const&) const = default;
  friend constexpr std::string_view record_name(ClientMemberTransactionItem const*) {
    return "ClientMemberTransactionItem";
  }
  friend constexpr auto fields(ClientMemberTransactionItem const*) {
    using namespace veradazud_types::record;
    using R = ClientMemberTransactionItem;
    // Entries follow the declaration order of the members, though several share a line. Keep the
    // two in step when inserting a member, so that a missing entry is easy to spot.
    return field_list(field("purchase_id", &R::purchase_id), field("purchased_at", &R::purchased_at),
                      field("starts_at", &R::starts_at), field("expires_at", &R::expires_at),
                      field("status", &R::status), field("kind", &R::kind), field("name", &R::name),
                      field("payment_minor", &R::payment_minor), field("refunded_paid_minor", &R::refunded_paid_minor),
                      field("entitlement_paid_minor", &R::entitlement_paid_minor),
                      field("entitlement_bonus_minor", &R::entitlement_bonus_minor),
                      field("entitlement_paid_minutes", &R::entitlement_paid_minutes),
                      field("entitlement_bonus_minutes", &R::entitlement_bonus_minutes),
                      field("currency", &R::currency), field("payment_method", &R::payment_method),
                      field("device_scope", &R::device_scope), field("note", &R::note));
  }
};

struct ClientMemberSessionUsageItem {
  std::string session_id;
  std::string source;
  std::string device_scope;
  std::optional<std::string> mac;
  std::int64_t billed_minutes = 0;
  std::int64_t started_at = 0;
  // No value, rather than 0, stands for a session without a recorded end. The status text is
  // stored separately and does not follow from this member.
  std::optional<std::int64_t> ended_at;
  std::string status;

  bool operator==(ClientMemberSessionUsageItem const&) const = default;
  friend constexpr std::string_view record_name(ClientMemberSessionUsageItem const*) {
    return "ClientMemberSessionUsageItem";
  }
  friend constexpr auto fields(ClientMemberSessionUsageItem const*) {
    using namespace veradazud_types::record;
    using R = ClientMemberSessionUsageItem;
    return field_list(field("session_id", &R::session_id), field("source", &R::source),
                      field("device_scope", &R::device_scope), field("mac", &R::mac),
                      field("billed_minutes", &R::billed_minutes), field("started_at", &R::started_at),
                      field("ended_at", &R::ended_at), field("status", &R::status));
  }
};

// Copying a dashboard copies its strings and all three vectors, so a copy stays valid after the
// source is changed or destroyed. Pass it by reference where a copy is not needed.
struct ClientMemberDashboardData {
  std::string member_id;
  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> mobile;
  std::optional<std::string> tier;
  std::optional<std::string> avatar_url;
  // Independent of the optional mobile number above: setting one does not change the other.
  bool mobile_linked = false;
  std::string currency;
  std::int64_t wallet_paid_minor = 0;
  std::int64_t wallet_bonus_minor = 0;
  std::int64_t wallet_manual_minor = 0;
  // Stored, not summed. Assigning 500 to wallet_paid_minor and 200 to wallet_bonus_minor leaves
  // this at 0 until the producer writes the total.
  std::int64_t wallet_total_minor = 0;
  std::int64_t time_paid_minutes = 0;
  std::int64_t time_bonus_minutes = 0;
  std::int64_t time_manual_minutes = 0;
  // Follows the same rule as the wallet total: a change to the paid, bonus or manual minutes has
  // to be carried over here by the code that makes it.
  std::int64_t time_total_minutes = 0;
  // The net balance, debt and credit are three separate signed numbers. The record does not derive
  // one from another, so update them together.
  std::int64_t net_balance_minor = 0;
  std::int64_t debt_minor = 0;
  std::int64_t credit_minor = 0;
  std::int64_t total_used_minutes = 0;
  std::int64_t user_hourly_rate_minor = 0;
  std::int64_t loyalty_points = 0;
  std::optional<std::string> loyalty_tier_code;
  std::optional<std::string> active_source;
  // The vectors keep the order in which the producer filled them, and equality depends on it: the
  // same transactions in another order make two dashboards unequal.
  std::vector<ClientMemberPurchaseOption> purchase_options;
  std::vector<ClientMemberTransactionItem> transactions;
  std::vector<ClientMemberSessionUsageItem> session_usage;
  // Takes part in the defaulted equality. Two dashboards with the same content but different
  // values here are unequal, so a test for changed content has to leave this member out.
  std::int64_t generated_at = 0;

  bool operator==(ClientMemberDashboardData const&) const = default;
  friend constexpr std::string_view record_name(ClientMemberDashboardData const*) {
    return "ClientMemberDashboardData";
  }
  friend constexpr auto fields(ClientMemberDashboardData const*) {
    using namespace veradazud_types::record;
    using R = ClientMemberDashboardData;
    return field_list(
        field("member_id", &R::member_id), field("username", &R::username), field("display_name", &R::display_name),
        field("email", &R::email), field("mobile", &R::mobile), field("tier", &R::tier),
        field("avatar_url", &R::avatar_url), field("mobile_linked", &R::mobile_linked),
        field("currency", &R::currency), field("wallet_paid_minor", &R::wallet_paid_minor),
        field("wallet_bonus_minor", &R::wallet_bonus_minor), field("wallet_manual_minor", &R::wallet_manual_minor),
        field("wallet_total_minor", &R::wallet_total_minor), field("time_paid_minutes", &R::time_paid_minutes),
        field("time_bonus_minutes", &R::time_bonus_minutes), field("time_manual_minutes", &R::time_manual_minutes),
        field("time_total_minutes", &R::time_total_minutes), field("net_balance_minor", &R::net_balance_minor),
        field("debt_minor", &R::debt_minor), field("credit_minor", &R::credit_minor),
        field("total_used_minutes", &R::total_used_minutes),
        field("user_hourly_rate_minor", &R::user_hourly_rate_minor), field("loyalty_points", &R::loyalty_points),
        field("loyalty_tier_code", &R::loyalty_tier_code), field("active_source", &R::active_source),
        field("purchase_options", &R::purchase_options), field("transactions", &R::transactions),
        field("session_usage", &R::session_usage), field("generated_at", &R::generated_at));
  }
};

}  // namespace veradazud_types::types::client_server
