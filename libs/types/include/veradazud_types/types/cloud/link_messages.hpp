#pragma once
// The frames of the cloud live link: one JSON object per WebSocket text frame,
// {"type": <variant name>, "payload": <content>}. ServerToCloud is what the
// server sends, CloudToServer what the cloud sends; the variant names are
// exact (letter case matters) and two enumerations both have an "Ack", so
// each has its own namespace.
//
// Include from .cpp files only (the records hold JSON values).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cloud/messages.hpp"

namespace veradazud_types::types::cloud_link {

// Frames longer than this are never decoded.
inline constexpr std::size_t MAX_FRAME_BYTES = 1024 * 1024;

enum class AckStatus : std::uint8_t { Success, Retry, Failed };
constexpr std::string_view record_name(AckStatus const*) { return "AckStatus"; }
constexpr auto enum_names(AckStatus const*) {
  using T = AckStatus;
  using P = std::pair<T, std::string_view>;
  return std::array{P{T::Success, "Success"}, P{T::Retry, "Retry"}, P{T::Failed, "Failed"}};
}
std::string_view ack_status_name(AckStatus s);

// The cloud access token on its way into Authenticate. It has no printable
// or debug form: the only way out is `expose`, and JSON, which writes it as
// the plain text the cloud expects.
class SecretToken {
 public:
  SecretToken() = default;
  explicit SecretToken(std::string_view token) : value_(token) {}
  std::string const& expose() const { return value_; }
  bool operator==(SecretToken const&) const = default;

 private:
  std::string value_;
};
template <class J>
void vz_json_encode(J& out, SecretToken const& t) {
  out = t.expose();
}

namespace server_to_cloud {

// The answer to one MobileRequest.
struct MobileResponse {
  std::string request_id;
  bool ok = false;
  AnyJsonValue payload;
  std::optional<std::string> error;
  bool operator==(MobileResponse const&) const = default;
};
constexpr std::string_view record_name(MobileResponse const*) { return "MobileResponse"; }
constexpr auto fields(MobileResponse const*) {
  using namespace veradazud_types::record;
  using R = MobileResponse;
  return field_list(field("request_id", &R::request_id), field("ok", &R::ok), field("payload", &R::payload),
                    field("error", &R::error));
}

// The first message of every connection.
struct Authenticate {
  SecretToken license_token;
  std::string cafe_id;
  std::int64_t timestamp = 0;
  std::string nonce;
  bool operator==(Authenticate const&) const = default;
};
constexpr std::string_view record_name(Authenticate const*) { return "Authenticate"; }
constexpr auto fields(Authenticate const*) {
  using namespace veradazud_types::record;
  using R = Authenticate;
  return field_list(field("license_token", &R::license_token, DEBUG_SECRET), field("cafe_id", &R::cafe_id),
                    field("timestamp", &R::timestamp), field("nonce", &R::nonce));
}

struct Heartbeat {
  AnyJsonValue stats_snapshot;
  bool operator==(Heartbeat const&) const = default;
};
constexpr std::string_view record_name(Heartbeat const*) { return "Heartbeat"; }
constexpr auto fields(Heartbeat const*) {
  using namespace veradazud_types::record;
  return field_list(field("stats_snapshot", &Heartbeat::stats_snapshot));
}

struct EventReport {
  AnyJsonValue event;
  bool operator==(EventReport const&) const = default;
};
constexpr std::string_view record_name(EventReport const*) { return "EventReport"; }
constexpr auto fields(EventReport const*) {
  using namespace veradazud_types::record;
  return field_list(field("event", &EventReport::event));
}

// "message_id": the delivered message's "id", or a command's idempotency key.
struct Ack {
  std::string message_id;
  AckStatus status = AckStatus::Success;
  bool operator==(Ack const&) const = default;
};
constexpr std::string_view record_name(Ack const*) { return "Ack"; }
constexpr auto fields(Ack const*) {
  using namespace veradazud_types::record;
  return field_list(field("message_id", &Ack::message_id), field("status", &Ack::status));
}

}  // namespace server_to_cloud

using ServerToCloud = std::variant<server_to_cloud::MobileResponse, server_to_cloud::Authenticate,
                                   server_to_cloud::Heartbeat, server_to_cloud::EventReport, server_to_cloud::Ack>;

namespace cloud_to_server {

struct MessageDeliver {
  CloudMessage message;
  bool operator==(MessageDeliver const&) const = default;
};
struct CommandExecute {
  CloudCommand command;
  bool operator==(CommandExecute const&) const = default;
};
// The cloud's acceptance of Authenticate; none of its content is read.
struct ConfigPush {
  AnyJsonValue config;
  bool operator==(ConfigPush const&) const = default;
};

struct Ack {
  std::string message_id;
  bool operator==(Ack const&) const = default;
};
constexpr std::string_view record_name(Ack const*) { return "Ack"; }
constexpr auto fields(Ack const*) {
  using namespace veradazud_types::record;
  return field_list(field("message_id", &Ack::message_id));
}

// One request of the owner's mobile app; "params" may be null.
struct MobileRequest {
  std::string request_id;
  std::string kind;
  AnyJsonValue params;
  bool operator==(MobileRequest const&) const = default;
};
constexpr std::string_view record_name(MobileRequest const*) { return "MobileRequest"; }
constexpr auto fields(MobileRequest const*) {
  using namespace veradazud_types::record;
  using R = MobileRequest;
  return field_list(field("request_id", &R::request_id), field("kind", &R::kind), field("params", &R::params));
}

}  // namespace cloud_to_server

using CloudToServer = std::variant<cloud_to_server::MessageDeliver, cloud_to_server::CommandExecute,
                                   cloud_to_server::ConfigPush, cloud_to_server::Ack, cloud_to_server::MobileRequest>;

// The frame text: compact JSON, "type" then "payload", the payload's members
// in declaration order. Fails only on text that is not valid UTF-8.
[[nodiscard]] Result<std::string> encode_frame(ServerToCloud const& message);
// One frame of the cloud: the message, or an error naming the problem (not
// JSON, an unknown, missing or repeated "type", a missing or repeated
// "payload", a payload of the wrong shape, a frame over MAX_FRAME_BYTES).
[[nodiscard]] Result<CloudToServer> decode_frame(std::string_view text);
// The variant's name, as in "type".
std::string_view frame_type_name(ServerToCloud const& message);
std::string_view frame_type_name(CloudToServer const& message);

}  // namespace veradazud_types::types::cloud_link
