#pragma once
// Samsung TVs: the device-information probe (HTTP on port 8001), the
// remote-control WebSocket (port 8001 plain, 8002 TLS) with its token, and
// the frames of the older key protocol of TCP port 55000.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::tv::samsung {

template <class T>
using Result = boost::system::result<T, error::ConsoleNetError>;

inline constexpr std::uint16_t INFO_PORT = 8001;
inline constexpr std::size_t MAX_INFO_BODY = 65536;

struct SamsungTv {
  std::string model_name;
  std::string model;
  std::string name;
  std::optional<std::string> wifi_mac;
  bool token_auth_support = false;
  bool power_state_known = false;
  bool standby = false;
};

enum class SamsungGeneration : std::uint8_t { Tizen = 0, Legacy = 1, Unsupported = 2 };

Result<SamsungTv> parse_info(std::string_view document);
Result<std::string> url_host(std::string_view host);
SamsungGeneration generation_for(std::string_view model_name);
// `port` 0: 8001 plain, 8002 with TLS.
std::string control_url(std::string_view host, std::optional<std::string> const& token, bool tls,
                        std::uint16_t port = 0);
std::optional<std::string> token_from_connect(nlohmann::json const& message);
nlohmann::json key_frame(std::string_view key);
std::vector<std::uint8_t> legacy_field(std::string_view text);
std::vector<std::uint8_t> legacy_handshake(std::string_view identifier);
std::vector<std::uint8_t> legacy_key(std::string_view key);

// The information document of the TV (3 s in all, redirects not followed,
// at most 65536 bytes); the HTTP exchange runs on `blocking`.
boost::asio::awaitable<Result<SamsungTv>> probe(std::string host, boost::asio::any_io_executor blocking,
                                                std::uint16_t port = INFO_PORT);

class SamsungClient {
 public:
  // `port` 0: the TV's own (8001 plain, 8002 TLS); tests point it at a double.
  static boost::asio::awaitable<Result<SamsungClient>> connect(std::string host, std::optional<std::string> token,
                                                               bool tls, std::uint16_t port = 0);
  boost::asio::awaitable<Result<void>> send_key(std::string key);
  std::optional<std::string> const& token() const;

  SamsungClient(SamsungClient&&) noexcept;
  SamsungClient& operator=(SamsungClient&&) noexcept;
  ~SamsungClient();
  struct Impl;

 private:
  explicit SamsungClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veradazud_console_net::tv::samsung
