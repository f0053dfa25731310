#pragma once
// Guest tabs (open bills): a guest's PC sessions, console sessions and orders
// gathered for settling together later, as they travel between the stores and
// the window, and the argument with which a stopping session goes on a tab.
// Money in minor units; times in seconds since the epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::guest_tabs {

enum class GuestTabStatus : std::uint8_t { Open, Closed, Cancelled };
constexpr std::string_view record_name(GuestTabStatus const*) { return "GuestTabStatus"; }
constexpr auto enum_names(GuestTabStatus const*) {
  using S = GuestTabStatus;
  return std::array{std::pair{S::Open, std::string_view{"Open"}}, std::pair{S::Closed, std::string_view{"Closed"}},
                    std::pair{S::Cancelled, std::string_view{"Cancelled"}}};
}
// The status of a stored `guest_tabs.status` text: "cancelled" and "closed"
// are themselves, every other text is open.
GuestTabStatus status_from_db(std::string_view stored);

enum class GuestTabItemKind : std::uint8_t { Pc, Console, Order };
constexpr std::string_view record_name(GuestTabItemKind const*) { return "GuestTabItemKind"; }
constexpr auto enum_names(GuestTabItemKind const*) {
  using K = GuestTabItemKind;
  return std::array{std::pair{K::Pc, std::string_view{"Pc"}}, std::pair{K::Console, std::string_view{"Console"}},
                    std::pair{K::Order, std::string_view{"Order"}}};
}

// Which tabs "list_guest_tabs" lists; a missing or null filter is Open.
enum class GuestTabFilter : std::uint8_t { Open, Closed, All };
constexpr std::string_view record_name(GuestTabFilter const*) { return "GuestTabFilter"; }
constexpr auto enum_names(GuestTabFilter const*) {
  using F = GuestTabFilter;
  return std::array{std::pair{F::Open, std::string_view{"Open"}}, std::pair{F::Closed, std::string_view{"Closed"}},
                    std::pair{F::All, std::string_view{"All"}}};
}

// One tab with its totals.
struct GuestTabSummary {
  std::int64_t id = 0;
  std::string name;
  GuestTabStatus status = GuestTabStatus::Open;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> closed_at;
  std::optional<std::int64_t> last_activity;
  std::int64_t sessions_minor = 0;
  std::int64_t orders_minor = 0;
  std::int64_t gross_minor = 0;
  std::int64_t collected_minor = 0;
  std::int64_t remaining_minor = 0;
  std::int64_t overpaid_minor = 0;
  std::int64_t written_off_minor = 0;
  std::int64_t pc_count = 0;
  std::int64_t console_count = 0;
  std::int64_t order_count = 0;
  std::int64_t item_count = 0;
  std::int64_t total_session_minutes = 0;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  std::optional<std::string> note;

  bool operator==(GuestTabSummary const&) const = default;
};
constexpr std::string_view record_name(GuestTabSummary const*) { return "GuestTabSummary"; }
constexpr auto fields(GuestTabSummary const*) {
  using namespace veradazud_types::record;
  using R = GuestTabSummary;
  return std::tuple{field("id", &R::id), field("name", &R::name), field("status", &R::status),
                    field("opened_at", &R::opened_at), field("closed_at", &R::closed_at),
                    field("last_activity", &R::last_activity), field("sessions_minor", &R::sessions_minor),
                    field("orders_minor", &R::orders_minor), field("gross_minor", &R::gross_minor),
                    field("collected_minor", &R::collected_minor), field("remaining_minor", &R::remaining_minor),
                    field("overpaid_minor", &R::overpaid_minor), field("written_off_minor", &R::written_off_minor),
                    field("pc_count", &R::pc_count), field("console_count", &R::console_count),
                    field("order_count", &R::order_count), field("item_count", &R::item_count),
                    field("total_session_minutes", &R::total_session_minutes), field("member_id", &R::member_id),
                    field("member_name", &R::member_name), field("note", &R::note)};
}

