#pragma once
// LG webOS: SSAP requests over a WebSocket on the TV's port 3000. A client
// lives for one operation: it connects, registers (a first registration
// shows a prompt on the TV and yields the client key the caller stores),
// issues its requests and is dropped. Every wait for the TV is bounded,
// sending included: a TV that stops reading cannot hold the caller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::tv::webos {

template <class T>
using Result = boost::system::result<T, error::ConsoleNetError>;

inline constexpr std::uint16_t PORT = 3000;
inline constexpr auto CONNECT_LIMIT = std::chrono::seconds(5);
inline constexpr auto REPLY_LIMIT = std::chrono::seconds(10);
inline constexpr auto REGISTER_LIMIT = std::chrono::seconds(60);

// The signed pairing manifest's serial and signature: fixed values the TV
// checks, supplied by the deployment ("webos_manifest_serial" and
// "webos_manifest_signature" of the protocol values file).
struct ManifestValues {
  std::string serial;
  std::string signature;
};
Result<ManifestValues> manifest_values_from_json(std::string_view text);

struct WebOsInput {
  std::string id;
  std::string label;
  std::string app_id;
};

class WebOsClient {
 public:
  // `port` is the TV's; tests point it at a double.
  static boost::asio::awaitable<Result<WebOsClient>> connect(std::string host, std::optional<std::string> client_key,
                                                             ManifestValues manifest, std::uint16_t port = PORT);
  boost::asio::awaitable<Result<nlohmann::json>> request(std::string uri, nlohmann::json payload);
  boost::asio::awaitable<Result<void>> send_raw(nlohmann::json message);
  boost::asio::awaitable<Result<std::vector<WebOsInput>>> inputs();
  std::string const& client_key() const;
  std::uint64_t next_id() const;

  WebOsClient(WebOsClient&&) noexcept;
  WebOsClient& operator=(WebOsClient&&) noexcept;
  ~WebOsClient();
  struct Impl;

 private:
  explicit WebOsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

nlohmann::json register_payload(std::optional<std::string> const& client_key, ManifestValues const& manifest);
// "Suspend", "Power Off" and "Active Standby" (trimmed, exact case).
bool power_state_from(std::string_view text);

}  // namespace veradazud_console_net::tv::webos
