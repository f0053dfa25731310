#pragma once
// The project's result type: expected failures are returned, never thrown.
// Errors that reach the window are short codes kept as text ("cashierRequired",
// "dbOpenFailed: ..."), so the default error type is std::string.
//
//   Result<int> parse(...) {
//     if (bad) return {in_error, "fractionDigitsOutOfRange"};
//     return 42;
//   }

#include <string>
#include <boost/assert/source_location.hpp>

namespace boost::system {
// result<T, std::string>::value() throws through this overload; it has to be
// declared before <boost/system/result.hpp> is read, so include this header
// rather than Boost's directly.
[[noreturn]] void throw_exception_from_error(std::string const& e, boost::source_location const& loc);
}  // namespace boost::system

#include <boost/system/result.hpp>

namespace veradazud_types {

template <class T, class E = std::string>
using Result = boost::system::result<T, E>;

inline constexpr auto in_error = boost::system::in_place_error;

}  // namespace veradazud_types

// Propagates the error of a Result-valued expression with a text error.
#define VZ_TRY(expr)                                             \
  do {                                                           \
    auto&& vz_try_r_ = (expr);                                   \
    if (!vz_try_r_) return {::veradazud_types::in_error, std::move(vz_try_r_).error()}; \
  } while (0)

// Evaluates a Result-valued expression into `var`, propagating its error.
#define VZ_TRY_ASSIGN(var, expr)                                 \
  auto&& var##_vz_r_ = (expr);                                   \
  if (!var##_vz_r_) return {::veradazud_types::in_error, std::move(var##_vz_r_).error()}; \
  auto var = std::move(*var##_vz_r_)
