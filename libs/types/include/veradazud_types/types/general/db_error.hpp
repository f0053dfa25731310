#pragma once
// The error of the cashier login lookups: unlike the other store errors it
// tells an unknown account from a wrong password, which the sign-in command
// then hides again from the window.

#include <string>
#include <variant>

namespace veradazud_types::types::general {

namespace db_error {
struct UserNotFound {};
struct InvalidPassword {};
struct DatabaseError {
  std::string message;
};
struct PrepareError {
  std::string message;
};
struct PasswordHashError {
  std::string message;
};
struct ColumnError {
  std::string message;
};
}  // namespace db_error

using DBError = std::variant<db_error::UserNotFound, db_error::InvalidPassword, db_error::DatabaseError,
                             db_error::PrepareError, db_error::PasswordHashError, db_error::ColumnError>;

// A one-line description for logs: the variant's name and its message.
std::string describe(DBError const& e);

}  // namespace veradazud_types::types::general
