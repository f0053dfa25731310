#pragma once
// The stations of the older product generation, which speak the older
// client protocol instead of the client link: what each last announced about
// itself and its session, whether it is online, and whether the server has
// it on post-paid. The registry has no lock of its own; its owner (the
// older-client bridge) serialises access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_server::models::client_legacy {

struct ClientLegacy {
  std::string mac;
  std::string hostname;
  std::string ip;
  std::string user;
  std::string version;
  std::int64_t last_seen_unix = 0;
  bool online = false;
  std::int32_t status = 0;
  std::int32_t remain_time = 0;
  std::int32_t used_time = 0;
  double start_time = 0;
  std::uint8_t account_type = 0;
  bool is_postpaid = false;

  bool operator==(ClientLegacy const&) const = default;
  friend constexpr std::string_view record_name(ClientLegacy const*) { return "ClientLegacy"; }
  friend constexpr auto fields(ClientLegacy const*) {
    using namespace veradazud_types::record;
    using R = ClientLegacy;
    return field_list(field("mac", &R::mac), field("hostname", &R::hostname), field("ip", &R::ip),
                      field("user", &R::user), field("version", &R::version),
                      field("last_seen_unix", &R::last_seen_unix), field("online", &R::online),
                      field("status", &R::status), field("remain_time", &R::remain_time),
                      field("used_time", &R::used_time), field("start_time", &R::start_time),
                      field("account_type", &R::account_type), field("is_postpaid", &R::is_postpaid));
  }
};

// What a station announces about itself and its session.
struct LegacyAnnouncement {
  std::string hostname;
  std::string ip;
  std::string user;
  std::string version;
  std::int32_t status = 0;
  std::int32_t remain_time = 0;
  std::int32_t used_time = 0;
  double start_time = 0;
  std::uint8_t account_type = 0;
};

class ClientLegacyStore {
 public:
  std::optional<ClientLegacy> get_by_mac(std::string const& mac) const;
  // Sorted ascending by byte value.
  std::vector<std::string> online_macs() const;
  // Records the announcement; true when the MAC was new. Blank texts keep
  // the stored ones, and an online station's address is never changed by
  // an announcement (another PC claiming its MAC); `is_postpaid` stays.
  bool upsert_full(std::string const& mac, LegacyAnnouncement const& a);
  void mark_offline(std::string const& mac);
  void set_postpaid(std::string const& mac, bool postpaid);
  // Sorted ascending by MAC.
  std::vector<ClientLegacy> list() const;

 private:
  std::unordered_map<std::string, ClientLegacy> by_mac_;
};

}  // namespace veradazud_server::models::client_legacy
