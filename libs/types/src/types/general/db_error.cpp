#include "veradazud_types/types/general/db_error.hpp"

namespace veradazud_types::types::general {

std::string describe(DBError const& e) {
  using namespace db_error;
  if (std::holds_alternative<UserNotFound>(e)) return "UserNotFound";
  if (std::holds_alternative<InvalidPassword>(e)) return "InvalidPassword";
  if (auto const* d = std::get_if<DatabaseError>(&e)) return "DatabaseError: " + d->message;
  if (auto const* p = std::get_if<PrepareError>(&e)) return "PrepareError: " + p->message;
  if (auto const* h = std::get_if<PasswordHashError>(&e)) return "PasswordHashError: " + h->message;
  return "ColumnError: " + std::get<ColumnError>(e).message;
}

}  // namespace veradazud_types::types::general
