#include "veradazud_types/result.hpp"

#include <stdexcept>

namespace boost::system {
void throw_exception_from_error(std::string const& e, boost::source_location const&) {
  // Reading the value of a failed result is a broken invariant, not an expected failure.
  throw std::logic_error("value() of a failed result: " + e);
}
}  // namespace boost::system
