#pragma once
// Every acknowledgement of the welcome message a station showed, appended
// and never changed: whether a member ever accepted it, what the member
// accepted last, and whether a session accepted it already. Every call runs
// under the caller's database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::welcome_message_acks::queries {

struct NewWelcomeMessageAck {
  std::optional<std::string> member_id;
  // Empty for the message shown before login.
  std::string session_id;
  std::string client_mac;
  std::string client_name;
  std::string content_hash;
  bool accepted = false;
  std::int64_t created_at = 0;
};

[[nodiscard]] Result<void, DbError> insert_ack(Connection& c, NewWelcomeMessageAck const& ack);
[[nodiscard]] Result<bool, DbError> has_any_accept(Connection& c, std::string_view member_id);
// The content hash and time of the member's newest acceptance (the later row
// of equal times).
[[nodiscard]] Result<std::optional<std::pair<std::string, std::int64_t>>, DbError> last_accepted_for_member(
    Connection& c, std::string_view member_id);
[[nodiscard]] Result<bool, DbError> session_already_accepted(Connection& c, std::string_view session_id);

}  // namespace veradazud_db::welcome_message_acks::queries
