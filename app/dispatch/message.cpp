#include "dispatch/message.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeradAzud::dispatch {

veradazud_types::Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  using Json = nlohmann::json;
  using Event = Json::parse_event_t;
  // The keys seen so far in each object still open, innermost last.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  auto watch = [&](int, Event event, Json& parsed) {
    switch (event) {
      case Event::object_start:
        open.emplace_back();
        break;
      case Event::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  auto doc = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return {veradazud_types::in_error, std::string("malformed command message")};
  if (!duplicate.empty()) return {veradazud_types::in_error, "duplicate key `" + duplicate + "`"};
  return {boost::system::in_place_value, std::move(doc)};
}

}  // namespace VeradAzud::dispatch
