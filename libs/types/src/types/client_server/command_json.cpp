// The JSON form and the debug text of the whole message set, generated from
// the message table through the generic JSON and debug codecs.
#include "veradazud_types/types/client_server/command.hpp"

#include "veradazud_types/debug_text.hpp"
#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::client_server {

namespace jc = veradazud_types::json_codec;

void vz_json_encode(nlohmann::json& out, Command const& c) {
  c.visit([&](auto const& m) { jc::detail::encode_alternative(out, m); });
}

void vz_json_encode(nlohmann::ordered_json& out, Command const& c) {
  c.visit([&](auto const& m) { jc::detail::encode_alternative(out, m); });
}

void vz_debug(std::string& out, Command const& c) {
  c.visit([&](auto const& m) { debug_text::detail::write_record(out, m); });
}

std::string command_json_text(Command const& c) {
  return jc::to_json<jc::OrderedJson>(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string debug_text(Command const& c) {
  std::string out;
  vz_debug(out, c);
  return out;
}

}  // namespace veradazud_types::types::client_server