// Fills the derived figures of a summary from its parts: gross = sessions +
// orders, item count = PC + console sessions + orders (both saturating), and
// what remains to collect or was overpaid (never below zero).
void fill_tab_totals(GuestTabSummary& tab);

// One line of an order on a tab.
struct GuestTabLine {
  std::string product_name;
  double qty = 0;
  std::int64_t unit_price_minor = 0;
  std::int64_t line_total_minor = 0;

  bool operator==(GuestTabLine const&) const = default;
};
constexpr std::string_view record_name(GuestTabLine const*) { return "GuestTabLine"; }
constexpr auto fields(GuestTabLine const*) {
  using namespace veradazud_types::record;
  using R = GuestTabLine;
  return field_list(field("product_name", &R::product_name), field("qty", &R::qty),
                    field("unit_price_minor", &R::unit_price_minor), field("line_total_minor", &R::line_total_minor));
}

// One session or order on a tab.
struct GuestTabItem {
  GuestTabItemKind kind = GuestTabItemKind::Pc;
  std::int64_t source_id = 0;
  std::string label;
  std::int64_t amount_minor = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t duration_minutes = 0;
  std::int64_t item_count = 0;
  std::vector<GuestTabLine> lines;

  bool operator==(GuestTabItem const&) const = default;
};
constexpr std::string_view record_name(GuestTabItem const*) { return "GuestTabItem"; }
constexpr auto fields(GuestTabItem const*) {
  using namespace veradazud_types::record;
  using R = GuestTabItem;
  return field_list(field("kind", &R::kind), field("source_id", &R::source_id), field("label", &R::label),
                    field("amount_minor", &R::amount_minor), field("started_at", &R::started_at),
                    field("ended_at", &R::ended_at), field("duration_minutes", &R::duration_minutes),
                    field("item_count", &R::item_count), field("lines", &R::lines));
}

struct GuestTabDetail {
  GuestTabSummary summary;
  std::vector<GuestTabItem> items;

  bool operator==(GuestTabDetail const&) const = default;
};
constexpr std::string_view record_name(GuestTabDetail const*) { return "GuestTabDetail"; }
constexpr auto fields(GuestTabDetail const*) {
  using namespace veradazud_types::record;
  using R = GuestTabDetail;
  return field_list(field("summary", &R::summary), field("items", &R::items));
}

// The argument "input" of "create_guest_tab".
struct CreateGuestTabInput {
  std::string name;
  std::optional<std::int64_t> opened_at;
  std::optional<std::string> member_id;
  std::optional<std::string> note;

  bool operator==(CreateGuestTabInput const&) const = default;
};
constexpr std::string_view record_name(CreateGuestTabInput const*) { return "CreateGuestTabInput"; }
constexpr auto fields(CreateGuestTabInput const*) {
  using namespace veradazud_types::record;
  using R = CreateGuestTabInput;
  return field_list(field("name", &R::name), field("opened_at", &R::opened_at), field("member_id", &R::member_id),
                    field("note", &R::note));
}

// The guest tab a stopping session's charge goes on: the open tab `tab_id`,
// or without it a new tab named `new_tab_name`. A missing name reads as no
// name (the same as an empty one); null there is refused, as for any text.
struct ChargeToTabArgs {
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> new_tab_name;

  bool operator==(ChargeToTabArgs const&) const = default;
};
constexpr std::string_view record_name(ChargeToTabArgs const*) { return "ChargeToTabArgs"; }
constexpr auto fields(ChargeToTabArgs const*) {
  using namespace veradazud_types::record;
  return field_list(field("tab_id", &ChargeToTabArgs::tab_id),
                    field("new_tab_name", &ChargeToTabArgs::new_tab_name, DEFAULT_IF_MISSING));
}
// The generic reader, with `new_tab_name` null refused.
Result<void> vz_json_decode(nlohmann::json const& in, ChargeToTabArgs& out);

}  // namespace veradazud_types::types::guest_tabs
