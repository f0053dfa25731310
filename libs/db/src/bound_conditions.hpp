#pragma once
// A WHERE part built at run time from optional filters: each condition is a
// fixed SQL text with "?" placeholders, and every value the caller gave stays
// a bound parameter, so search texts with "%", "_" or quotes never change
// what the statement does.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::detail {

class BoundConditions {
 public:
  using Value = std::variant<std::int64_t, std::string>;

  // Adds one condition with the values of its placeholders, in order.
  template <class... V>
  void add(std::string_view condition, V&&... values) {
    where_ += where_.empty() ? " WHERE " : " AND ";
    where_ += condition;
    (values_.emplace_back(std::forward<V>(values)), ...);
  }
  // Values bound after the conditions' own (LIMIT, OFFSET).
  void append_value(Value v) { values_.push_back(std::move(v)); }

  std::string const& where() const { return where_; }

  // SELECT COUNT(*) over the FROM part with these conditions.
  [[nodiscard]] Result<std::int64_t> count(Connection& c, std::string const& from_part) const {
    auto s = c.prepare("SELECT COUNT(*)" + from_part + where_);
    if (!s) return {veradazud_types::in_error, s.error().message};
    bind(*s);
    auto step = s->step();
    if (!step) return {veradazud_types::in_error, step.error().message};
    return *step ? s->int64(0) : 0;
  }
  void bind(Stmt& s) const {
    int i = 0;
    for (auto const& v : values_) std::visit([&](auto const& x) { s.bind(++i, x); }, v);
  }

 private:
  std::string where_;
  std::vector<Value> values_;
};

}  // namespace veradazud_db::detail
