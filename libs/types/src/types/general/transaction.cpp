#include "veradazud_types/types/general/transaction.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace {
using OJ = json_codec::OrderedJson;
// Invalid UTF-8 in a stored text is replaced rather than refused: writing a
// row cannot fail.
std::string dump_compact(OJ const& j) { return j.dump(-1, ' ', false, OJ::error_handler_t::replace); }
}  // namespace

std::string default_settlement_state() { return std::string(SETTLEMENT_CONFIRMED); }

std::string transaction_to_json_text(Transaction const& t) { return dump_compact(json_codec::to_json<OJ>(t)); }

std::string transactions_to_json_text(std::vector<Transaction> const& list) {
  return dump_compact(json_codec::to_json<OJ>(list));
}

Result<Transaction> transaction_from_json_text(std::string_view text) {
  return json_text::record_from_json_text<Transaction>(text);
}

}  // namespace veradazud_types::types::general
