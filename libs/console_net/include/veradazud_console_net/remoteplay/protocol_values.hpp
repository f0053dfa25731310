#pragma once
// The fixed values with which a Remote Play client proves itself to a
// console: key material, tables and the client's identifier and type. They
// belong to the outside protocol and are not built into the program: the
// deployment supplies them in the file "console_protocol_values.json" of the
// configuration folder (mode 0600), or in the file named by the environment
// variable VZ_CONSOLE_PROTOCOL_VALUES. Without them only the Remote Play
// operations fail; discovery, probe and wake need none of it.
//
// The file is one JSON object of lower-case hex texts, each of the length
// given in bytes below (the webOS pairing manifest's texts sit beside them).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "veradazud_console_net/error.hpp"
#include <boost/system/result.hpp>

namespace veradazud_console_net::remoteplay {

inline constexpr char PROTOCOL_VALUES_FILE[] = "console_protocol_values.json";
inline constexpr char PROTOCOL_VALUES_ENV[] = "VZ_CONSOLE_PROTOCOL_VALUES";

using B16 = std::array<std::uint8_t, 16>;
using Table512 = std::array<std::uint8_t, 512>;
using Table3584 = std::array<std::uint8_t, 3584>;

// Per family: [0] PS4, [1] PS5.
struct ProtocolValues {
  std::array<B16, 4> iv_keys{};          // "iv_keys": four texts
  B16 padding_input_mask{};              // "padding_input_mask"
  B16 padding_addend{};                  // "padding_addend"
  B16 padding_output_mask{};             // "padding_output_mask"
  std::array<Table512, 2> padding_tables{};   // "padding_table_ps4", "padding_table_ps5"
  std::array<B16, 2> padding_addends{};       // "padding_addend_ps4", "padding_addend_ps5"
  std::array<std::uint8_t, 4> registration_pin_mask{};  // "registration_pin_mask"
  std::array<std::uint8_t, 12> registration_fixed{};    // "registration_fixed"
  std::array<Table512, 2> registration_tables{};        // "registration_table_ps4", "…_ps5"
  B16 session_addend{};                  // "session_addend"
  B16 session_mask{};                    // "session_mask"
  std::array<Table3584, 2> session_tables{};  // "session_table_ps4", "…_ps5"
  std::array<B16, 2> session_addends{};       // "session_addend_ps4", "…_ps5"
  B16 nonce_addend{};                    // "nonce_addend"
  B16 nonce_mask{};                      // "nonce_mask"
  std::array<Table3584, 2> nonce_tables{};    // "nonce_table_ps4", "…_ps5"
  std::array<B16, 2> nonce_addends{};         // "nonce_addend_ps4", "…_ps5"
  std::string client_device_id;          // "client_device_id" (hex text, sent as is)
  std::string client_type;               // "client_type" (text)
};

// Reads the values from JSON text; `MalformedReply` naming the first
// missing or ill-formed member.
boost::system::result<ProtocolValues, error::ConsoleNetError> protocol_values_from_json(std::string_view text);
// The environment's file, else the folder's; `Io`
// "protocol values: …" when the file is missing, unreadable or readable by
// others than its owner.
boost::system::result<ProtocolValues, error::ConsoleNetError> load_protocol_values(
    std::filesystem::path const& config_folder);

}  // namespace veradazud_console_net::remoteplay
