/*
 * Answers two questions about a ticket username: whether it begins with the reserved prefix and
 * whether some ticket already holds it. Both comparisons ignore ASCII case.
 */
#include "veradazud_db/tickets/usernames.hpp"

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::tickets::queries {

bool is_reserved_ticket_username(std::string_view username) {
  return username.size() >= TICKET_USERNAME_PREFIX.size() &&
         veradazud_types::text::equals_ignore_ascii_case(username.substr(0, TICKET_USERNAME_PREFIX.size()),
                                                         TICKET_USERNAME_PREFIX);
}

Result<bool> ticket_username_exists(Connection& c, std::string_view username) {
  // Only the argument is trimmed, so a stored name with outer spaces does not match its trimmed
  // form.
  auto v = c.query_int64(
      "SELECT EXISTS(SELECT 1 FROM tickets WHERE username IS NOT NULL AND username = ?1 COLLATE NOCASE)",
      veradazud_types::text::trim(username));
  if (!v) return {veradazud_types::in_error, v.error().message};
  return v->value_or(0) != 0;
}

}  // namespace veradazud_db::tickets::queries
