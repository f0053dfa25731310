#pragma once
// The handling of one frame the cloud sent: a delivered
// message is stored and acknowledged, a remote command passes the money
// checks and the exactly-once protocol and is acknowledged under its
// idempotency key, ConfigPush marks the link connected, an Ack is only
// logged, an owner-app request is answered. Frames are handled one at a
// time, in arrival order, inside the session.
//
// Include from .cpp files only (Asio, JSON).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/cloud_link.hpp"
#include "veradazud_server/models/cloud_link/link_state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_link {

using veradazud_types::types::cloud_link::AckStatus;
using veradazud_types::types::cloud_link::CloudCommand;
using veradazud_types::types::cloud_link::CloudToServer;

inline constexpr char EVENT_AI_BALANCE_UPDATED[] = "ai://balance-updated";
inline constexpr char EVENT_PAYTR_APPLICATION[] = "cloud://paytr-application";
inline constexpr std::string_view AI_CREDIT_PURCHASED = "ai_credit_purchased";
inline constexpr std::string_view PAYTR_APPLICATION_PREFIX = "paytr_application_";

// The frame to send back, or none (an empty text: an answer could not be
// encoded).
boost::asio::awaitable<std::optional<std::string>> handle_incoming(CloudToServer message,
                                                                   std::shared_ptr<veradazud_db::DbConn> db,
                                                                   SharedLinkState state, CloudLiveness liveness);

// The money checks and the exactly-once protocol of one remote command.
boost::asio::awaitable<AckStatus> handle_command_execute(CloudCommand command,
                                                         std::shared_ptr<veradazud_db::DbConn> db,
                                                         std::optional<server::ServerHandle> server);
// Pass, or one of "moneyScaleMissing", "moneyScaleInvalid",
// "moneyScaleMismatch", "moneyAmountExceedsLimit".
[[nodiscard]] veradazud_types::Result<void> validate_legacy_cloud_command_money_scale(CloudCommand const& command);
bool is_money_command(CloudCommand const& command);

[[nodiscard]] veradazud_types::Result<std::string> build_ack(std::string_view message_id, AckStatus status);
// A member text not blank after trimming, trimmed.
std::optional<std::string> claim_text_param(nlohmann::json const& object, std::string_view key);

}  // namespace veradazud_server::models::cloud_link
