#pragma once
// Broken invariants ("fatal errors"): panic() throws a Panic carrying the
// place it was raised at. A panic that escapes a task is reported through the
// application's fatal-error hook; one that escapes to the top of a thread
// ends the process.

#include <source_location>
#include <stdexcept>
#include <string>

namespace veradazud_types {

class Panic : public std::logic_error {
 public:
  Panic(std::string const& msg, std::source_location loc) : std::logic_error(msg), location_(loc) {}
  std::source_location const& location() const { return location_; }

 private:
  std::source_location location_;
};

[[noreturn]] void panic(std::string msg, std::source_location loc = std::source_location::current());

}  // namespace veradazud_types
