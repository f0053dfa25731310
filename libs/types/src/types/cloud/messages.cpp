// The name form of the cloud command types (log lines, idempotency rows).

#include "veradazud_types/types/cloud/messages.hpp"

namespace veradazud_types::types::cloud_link {

std::string_view command_type_name(CloudCommandType t) {
  static constexpr std::array<std::string_view, 14> NAMES = {
      "SyncPricing",    "SyncMenu",           "ShowAnnouncement",     "LoadBalance",     "RemoteSetting",
      "UpdateMember",   "SessionControl",     "MemberAction",         "SessionAddCredit", "ReservationCreated",
      "ReservationCancelled", "CheckForUpdates", "ForceLogout",       "PaymentProvidersChanged"};
  auto const i = static_cast<std::size_t>(t);
  return i < NAMES.size() ? NAMES[i] : std::string_view();
}

}  // namespace veradazud_types::types::cloud_link
