#include "veradazud_legacy_protocol/wire.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "veradazud_legacy_protocol/shortstr.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_legacy_protocol::wire {

namespace vzlog = veradazud_types::log;
using error::LegacyProtocolError;

namespace {

constexpr std::string_view LOG = "legacy_protocol";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Offsets of the common fields from their base.
enum : std::size_t {
  MAC = 0,
  HOST = 18,
  USER = 49,
  PASSWORD = 80,
  EXTRA_PASSWORD = 111,
  STATUS = 142,
  START_TIME = 146,
  REMAIN_TIME = 154,
  ACCOUNT_TYPE = 158,
  USED_TIME = 159,
  AUX_FLAG = 163,
  VERSION = 164,
  AUX_NUMBER = 175,
  PROTECTION_ACTIVE = 179,
  AUX_AMOUNT = 183,
  AMOUNT = 191,
  MESSAGE = 199,
  DATA = 230,
};

std::int32_t get_i32(std::span<std::uint8_t const> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}
void put_i32(std::span<std::uint8_t> b, std::size_t at, std::int32_t value) {
  auto const v = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
double get_f64(std::span<std::uint8_t const> b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}
void put_f64(std::span<std::uint8_t> b, std::size_t at, double value) {
  std::uint64_t v;
  std::memcpy(&v, &value, sizeof v);
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Variant variant_from_str(std::string_view text) {
  auto const is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  auto const t = ascii_lower(text);
  return (t == "ste" || t == "extended" || t == "station edition") ? Variant::Extended : Variant::Standard;
}

CodePage wire_encoding(std::string_view name) {
  auto n = ascii_lower(name);
  std::replace(n.begin(), n.end(), '_', '-');
  if (n == "1252" || n == "cp1252" || n == "windows-1252") return CodePage::Windows1252;
  if (n == "1254" || n == "cp1254" || n == "windows-1254") return CodePage::Windows1254;
  vzlog::warn(LOG, "unknown legacy encoding; falling back to CP1254", {{"encoding", n}});
  return CodePage::Windows1254;
}

LegacyResult<AddInfo> AddInfo::decode_with_variant(std::span<std::uint8_t const> b, CodePage cp, Variant v) {
  if (b.size() < info_size(v)) return LegacyProtocolError::frame_too_short(info_size(v), b.size());
  AddInfo info;
  std::size_t base = 0;
  auto text = [&](std::size_t at, std::size_t width) { return *shortstr::decode(b.subspan(at, width + 1), width, cp); };
  if (v == Variant::Extended) {
    info.ext_number_a = get_i32(b, 0);
    info.ext_text_a = text(4, 30);
    info.ext_text_b = text(35, 30);
    info.ext_number_b = get_i32(b, 66);
    base = EXTENSION_SIZE;
  }
  info.mac = text(base + MAC, 17);
  info.host = text(base + HOST, 30);
  info.user = text(base + USER, 30);
  info.password = text(base + PASSWORD, 30);
  info.extra_password = text(base + EXTRA_PASSWORD, 30);
  info.status = get_i32(b, base + STATUS);
  info.start_time = get_f64(b, base + START_TIME);
  info.remain_time = get_i32(b, base + REMAIN_TIME);
  info.account_type = b[base + ACCOUNT_TYPE];
  info.used_time = get_i32(b, base + USED_TIME);
  info.aux_flag = b[base + AUX_FLAG];
  info.version = text(base + VERSION, 10);
  info.aux_number = get_i32(b, base + AUX_NUMBER);
  info.protection_active = get_i32(b, base + PROTECTION_ACTIVE);
  info.aux_amount = get_f64(b, base + AUX_AMOUNT);
  info.amount = get_f64(b, base + AMOUNT);
  info.message = text(base + MESSAGE, 30);
  auto const data = b.subspan(base + DATA, DATA_SIZE);
  info.data.assign(data.begin(), data.end());
  return info;
}

LegacyResult<void> AddInfo::encode_into_with_variant(AddInfo const& info, std::span<std::uint8_t> b, CodePage cp,
                                                     Variant v) {
  if (b.size() < info_size(v)) return LegacyProtocolError::frame_too_short(info_size(v), b.size());
  std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(info_size(v)), std::uint8_t{0});
  std::size_t base = 0;
  auto text = [&](std::size_t at, std::size_t width, std::string_view s) {
    (void)shortstr::encode(s, width, cp, b.subspan(at, width + 1));
  };
  if (v == Variant::Extended) {
    put_i32(b, 0, info.ext_number_a.value_or(0));
    text(4, 30, info.ext_text_a.value_or(""));
    text(35, 30, info.ext_text_b.value_or(""));
    put_i32(b, 66, info.ext_number_b.value_or(0));
    base = EXTENSION_SIZE;
  }
  text(base + MAC, 17, info.mac);
  text(base + HOST, 30, info.host);
  text(base + USER, 30, info.user);
  text(base + PASSWORD, 30, info.password);
  text(base + EXTRA_PASSWORD, 30, info.extra_password);
  put_i32(b, base + STATUS, info.status);
  put_f64(b, base + START_TIME, info.start_time);
  put_i32(b, base + REMAIN_TIME, info.remain_time);
  b[base + ACCOUNT_TYPE] = info.account_type;
  put_i32(b, base + USED_TIME, info.used_time);
  b[base + AUX_FLAG] = info.aux_flag;
  text(base + VERSION, 10, info.version);
  put_i32(b, base + AUX_NUMBER, info.aux_number);
  put_i32(b, base + PROTECTION_ACTIVE, info.protection_active);
  put_f64(b, base + AUX_AMOUNT, info.aux_amount);
  put_f64(b, base + AMOUNT, info.amount);
  text(base + MESSAGE, 30, info.message);
  std::size_t const n = std::min(info.data.size(), DATA_SIZE);
  if (n > 0) std::memcpy(b.data() + base + DATA, info.data.data(), n);
  return {};
}

ClientData ClientData::new_with_variant(std::string_view key, CafeCommand command, Variant v) {
  ClientData d;
  d.key = std::string(key);
  d.command = command;
  d.variant = v;
  if (v == Variant::Extended) d.info.ext_number_a = EXTENDED_MARKER;
  return d;
}

LegacyResult<ClientData> ClientData::decode(std::span<std::uint8_t const> bytes, CodePage cp) {
  if (bytes.size() == STANDARD_FRAME_SIZE) return decode_with_variant(bytes, cp, Variant::Standard);
  if (bytes.size() == EXTENDED_FRAME_SIZE) return decode_with_variant(bytes, cp, Variant::Extended);
  return LegacyProtocolError::frame_too_short(EXTENDED_FRAME_SIZE, bytes.size());
}

LegacyResult<ClientData> ClientData::decode_with_variant(std::span<std::uint8_t const> bytes, CodePage cp, Variant v) {
  if (bytes.size() < frame_size(v)) return LegacyProtocolError::frame_too_short(frame_size(v), bytes.size());
  ClientData d;
  d.variant = v;
  d.key = *shortstr::decode(bytes.subspan(0, 11), 10, cp);
  auto command = CafeCommand::from_byte(bytes[11]);
  if (!command) return command.error();
  d.command = *command;
  auto info = AddInfo::decode_with_variant(bytes.subspan(12, info_size(v)), cp, v);
  if (!info) return info.error();
  d.info = std::move(*info);
  return d;
}

LegacyResult<std::vector<std::uint8_t>> ClientData::encode(CodePage cp) const {
  std::vector<std::uint8_t> out(frame_size(variant), 0);
  std::span<std::uint8_t> const b(out);
  if (auto r = shortstr::encode(key, 10, cp, b.subspan(0, 11)); !r) return r.error();
  out[11] = command.byte;
  if (auto r = AddInfo::encode_into_with_variant(info, b.subspan(12), cp, variant); !r) return r.error();
  return out;
}

}  // namespace veradazud_legacy_protocol::wire
