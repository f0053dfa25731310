#pragma once
// Exactly-once cloud commands and owner-app writes: every
// idempotency key takes effect at most once, a repeated key is answered from
// durable state, and a key whose first outcome cannot be proven is never run
// again.
//
// - Atomic: membership actions (the cloud's MemberAction, the owner app's
//   member credit and member time) claim the key, apply the action and
//   complete the key inside one savepoint.
// - Claim before effect: every other cloud command and owner-app write
//   commits the claim first, runs, then completes, releases or marks the key
//   indeterminate.
//
// Include from .cpp files only (Asio, JSON).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"
#include "veradazud_types/types/general/membership_action.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::cloud_link {

using veradazud_types::types::cloud_link::AckStatus;
using veradazud_types::types::cloud_link::CloudCommand;
using veradazud_types::types::general::MembershipActionRequest;

inline constexpr std::string_view MOBILE_IDEMPOTENCY_UNAVAILABLE = "mobileIdempotencyUnavailable";
inline constexpr std::string_view MOBILE_WRITE_IN_PROGRESS = "mobileWriteInProgress";
inline constexpr std::string_view MOBILE_WRITE_OUTCOME_UNKNOWN = "mobileWriteOutcomeUnknown";
inline constexpr std::string_view IDEMPOTENCY_KEY_CONFLICT = "idempotencyKeyConflict";

inline constexpr std::string_view LEGACY_MEMBER_ACTION_SAVEPOINT = "legacy_member_action_idempotency";
inline constexpr std::string_view MOBILE_MEMBERSHIP_SAVEPOINT = "mobile_membership_idempotency";

// SHA-256 (lowercase hex) of the compact JSON of the command's params, keys
// in ascending byte order.
[[nodiscard]] veradazud_types::Result<std::string> legacy_command_fingerprint(CloudCommand const& command);

bool legacy_member_action_error_is_retryable(std::string_view error);

// The remote MemberAction, atomic; the caller parsed the request.
AckStatus run_legacy_member_action_idempotent(veradazud_db::DbConn& db, std::string_view key,
                                              std::string_view command_type, std::string_view fingerprint,
                                              double vat_percent, MembershipActionRequest request,
                                              std::uint8_t day_start_hour);
bool rollback_legacy_member_action_savepoint(veradazud_db::Connection& c, std::string_view key);
void mark_legacy_command_indeterminate(veradazud_db::Connection& c, std::string_view key,
                                       std::string_view command_type, std::string_view fingerprint);

// The whole remote-command protocol from the refusal of a blank key on, as
// the frame handler runs it after its money checks.
boost::asio::awaitable<AckStatus> run_command_exactly_once(CloudCommand command, std::string_view type_name,
                                                           std::shared_ptr<veradazud_db::DbConn> db,
                                                           std::optional<server::ServerHandle> server);

// The owner app's writes.
struct MobileIdemClaim {
  enum class Kind { NoKey, Claimed, Replay, Error };
  Kind kind = Kind::NoKey;
  std::string key;       // Claimed
  nlohmann::json value;  // Replay
  std::string error;     // Error
};
MobileIdemClaim claim_mobile_idem(veradazud_db::DbConn& db, nlohmann::json const& params, std::string_view kind);
void mark_mobile_idem_indeterminate(veradazud_db::DbConn& db, std::string_view key, std::string_view kind);
// The membership write, atomic; answers {"ok": true}, a stored answer, or an
// error text.
[[nodiscard]] veradazud_types::Result<nlohmann::json> run_mobile_membership_action_idempotent(
    veradazud_db::DbConn& db, nlohmann::json const& params, std::string_view kind, MembershipActionRequest request,
    double vat_percent, std::uint8_t day_start_hour);

// The write gate of the claim-before-effect writes.
using MobileWrite = std::function<boost::asio::awaitable<veradazud_types::Result<nlohmann::json>>()>;
boost::asio::awaitable<veradazud_types::Result<nlohmann::json>> gated_mobile_write(
    std::shared_ptr<veradazud_db::DbConn> db, nlohmann::json params, std::string kind, MobileWrite write);

}  // namespace veradazud_server::models::cloud_link
