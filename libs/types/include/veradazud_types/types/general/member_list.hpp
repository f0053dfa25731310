#pragma once
// What the member list is asked for (a filter and a sort order) and the event
// that tells the windows the member list has changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/general/member.hpp"

namespace veradazud_types::types::general {

// Which members a list shows; the snake_case text is the JSON form.
enum class MemberListFilter {
  All,
  Online,
  WithBalance,
  ZeroBalance,
  WithDebit,
  WithTime,
  NoTime,
  Passive,
  LoginDisabled,
  NeverSeen,
  Dormant,
  MissingEmail,
  MissingPhone,
};

constexpr auto enum_names(MemberListFilter const*) {
  using F = MemberListFilter;
  using N = std::string_view;
  return std::array{std::pair{F::All, N{"all"}},
                    std::pair{F::Online, N{"online"}},
                    std::pair{F::WithBalance, N{"with_balance"}},
                    std::pair{F::ZeroBalance, N{"zero_balance"}},
                    std::pair{F::WithDebit, N{"with_debit"}},
                    std::pair{F::WithTime, N{"with_time"}},
                    std::pair{F::NoTime, N{"no_time"}},
                    std::pair{F::Passive, N{"passive"}},
                    std::pair{F::LoginDisabled, N{"login_disabled"}},
                    std::pair{F::NeverSeen, N{"never_seen"}},
                    std::pair{F::Dormant, N{"dormant"}},
                    std::pair{F::MissingEmail, N{"missing_email"}},
                    std::pair{F::MissingPhone, N{"missing_phone"}}};
}

enum class MemberSortKey { Name, LastSeen, Balance };
constexpr auto enum_names(MemberSortKey const*) {
  return std::array{std::pair{MemberSortKey::Name, std::string_view{"name"}},
                    std::pair{MemberSortKey::LastSeen, std::string_view{"last_seen"}},
                    std::pair{MemberSortKey::Balance, std::string_view{"balance"}}};
}

enum class MemberSortDir { Asc, Desc };
constexpr auto enum_names(MemberSortDir const*) {
  return std::array{std::pair{MemberSortDir::Asc, std::string_view{"asc"}},
                    std::pair{MemberSortDir::Desc, std::string_view{"desc"}}};
}

struct MemberSort {
  MemberSortKey key = MemberSortKey::Name;
  MemberSortDir dir = MemberSortDir::Asc;
  bool operator==(MemberSort const&) const = default;
};
constexpr std::string_view record_name(MemberSort const*) { return "MemberSort"; }
constexpr auto fields(MemberSort const*) {
  using record::field;
  return std::tuple{field("key", &MemberSort::key), field("dir", &MemberSort::dir)};
}

// The payload of "member_changed": what happened, and to which member (none
// when many members changed at once).
struct MemberChangeEvent {
  std::string action;
  std::optional<std::string> member_id;
  bool operator==(MemberChangeEvent const&) const = default;
};
constexpr std::string_view record_name(MemberChangeEvent const*) { return "MemberChangeEvent"; }
constexpr auto fields(MemberChangeEvent const*) {
  using record::field;
  return std::tuple{field("action", &MemberChangeEvent::action), field("member_id", &MemberChangeEvent::member_id)};
}

// Which tariff bills a member, and the member's own hourly price for the
// mode "custom" (none when the member has no price of its own).
struct MemberPricingRule {
  MemberPricingMode mode = MemberPricingMode::Member;
  std::optional<std::int64_t> custom_price_minor;
  bool operator==(MemberPricingRule const&) const = default;
};
constexpr std::string_view record_name(MemberPricingRule const*) { return "MemberPricingRule"; }
constexpr auto fields(MemberPricingRule const*) {
  using record::field;
  return std::tuple{field("mode", &MemberPricingRule::mode),
                    field("custom_price_minor", &MemberPricingRule::custom_price_minor)};
}

// One member of a bulk import with the balances it starts with. Values of 0
// or less create nothing.
struct MemberImportRow {
  Member member;
  std::int64_t wallet_amount_minor = 0;
  std::int64_t bonus_amount_minor = 0;
  std::int32_t wallet_minutes = 0;
  std::int32_t bonus_minutes = 0;
  // Time already used before the import: kept as a used-up lot.
  std::int32_t used_minutes = 0;
  // The paid time when wallet_minutes and bonus_minutes are both 0.
  std::int32_t remain_minutes = 0;
  bool operator==(MemberImportRow const&) const = default;
};
constexpr std::string_view record_name(MemberImportRow const*) { return "MemberImportRow"; }
constexpr auto fields(MemberImportRow const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using R = MemberImportRow;
  return std::tuple{field("member", &R::member),
                    field("wallet_amount_minor", &R::wallet_amount_minor, DEFAULT_IF_MISSING),
                    field("bonus_amount_minor", &R::bonus_amount_minor, DEFAULT_IF_MISSING),
                    field("wallet_minutes", &R::wallet_minutes, DEFAULT_IF_MISSING),
                    field("bonus_minutes", &R::bonus_minutes, DEFAULT_IF_MISSING),
                    field("used_minutes", &R::used_minutes, DEFAULT_IF_MISSING),
                    field("remain_minutes", &R::remain_minutes, DEFAULT_IF_MISSING)};
}

struct BulkImportError {
  std::uint32_t row = 0;
  std::string reason;
  bool operator==(BulkImportError const&) const = default;
};
constexpr std::string_view record_name(BulkImportError const*) { return "BulkImportError"; }
constexpr auto fields(BulkImportError const*) {
  using record::field;
  return std::tuple{field("row", &BulkImportError::row), field("reason", &BulkImportError::reason)};
}

struct BulkImportResult {
  std::uint32_t inserted = 0;
  std::uint32_t skipped = 0;
  std::vector<BulkImportError> errors;
  bool operator==(BulkImportResult const&) const = default;
};
constexpr std::string_view record_name(BulkImportResult const*) { return "BulkImportResult"; }
constexpr auto fields(BulkImportResult const*) {
  using record::field;
  return std::tuple{field("inserted", &BulkImportResult::inserted), field("skipped", &BulkImportResult::skipped),
                    field("errors", &BulkImportResult::errors)};
}

}  // namespace veradazud_types::types::general
