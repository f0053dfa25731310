#pragma once
// The two translations between older records and client-link messages:
// `to_new` turns what an older station sent into a message for the
// application's handler, `to_legacy` turns a server message into a record
// for an older station. Both are total.
//
// Older records carry money as a float in whole currency units; the client
// link carries minor units. The scale between them is 10^fraction_digits of
// the cafe's money setting (`pricing.fraction_digits`), not a fixed 100.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veradazud_legacy_protocol/wire.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_legacy_protocol::bridge {

using Command = veradazud_types::types::client_server::Command;

// A valid command byte the server gives no meaning to.
struct Unsupported {
  std::uint8_t byte = 0;
  bool operator==(Unsupported const&) const = default;
};

// A station status record (byte 6): reported through `on_ping` only.
struct Status {
  std::string mac;
  std::string host;
  std::int32_t used_time = 0;
  std::int32_t remain_time = 0;
  bool operator==(Status const&) const = default;
};

using Incoming = std::variant<Command, Unsupported, Status>;

[[nodiscard]] Incoming to_new(wire::ClientData const& record, std::uint8_t fraction_digits);

// A standard-variant record carrying `key`, or nothing when the message has
// no older equivalent.
[[nodiscard]] std::optional<wire::ClientData> to_legacy(Command const& command, std::string_view key,
                                                        std::uint8_t fraction_digits);

// Whole currency units to minor units, half away from zero, saturating at the
// 64-bit limits; a value that is not a number gives 0.
[[nodiscard]] std::int64_t amount_to_minor(double amount, std::uint8_t fraction_digits);
[[nodiscard]] double minor_to_amount(std::int64_t amount_minor, std::uint8_t fraction_digits);

}  // namespace veradazud_legacy_protocol::bridge
