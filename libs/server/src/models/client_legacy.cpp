// The registry of older-protocol stations.
#include "veradazud_server/models/client_legacy.hpp"

#include <algorithm>

#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::client_legacy {

namespace {

// Keeps one record per MAC address in memory and hands out copies, so callers never hold a
// reference into the map. An announcement creates or refreshes a record and marks it online; going
// offline only clears the flag and keeps the rest. The methods take no lock, so calls that could
// overlap must be serialised by the caller.
std::int64_t now_nonneg() { return std::max<std::int64_t>(0, veradazud_types::time::now_secs()); }

}  // namespace

std::optional<ClientLegacy> ClientLegacyStore::get_by_mac(std::string const& mac) const {
  auto it = by_mac_.find(mac);
  if (it == by_mac_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ClientLegacyStore::online_macs() const {
  std::vector<std::string> out;
  for (auto const& [mac, rec] : by_mac_)
    if (rec.online) out.push_back(mac);
  // Sorted so that the result does not depend on the map's iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

bool ClientLegacyStore::upsert_full(std::string const& mac, LegacyAnnouncement const& a) {
  // An existing record is left in place, so `inserted` is true just for the first announcement of
  // a MAC.
  auto [it, inserted] = by_mac_.try_emplace(mac);
  auto& rec = it->second;
  if (inserted) rec.mac = mac;
  // An empty text keeps the last known value, whereas the status and times further down are
  // overwritten each time.
  if (!a.hostname.empty()) rec.hostname = a.hostname;
  if (!a.ip.empty()) {
    // The known IP holds while the record is online; the rest of the announcement is still
    // applied.
    if (!rec.ip.empty() && rec.online && a.ip != rec.ip) {
      veradazud_types::log::warn("veradazud_server::models::client_legacy",
                                 "legacy peer IP change while online — ignoring (possible MAC spoof)",
                                 {{"mac", mac}, {"previous_ip", rec.ip}, {"new_ip", a.ip}});
    } else {
      rec.ip = a.ip;
    }
  }
  if (!a.user.empty()) rec.user = a.user;
  if (!a.version.empty()) rec.version = a.version;
  rec.last_seen_unix = now_nonneg();
  rec.online = true;
  rec.status = a.status;
  rec.remain_time = a.remain_time;
  rec.used_time = a.used_time;
  rec.start_time = a.start_time;
  rec.account_type = a.account_type;
  return inserted;
}

void ClientLegacyStore::mark_offline(std::string const& mac) {
  auto it = by_mac_.find(mac);
  if (it == by_mac_.end()) return;
  it->second.online = false;
  it->second.last_seen_unix = now_nonneg();
}

// An unknown MAC is ignored. Announcements do not touch this flag, so it survives them.
void ClientLegacyStore::set_postpaid(std::string const& mac, bool postpaid) {
  auto it = by_mac_.find(mac);
  if (it != by_mac_.end()) it->second.is_postpaid = postpaid;
}

std::vector<ClientLegacy> ClientLegacyStore::list() const {
  std::vector<ClientLegacy> out;
  out.reserve(by_mac_.size());
  for (auto const& [mac, rec] : by_mac_) out.push_back(rec);
  std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.mac < b.mac; });
  return out;
}

}  // namespace veradazud_server::models::client_legacy
