#include "veradazud_types/json_text.hpp"

#include <algorithm>
#include <exception>

namespace veradazud_types::json_text {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed tag says nothing to a reader of the error.
std::string without_exception_tag(std::string msg) {
  if (!msg.empty() && msg.front() == '[') {
    auto const end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

}  // namespace

Result<json_codec::Json> parse_watching_duplicates(std::string_view text, std::vector<std::string_view> const& watched) {
  std::vector<std::string> seen;
  std::string duplicate;
  auto const cb = [&](int depth, json_codec::Json::parse_event_t ev, json_codec::Json& parsed) {
    if (ev == json_codec::Json::parse_event_t::key && depth == 1 && duplicate.empty()) {
      auto const& key = parsed.get_ref<std::string const&>();
      if (std::find(watched.begin(), watched.end(), std::string_view(key)) != watched.end()) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = key;
        else seen.push_back(key);
      }
    }
    return true;
  };
  json_codec::Json value;
  try {
    value = json_codec::Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true);
  } catch (std::exception const& e) {
    return {in_error, without_exception_tag(e.what())};
  }
  if (!duplicate.empty()) return {in_error, "duplicate field `" + duplicate + "`"};
  // Json converts from almost anything, so the value is placed explicitly.
  return Result<json_codec::Json>(boost::system::in_place_value, std::move(value));
}

}  // namespace veradazud_types::json_text
