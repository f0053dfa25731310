#pragma once
// The station record: what the server knows of one client PC, one record per
// station ever seen since start, each behind its own asynchronous mutex in the
// server's registry. This holds the connection-side state that the station
// server core reads and writes; session, pricing and UI fields join it as
// their areas are built.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veradazud_server::network {
class TcpConnection;
}

namespace veradazud_server::models::client {

enum class ClientStatus : std::uint8_t {
  Offline,
  Online,
  Paused,
  ChangeTo,
  ChangeFrom,
  Idle,
  Maintenance,
  Admin,
  PreLogin,
  Busy,
  None,
};

constexpr auto enum_names(ClientStatus const*) {
  using S = ClientStatus;
  return std::array{std::pair{S::Offline, std::string_view{"Offline"}},
                    std::pair{S::Online, std::string_view{"Online"}},
                    std::pair{S::Paused, std::string_view{"Paused"}},
                    std::pair{S::ChangeTo, std::string_view{"ChangeTo"}},
                    std::pair{S::ChangeFrom, std::string_view{"ChangeFrom"}},
                    std::pair{S::Idle, std::string_view{"Idle"}},
                    std::pair{S::Maintenance, std::string_view{"Maintenance"}},
                    std::pair{S::Admin, std::string_view{"Admin"}},
                    std::pair{S::PreLogin, std::string_view{"PreLogin"}},
                    std::pair{S::Busy, std::string_view{"Busy"}},
                    std::pair{S::None, std::string_view{"None"}}};
}
constexpr std::string_view record_name(ClientStatus const*) { return "ClientStatus"; }

struct Client {
  // The station's client link connection, present while it is connected.
  std::shared_ptr<network::TcpConnection> connection;
  std::string ip;
  std::string hostname;
  std::string version;
  ClientStatus status = ClientStatus::None;
  // When the status last changed (Unix seconds).
  std::optional<std::int64_t> status_changed_at;
  // Set when the station went offline (Unix seconds).
  std::optional<std::int64_t> offline_since;
  // A login started at the server waits for this station.
  bool waiting_for_login = false;
  // The wake watch: when the last one was armed, and whether it failed.
  std::optional<std::int64_t> wake_sent_at;
  bool wake_failed = false;
  // Set by the dispatcher when it starts its once-per-connection task.
  bool first_contact = false;

  // Sets the status and stamps the change.
  void set_status(ClientStatus s);
};

}  // namespace veradazud_server::models::client
