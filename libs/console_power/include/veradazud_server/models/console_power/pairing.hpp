#pragma once
// Pairing a console station's devices: a PlayStation registers this server
// as its Remote Play client with the PIN the console shows; a TV accepts it
// as a remote (an LG or Samsung prompt, or the code an Android TV shows,
// which takes a second call within 180 s). Each success writes the power
// link with its sealed credential, records a pairing event and sweeps.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/console_power/power.hpp"

namespace veradazud_server::models::console_power {

inline constexpr char ERR_NO_ACCOUNT[] = "consoles.pairing.error.noAccount";
inline constexpr char ERR_PAIRING_EXPIRED[] = "consoles.power.error.pairingExpired";
// How long an Android TV's code stays usable after the first call.
inline constexpr std::int64_t ANDROID_PAIRING_SECS = 180;

struct PlayStationPairing {
  std::uint32_t console_id = 0;
  std::string host_id;
  std::string ip_address;
  gen::PsHostType host_type = gen::PsHostType::Ps5;
  std::string pin;
  bool manual_address = false;
  std::optional<std::string> login_passcode;
};

struct DisplayPairing {
  std::uint32_t console_id = 0;
  std::string ip_address;
  std::optional<std::string> mac_address;
  std::optional<std::string> input_id;
  std::optional<std::string> pin;  // the Android TV's code, on the second call
};

// A result for what the cashier can act on; an error text for a malformed
// address and for store or sealing failures.
boost::asio::awaitable<Result<gen::ConsolePairingResult>> pair_console(state::AppState app, PlayStationPairing in);
boost::asio::awaitable<Result<gen::ConsolePairingResult>> pair_display(state::AppState app, DisplayPairing in);

// The PlayStation at a typed address (1.2 s per generation, the named one
// first), or the error key of the probe's failure.
boost::asio::awaitable<Result<gen::PsDiscoveredDevice>> probe_playstation(std::string address,
                                                                          gen::PsHostType host_type);

// Drops the Android TV pairings waiting 181 s or more, closing them; the
// sweep runs it after every pass.
void drop_expired_android_pairings(std::int64_t now);
void forget_android_pairings_for_tests();

}  // namespace veradazud_server::models::console_power
