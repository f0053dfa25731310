#pragma once
// Which TV control protocols a device offers, told from plain TCP connections
// to a fixed list of fourteen ports (no TV protocol is spoken).

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace veradazud_console_net::tv {

enum class TvDriver : std::uint8_t {
  SamsungTizen,
  SamsungLegacy,
  LgWebOs,
  LgIpControl,
  Roku,
  AndroidTv,
  Dial,
  Philips,
  Vizio,
  SonySimpleIp,
};

std::string_view driver_label(TvDriver d);

inline constexpr std::array<std::pair<std::uint16_t, TvDriver>, 14> SURVEY_TABLE{{
    {8001, TvDriver::SamsungTizen},
    {8002, TvDriver::SamsungTizen},
    {55000, TvDriver::SamsungLegacy},
    {3000, TvDriver::LgWebOs},
    {3001, TvDriver::LgWebOs},
    {9761, TvDriver::LgIpControl},
    {8060, TvDriver::Roku},
    {6466, TvDriver::AndroidTv},
    {6467, TvDriver::AndroidTv},
    {8008, TvDriver::Dial},
    {1925, TvDriver::Philips},
    {1926, TvDriver::Philips},
    {7345, TvDriver::Vizio},
    {20060, TvDriver::SonySimpleIp},
}};
inline constexpr auto SURVEY_CONNECT_LIMIT = std::chrono::milliseconds(400);

struct TvFingerprint {
  std::vector<std::uint16_t> ports;  // ascending
  std::vector<TvDriver> drivers;     // table order, once each
};

std::vector<TvDriver> drivers_for(std::vector<std::uint16_t> const& ports);
// The survey table in groups of four, each port limited to 400 ms.
boost::asio::awaitable<TvFingerprint> fingerprint(boost::asio::ip::address address);

// Whether the device accepts a TCP connection on any of `ports`, all tried
// at once, each limited to `limit`. An address text that is not an IP
// address is false without any attempt.
boost::asio::awaitable<bool> reachable(std::string address, std::vector<std::uint16_t> ports,
                                       std::chrono::milliseconds limit);

}  // namespace veradazud_console_net::tv
