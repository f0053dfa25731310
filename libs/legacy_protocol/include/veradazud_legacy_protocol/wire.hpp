#pragma once
// `ClientData`, the one fixed-size record of the older client protocol: a
// protocol key, a command byte and the `AddInfo` block of fixed-width fields.
// Two variants exist, told apart only by their size: standard frames of 1267
// bytes and extended frames of 1337, whose block starts with 70 bytes of
// extension fields. Numbers are little-endian; texts are length-prefixed
// fields in a single-byte code page (shortstr.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/mapping.hpp"

namespace veradazud_legacy_protocol::wire {

enum class Variant : std::uint8_t { Standard, Extended };

inline constexpr std::size_t STANDARD_FRAME_SIZE = 1267;
inline constexpr std::size_t EXTENDED_FRAME_SIZE = 1337;
inline constexpr std::size_t STANDARD_INFO_SIZE = 1255;
inline constexpr std::size_t EXTENDED_INFO_SIZE = 1325;
inline constexpr std::size_t EXTENSION_SIZE = 70;
inline constexpr std::size_t DATA_SIZE = 1025;
// What every extended record the server makes carries in `ext_number_a`.
inline constexpr std::int32_t EXTENDED_MARKER = 1946;

constexpr std::size_t frame_size(Variant v) { return v == Variant::Extended ? EXTENDED_FRAME_SIZE : STANDARD_FRAME_SIZE; }
constexpr std::size_t info_size(Variant v) { return v == Variant::Extended ? EXTENDED_INFO_SIZE : STANDARD_INFO_SIZE; }

// The variant a settings text names: the extended variant's names ("ste",
// "extended", "station edition"; ASCII case and surrounding white space
// ignored) give Extended, anything else Standard. Never fails.
Variant variant_from_str(std::string_view text);

// The single-byte code pages the older stations use.
enum class CodePage : std::uint8_t { Windows1252, Windows1254 };

// The code page of a configured name: "1252", "cp1252", "windows-1252" (ASCII
// case ignored, "_" read as "-") and the same for 1254; any other name logs a
// warning and gives windows-1254. Never fails.
CodePage wire_encoding(std::string_view name);

struct AddInfo {
  std::string mac;
  std::string host;
  std::string user;
  std::string password;
  std::string extra_password;
  std::int32_t status = 0;
  double start_time = 0;
  std::int32_t remain_time = 0;
  std::uint8_t account_type = 0;
  std::int32_t used_time = 0;
  std::uint8_t aux_flag = 0;
  std::string version;
  std::int32_t aux_number = 0;
  std::int32_t protection_active = 0;
  double aux_amount = 0;
  double amount = 0;  // whole currency units
  std::string message;
  std::vector<std::uint8_t> data;  // at most 1025 bytes are written
  // Extension fields: all present after decoding an extended frame, all
  // absent after a standard one.
  std::optional<std::int32_t> ext_number_a;
  std::optional<std::string> ext_text_a;
  std::optional<std::string> ext_text_b;
  std::optional<std::int32_t> ext_number_b;

  // The block alone; `bytes` must hold at least the variant's block size.
  [[nodiscard]] static LegacyResult<AddInfo> decode_with_variant(std::span<std::uint8_t const> bytes, CodePage cp,
                                                                 Variant v);
  [[nodiscard]] static LegacyResult<void> encode_into_with_variant(AddInfo const& info, std::span<std::uint8_t> out,
                                                                   CodePage cp, Variant v);

  bool operator==(AddInfo const&) const = default;
};

struct ClientData {
  std::string key;
  CafeCommand command;
  AddInfo info;
  Variant variant = Variant::Standard;

  // Every text empty, every number 0, no data and no extension fields, but
  // `ext_number_a` = 1946 in the extended variant.
  static ClientData new_with_variant(std::string_view key, CafeCommand command, Variant v);

  // Exactly 1267 bytes decode as Standard and 1337 as Extended; any other
  // length fails with FrameTooShort {1337, length}.
  [[nodiscard]] static LegacyResult<ClientData> decode(std::span<std::uint8_t const> bytes, CodePage cp);
  // At least the variant's frame size; bytes beyond it are ignored. A command
  // byte outside the valid set fails with UnknownCommand.
  [[nodiscard]] static LegacyResult<ClientData> decode_with_variant(std::span<std::uint8_t const> bytes, CodePage cp,
                                                                    Variant v);
  // Exactly the variant's frame size.
  [[nodiscard]] LegacyResult<std::vector<std::uint8_t>> encode(CodePage cp) const;

  bool operator==(ClientData const&) const = default;
};

}  // namespace veradazud_legacy_protocol::wire
