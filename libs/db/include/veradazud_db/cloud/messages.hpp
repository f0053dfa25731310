#pragma once
// The inbox of messages the vendor cloud delivers over the live link
// (table cloud_messages): a delivery is stored once per message id, listed
// newest first, acknowledged, deleted, and the unhandled ones counted. Every
// query runs on the caller's connection (the caller holds the handle's guard)
// and opens no transaction; errors are the database error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_types::types::cloud_link {
struct CloudMessage;
}

namespace veradazud_db::cloud::queries {

using veradazud_types::Result;
using veradazud_types::types::cloud_link::CloudMessage;

// What acknowledge_message writes: "acked" with the time, or "pending" or
// "failed" without one.
enum class MessageStatus : std::uint8_t { Acknowledged, Pending, Failed };

// One stored message as its texts stand; nothing is parsed.
struct RawCloudMessageRow {
  std::string id;
  std::string message_type;
  std::string status;
  std::string payload;
  bool requires_action = false;
  bool operator==(RawCloudMessageRow const&) const = default;
};

// Stores a delivered message as "pending". A message whose id is stored
// already is left as it is (whatever its status) and counts as success, so a
// repeated delivery changes nothing.
[[nodiscard]] Result<void> insert_cloud_message(Connection& c, CloudMessage const& m);
// Every message, newest first. A stored payload that is not JSON reads as an
// empty object; a type text other than the four names reads as Info.
[[nodiscard]] Result<std::vector<CloudMessage>> list_messages(Connection& c);
[[nodiscard]] Result<std::optional<RawCloudMessageRow>> get_message_by_id(Connection& c, std::string_view id);
// True when a row was changed, false when no row has the id.
[[nodiscard]] Result<bool> acknowledge_message(Connection& c, std::string_view id, MessageStatus status);
[[nodiscard]] Result<bool> delete_cloud_message(Connection& c, std::string_view id);
// Rows with status "pending".
[[nodiscard]] Result<std::int64_t> count_unacked_messages(Connection& c);

}  // namespace veradazud_db::cloud::queries
