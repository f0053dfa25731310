#pragma once
// What the member list is asked for (a filter and a sort order) and the event
// that tells the windows the member list has changed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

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

}  // namespace veradazud_types::types::general
