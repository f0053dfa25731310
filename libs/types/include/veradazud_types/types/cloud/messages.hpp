#pragma once
// What the vendor cloud delivers over the live link: messages for the cafe
// (CloudMessage) and remote commands (CloudCommand) with the argument records
// of the commands the server carries out. Records read from the cloud accept
// members in any order, skip unknown ones and refuse one given twice (read
// them from text with json_text); enumerations are read by their exact
// spelling only.
//
// Include from .cpp files only (the records hold JSON values).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/integrations/pos_provider.hpp"

namespace veradazud_types::types::cloud_link {

// Any JSON value, null included, kept and written back as it came.
using veradazud_types::types::integrations::AnyJsonValue;

enum class CloudMessageType : std::uint8_t { Payment, Announcement, Command, Info };
constexpr std::string_view record_name(CloudMessageType const*) { return "CloudMessageType"; }
constexpr auto enum_names(CloudMessageType const*) {
  using T = CloudMessageType;
  using P = std::pair<T, std::string_view>;
  return std::array{P{T::Payment, "Payment"}, P{T::Announcement, "Announcement"}, P{T::Command, "Command"},
                    P{T::Info, "Info"}};
}

// One message for the cafe; "id" is the key of its stored row and the
// "message_id" of the Ack that answers its delivery.
struct CloudMessage {
  std::string id;
  CloudMessageType message_type = CloudMessageType::Info;
  std::string title;
  std::string body;
  AnyJsonValue payload;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> acknowledged_at;
  bool requires_action = false;

  bool operator==(CloudMessage const&) const = default;
};
constexpr std::string_view record_name(CloudMessage const*) { return "CloudMessage"; }
constexpr auto fields(CloudMessage const*) {
  using namespace veradazud_types::record;
  using R = CloudMessage;
  return field_list(field("id", &R::id), field("message_type", &R::message_type), field("title", &R::title),
                    field("body", &R::body), field("payload", &R::payload), field("received_at", &R::received_at),
                    field("acknowledged_at", &R::acknowledged_at), field("requires_action", &R::requires_action));
}

// The command types in declaration order. The JSON spelling (enum_names) is
// the cloud's; log lines and the idempotency store use the name form
// (command_type_name), which differs for the types the cloud writes in
// snake case.
enum class CloudCommandType : std::uint8_t {
  SyncPricing,
  SyncMenu,
  ShowAnnouncement,
  LoadBalance,
  RemoteSetting,
  UpdateMember,
  SessionControl,
  MemberAction,
  SessionAddCredit,
  ReservationCreated,
  ReservationCancelled,
  CheckForUpdates,
  ForceLogout,
  PaymentProvidersChanged
};
constexpr std::string_view record_name(CloudCommandType const*) { return "CloudCommandType"; }
constexpr auto enum_names(CloudCommandType const*) {
  using T = CloudCommandType;
  using P = std::pair<T, std::string_view>;
  return std::array{P{T::SyncPricing, "SyncPricing"},
                    P{T::SyncMenu, "SyncMenu"},
                    P{T::ShowAnnouncement, "ShowAnnouncement"},
                    P{T::LoadBalance, "LoadBalance"},
                    P{T::RemoteSetting, "RemoteSetting"},
                    P{T::UpdateMember, "UpdateMember"},
                    P{T::SessionControl, "SessionControl"},
                    P{T::MemberAction, "MemberAction"},
                    P{T::SessionAddCredit, "SessionAddCredit"},
                    P{T::ReservationCreated, "reservation_created"},
                    P{T::ReservationCancelled, "reservation_cancelled"},
                    P{T::CheckForUpdates, "check_for_updates"},
                    P{T::ForceLogout, "ForceLogout"},
                    P{T::PaymentProvidersChanged, "payment_providers_changed"}};
}
// The name form: "ReservationCreated" for "reservation_created".
std::string_view command_type_name(CloudCommandType t);

// One remote command; every member is required. The Ack that answers it
// carries "idempotency_key", not "id".
struct CloudCommand {
  std::string id;
  CloudCommandType command_type = CloudCommandType::SyncPricing;
  AnyJsonValue params;
  std::string idempotency_key;

  bool operator==(CloudCommand const&) const = default;
};
constexpr std::string_view record_name(CloudCommand const*) { return "CloudCommand"; }
constexpr auto fields(CloudCommand const*) {
  using namespace veradazud_types::record;
  using R = CloudCommand;
  return field_list(field("id", &R::id), field("command_type", &R::command_type), field("params", &R::params),
                    field("idempotency_key", &R::idempotency_key));
}

// UpdateMember: every member optional (absent and null both mean not given).
struct UpdateMemberParams {
  std::optional<std::string> member_id;
  std::optional<std::string> email;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> mobile;
  std::optional<bool> active;
  std::optional<bool> can_login;
  std::optional<std::string> tier;
  std::optional<std::int64_t> member_discount_bps;

  bool operator==(UpdateMemberParams const&) const = default;
};
constexpr std::string_view record_name(UpdateMemberParams const*) { return "UpdateMemberParams"; }
constexpr auto fields(UpdateMemberParams const*) {
  using namespace veradazud_types::record;
  using R = UpdateMemberParams;
  return field_list(field("member_id", &R::member_id), field("email", &R::email), field("username", &R::username),
                    field("display_name", &R::display_name), field("mobile", &R::mobile),
                    field("active", &R::active), field("can_login", &R::can_login), field("tier", &R::tier),
                    field("member_discount_bps", &R::member_discount_bps));
}

enum class SessionControlAction : std::uint8_t { Logout, Lock, Unlock };
constexpr std::string_view record_name(SessionControlAction const*) { return "SessionControlAction"; }
constexpr auto enum_names(SessionControlAction const*) {
  using T = SessionControlAction;
  using P = std::pair<T, std::string_view>;
  return std::array{P{T::Logout, "logout"}, P{T::Lock, "lock"}, P{T::Unlock, "unlock"}};
}

struct SessionControlParams {
  std::string mac;
  SessionControlAction action = SessionControlAction::Logout;

  bool operator==(SessionControlParams const&) const = default;
};
constexpr std::string_view record_name(SessionControlParams const*) { return "SessionControlParams"; }
constexpr auto fields(SessionControlParams const*) {
  using namespace veradazud_types::record;
  using R = SessionControlParams;
  return field_list(field("mac", &R::mac), field("action", &R::action));
}

// SessionAddCredit: "fraction_digits" is the money scale in which
// "charge_minor" is written, checked against the cafe's before money moves.
struct SessionAddCreditParams {
  std::string mac;
  std::int32_t minutes = 0;
  std::int64_t charge_minor = 0;
  std::optional<std::uint8_t> fraction_digits;

  bool operator==(SessionAddCreditParams const&) const = default;
};
constexpr std::string_view record_name(SessionAddCreditParams const*) { return "SessionAddCreditParams"; }
constexpr auto fields(SessionAddCreditParams const*) {
  using namespace veradazud_types::record;
  using R = SessionAddCreditParams;
  return field_list(field("mac", &R::mac), field("minutes", &R::minutes), field("charge_minor", &R::charge_minor),
                    field("fraction_digits", &R::fraction_digits));
}

}  // namespace veradazud_types::types::cloud_link
