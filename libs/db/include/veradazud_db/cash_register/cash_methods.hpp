#pragma once
// The payment methods whose money passes through the cash drawer, as the JSON
// array text that the till statements open with json_each: lower-case ids,
// none empty, none twice, "cash" always first.

#include <string>
#include <vector>

namespace veradazud_db::cash_register::cash_methods {

class CashMethods {
 public:
  // "cash", then each given id trimmed, lower-cased (ASCII) and taken once.
  static CashMethods from_ids(std::vector<std::string> const& ids);
  // The JSON array text, bound as a statement parameter.
  std::string const& json() const { return json_; }

 private:
  explicit CashMethods(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

}  // namespace veradazud_db::cash_register::cash_methods

namespace veradazud_db::cash_register {
using cash_methods::CashMethods;
}
