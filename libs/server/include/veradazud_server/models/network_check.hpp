#pragma once
// The network self-check the window shows: whether the server has a LAN
// address and whether the client link's TCP listeners answer on loopback and
// on the first LAN address. It only connects and disconnects: no data is
// sent, no setting changed, no firewall rule opened.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace veradazud_server::models::network_check {

enum class CheckStatus { Pass, Fail, Warn, Skipped };

struct CheckItem {
  std::string id;
  CheckStatus status = CheckStatus::Skipped;
  std::optional<std::uint16_t> port;
  std::optional<std::string> protocol;
  std::optional<std::string> detail;
};

struct ProbedPort {
  std::string name;  // "tcpCommand", "fileTransfer", "remoteManagement"
  std::uint16_t port = 0;
};

struct NetworkCheckReport {
  std::vector<CheckItem> items;
  CheckStatus overall = CheckStatus::Pass;
  std::vector<std::string> lan_addresses;
};

nlohmann::ordered_json report_json(NetworkCheckReport const& r);
// The firewall-fix answer of this platform: nothing is launched.
nlohmann::ordered_json firewall_fix_result();
CheckStatus worst_status(std::vector<CheckItem> const& items);
inline constexpr char PLATFORM_NAME[] = "linux";

boost::asio::awaitable<CheckItem> probe_loopback(ProbedPort p);
boost::asio::awaitable<CheckItem> probe_lan(std::string address, ProbedPort p);
// The check over given LAN addresses and ports (all probes at once).
boost::asio::awaitable<NetworkCheckReport> run_check_for(std::vector<std::string> lan_addresses,
                                                         std::vector<ProbedPort> ports);
// The check of this host with the ports of the live settings.
boost::asio::awaitable<NetworkCheckReport> run_check();

}  // namespace veradazud_server::models::network_check
