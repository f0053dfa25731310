#pragma once
// The journal scope of money taken for time added to a running prepaid
// session: "add_time_prepaid|<runtime session id>|" followed by the add-time
// monetary key. The session id in the second segment links the booked row
// to the session it paid for (as a start's row is linked), so that the
// session's own rows keep adding up to its bill when it stops.

#include <string>
#include <string_view>

namespace veradazud_db::transactions::pending_writes {

inline constexpr char KIND_PREPAID_TOP_UP[] = "add_time_prepaid";

inline std::string prepaid_top_up_scope(std::string_view session_id, std::string_view monetary_key) {
  std::string out = KIND_PREPAID_TOP_UP;
  out += '|';
  out += session_id;
  out += '|';
  out += monetary_key;
  return out;
}

}  // namespace veradazud_db::transactions::pending_writes
