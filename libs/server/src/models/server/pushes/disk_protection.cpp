#include "veradazud_server/models/server/pushes/disk_protection.hpp"

#include <set>

#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;

cs::DiskProtectionData disk_protection_data(veradazud_types::types::settings::DiskProtectionSettings const& s,
                                            cs::DiskProtectionProduct product, bool active) {
  cs::DiskProtectionData d;
  d.product = product;
  d.active = active;
  d.password =
      product == cs::DiskProtectionProduct::ShadowDefender ? s.shadow_defender_password : s.deep_freeze_password;
  d.drives = s.shadow_defender_drives;
  d.reboot = active ? s.reboot_after_enable : s.reboot_after_disable;
  return d;
}

asio::awaitable<std::vector<StationOutcome>> set_disk_protection(ServerHandle server, std::vector<std::string> macs,
                                                                 cs::DiskProtectionProduct product, bool active) {
  auto const data =
      disk_protection_data(veradazud_types::types::settings::global_settings()->snapshot().disk_protection, product,
                           active);
  std::vector<std::pair<std::string, ClientHandle>> found;
  {
    auto g = co_await server->lock();
    for (auto const& mac : macs)
      if (auto rec = g->get_client(mac)) found.emplace_back(mac, *rec);
  }
  std::set<std::string> too_old_set;
  for (auto const& [mac, rec] : found) {
    auto r = co_await rec->lock();
    if (!client_supports_disk_protection(r->version)) too_old_set.insert(mac);
  }
  std::vector<std::string> send_to, too_old;
  for (auto const& mac : macs) (too_old_set.contains(mac) ? too_old : send_to).push_back(mac);
  Command cmd{cs::command::SetDiskProtection{data}};
  auto send = send_command_many(server, std::move(send_to), std::move(cmd));
  auto out = co_await std::move(send);
  for (auto& mac : too_old) {
    auto refused = ServerResponse::fail(mac, 426, ERR_CLIENT_TOO_OLD_FOR_DISK_PROTECTION);
    out.emplace_back(std::move(mac), Result<ServerResponse>(std::move(refused)));
  }
  co_return out;
}

}  // namespace veradazud_server::models::server
