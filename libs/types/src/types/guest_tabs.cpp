// Guest tabs: the derived totals of a summary and the reader of the charge
// argument of a stopping session.
#include "veradazud_types/types/guest_tabs.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_types::types::guest_tabs {

namespace jc = veradazud_types::json_codec;

GuestTabStatus status_from_db(std::string_view stored) {
  if (stored == "cancelled") return GuestTabStatus::Cancelled;
  if (stored == "closed") return GuestTabStatus::Closed;
  return GuestTabStatus::Open;
}

void fill_tab_totals(GuestTabSummary& tab) {
  using veradazud_types::money::saturating_add;
  using veradazud_types::money::saturating_sub;
  tab.gross_minor = saturating_add(tab.sessions_minor, tab.orders_minor);
  auto const due = saturating_sub(tab.gross_minor, tab.collected_minor);
  tab.remaining_minor = due > 0 ? due : 0;
  auto const over = saturating_sub(tab.collected_minor, tab.gross_minor);
  tab.overpaid_minor = over > 0 ? over : 0;
  tab.item_count = saturating_add(saturating_add(tab.pc_count, tab.console_count), tab.order_count);
}

Result<void> vz_json_decode(nlohmann::json const& in, ChargeToTabArgs& out) {
  // The name is a text with a default: only leaving it out gives the default.
  nlohmann::json const* name = nullptr;
  if (in.is_object()) {
    if (auto it = in.find("new_tab_name"); it != in.end()) name = &*it;
  } else if (in.is_array() && in.size() >= 2) {
    name = &in[1];
  }
  if (name != nullptr && name->is_null()) return {in_error, "invalid type: null, expected a string"};
  return jc::decode_record(in, out);
}

}  // namespace veradazud_types::types::guest_tabs
