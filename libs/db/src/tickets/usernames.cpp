#include "veradazud_db/tickets/usernames.hpp"

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::tickets::queries {

bool is_reserved_ticket_username(std::string_view name) {
  return name.size() >= 7 && veradazud_types::text::equals_ignore_ascii_case(name.substr(0, 7), "ticket-");
}

veradazud_types::Result<bool> ticket_username_exists(Connection& c, std::string_view name) {
  auto n = c.query_int64("SELECT COUNT(*) FROM tickets WHERE username IS NOT NULL AND username = ?1 COLLATE NOCASE",
                         name);
  if (!n) return {veradazud_types::in_error, n.error().message};
  return n->value_or(0) > 0;
}

}  // namespace veradazud_db::tickets::queries
