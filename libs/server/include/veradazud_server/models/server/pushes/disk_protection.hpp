#pragma once
// Switching a disk-protection tool on or off on chosen stations, with the
// password, drives and reboot choice of the live settings' disk_protection
// section. Include from .cpp files (Asio).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_types/types/client_server/disk_protection.hpp"
#include "veradazud_types/types/settings/disk_protection.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view ERR_CLIENT_TOO_OLD_FOR_DISK_PROTECTION = "clientTooOldForDiskProtection";

// What the stations are sent: the product's password as stored, the Shadow
// Defender drives for either product, and the reboot choice of the state.
veradazud_types::types::client_server::DiskProtectionData disk_protection_data(
    veradazud_types::types::settings::DiskProtectionSettings const& s,
    veradazud_types::types::client_server::DiskProtectionProduct product, bool active);

// One outcome per requested MAC: first those sent to (in request order; a
// station not connected is answered 404 "clientNotConnected"), then those too
// old for the command (426 "clientTooOldForDiskProtection", nothing sent).
boost::asio::awaitable<std::vector<StationOutcome>> set_disk_protection(
    ServerHandle server, std::vector<std::string> macs,
    veradazud_types::types::client_server::DiskProtectionProduct product, bool active);

}  // namespace veradazud_server::models::server
