/*
 * Describes two plain records, each through a name and a tuple of keys tied to members, which
 * generic record code finds by the type of an unnamed pointer. Nothing here does arithmetic or
 * checks that the amounts agree, so whoever fills a record must supply matching balances and
 * differences. The status is free text in both, and the two constants spell its values.
 */
#pragma once
// A till shift as the till commands hand it to the window, and the summary
// of one shift over the ledger rows of its time span. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/integrations/checkbox_z_report.hpp"

namespace veradazud_types::types::general {

// Lower case matters, since comparing string views is exact: "Open" equals neither constant.
inline constexpr std::string_view TILL_OPEN = "open";
inline constexpr std::string_view TILL_CLOSED = "closed";

// The optional amounts keep "not known" apart from zero: a difference of 0 is a till that
// balances, an empty one says nothing.
struct CashRegisterSession {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> opened_at;
  std::optional<std::int64_t> closed_at;
  std::string cashier_id;
  std::int64_t opening_balance = 0;
  std::optional<std::int64_t> closing_balance;
  std::optional<std::int64_t> expected_balance;
  std::optional<std::int64_t> difference;
  std::optional<std::string> note;
  // Starts empty, which is neither "open" nor "closed", so the code that builds the record has to
  // set it.
  std::string status;
  // Only the answer of closing a till carries it; rows read from the table
  // never do.
  std::optional<integrations::CheckboxZReport> checkbox_z_report;

  // The Z report takes part too, so the answer of a closing that carries one differs from the same
  // shift read back from the table.
  bool operator==(CashRegisterSession const&) const = default;
};
constexpr std::string_view record_name(CashRegisterSession const*) { return "CashRegisterSession"; }
constexpr auto fields(CashRegisterSession const*) {
  using record::field;
  using T = CashRegisterSession;
  return std::tuple{field("id", &T::id),
                    field("opened_at", &T::opened_at),
                    field("closed_at", &T::closed_at),
                    field("cashier_id", &T::cashier_id),
                    field("opening_balance", &T::opening_balance),
                    field("closing_balance", &T::closing_balance),
                    field("expected_balance", &T::expected_balance),
                    field("difference", &T::difference),
                    field("note", &T::note),
                    field("status", &T::status),
                    field("checkbox_z_report", &T::checkbox_z_report)};
}

// Unlike in the session record, the opening time is a plain number here and the cashier may be
// absent. A summary built without an opening time therefore shows 0, not an empty value.
struct ShiftSummary {
  std::optional<std::int64_t> session_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_username;
  std::int64_t opening_balance = 0;
  std::optional<std::int64_t> closing_balance;
  std::optional<std::int64_t> expected_balance;
  std::optional<std::int64_t> difference;
  std::int64_t total_revenue = 0;
  // Both counts are unsigned, so taking one from 0 wraps to 4294967295, whereas the revenue above
  // is signed and can go below zero.
  std::uint32_t transaction_count = 0;
  std::uint32_t session_count = 0;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> closed_at;
  std::string status;

  bool operator==(ShiftSummary const&) const = default;
};
constexpr std::string_view record_name(ShiftSummary const*) { return "ShiftSummary"; }
constexpr auto fields(ShiftSummary const*) {
  using record::field;
  using T = ShiftSummary;
  return std::tuple{field("session_id", &T::session_id),
                    field("cashier_id", &T::cashier_id),
                    field("cashier_username", &T::cashier_username),
                    field("opening_balance", &T::opening_balance),
                    field("closing_balance", &T::closing_balance),
                    field("expected_balance", &T::expected_balance),
                    field("difference", &T::difference),
                    field("total_revenue", &T::total_revenue),
                    field("transaction_count", &T::transaction_count),
                    field("session_count", &T::session_count),
                    field("opened_at", &T::opened_at),
                    field("closed_at", &T::closed_at),
                    field("status", &T::status)};
}

}  // namespace veradazud_types::types::general
