#include "veradazud_legacy_protocol/bridge.hpp"

#include <cmath>
#include <limits>

#include "veradazud_legacy_protocol/mapping.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_legacy_protocol::bridge {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace m = mapping;

std::int64_t amount_to_minor(double amount, std::uint8_t fraction_digits) {
  if (std::isnan(amount)) return 0;
  auto const scale = static_cast<double>(veradazud_types::money::minor_scale_i64(fraction_digits));
  double const v = std::round(amount * scale);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double LIMIT = 9223372036854775808.0;
  if (v >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (v < -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

double minor_to_amount(std::int64_t amount_minor, std::uint8_t fraction_digits) {
  return static_cast<double>(amount_minor) /
         static_cast<double>(veradazud_types::money::minor_scale_i64(fraction_digits));
}

Incoming to_new(wire::ClientData const& record, std::uint8_t fraction_digits) {
  auto const& in = record.info;
  switch (record.command.byte) {
    case m::LOGIN_REQUEST: return Command{cmd::LoginRequest{cs::LoginRequestData{in.user, in.password}}};
    case m::LOGOUT:
    case m::SESSION_ENDED: {
      cs::LogoutData out;
      out.paid_amount = amount_to_minor(in.amount, fraction_digits);
      out.net_amount = out.paid_amount;
      out.used_seconds = in.used_time < 0 ? 0u : static_cast<std::uint32_t>(in.used_time);
      out.just_logout = record.command.byte == m::LOGOUT;
      return Command{cmd::Logout{std::move(out)}};
    }
    case m::SCREENSHOT:
    case m::SCREENSHOT_REQUEST: return Command{cmd::GetScreenShot{true}};
    case m::STATUS: return Status{in.mac, in.host, in.used_time, in.remain_time};
    case m::MESSAGE: return Command{cmd::SendMessage{in.message}};
    case m::SHUTDOWN: return Command{cmd::SystemShutdown{cs::ShutdownData::Shutdown}};
    case m::REBOOT: return Command{cmd::SystemShutdown{cs::ShutdownData::Reboot}};
    case m::ADD_TIME: return Command{cmd::AddTime{in.remain_time / 60}};
    default: return Unsupported{record.command.byte};
  }
}

namespace {

wire::ClientData blank(std::string_view key, std::uint8_t byte) {
  return wire::ClientData::new_with_variant(key, CafeCommand{byte}, wire::Variant::Standard);
}

std::vector<std::uint8_t> utf8_bytes(std::string const& s, std::size_t limit) {
  return {s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), limit))};
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

wire::ClientData disk_protection(cs::DiskProtectionData const& d, std::string_view key) {
  bool const shadow = d.product == cs::DiskProtectionProduct::ShadowDefender;
  auto r = blank(key, shadow ? m::DISK_PROTECTION_SHADOW_DEFENDER : m::DISK_PROTECTION_DEEP_FREEZE);
  r.info.extra_password = d.password;
  r.info.protection_active = d.active ? 1 : 0;
  if (shadow) {
    r.info.data.assign(24, 0);
    std::size_t n = 0;
    for (char letter = 'C'; letter <= 'Z' && n < 24; ++letter) {
      if (!d.active) break;
      bool const listed = std::any_of(d.drives.begin(), d.drives.end(), [letter](std::string const& drive) {
        return !drive.empty() && ascii_upper(drive.front()) == letter;
      });
      if (listed) r.info.data[n++] = static_cast<std::uint8_t>(letter);
    }
  }
  return r;
}

}  // namespace

std::optional<wire::ClientData> to_legacy(Command const& command, std::string_view key, std::uint8_t fraction_digits) {
  if (auto const* login = command.get_if<cmd::Login>()) {
    auto r = blank(key, m::LOGIN);
    r.info.user = login->value->username;
    r.info.remain_time = static_cast<std::int32_t>(
        std::min<std::uint32_t>(login->value->total_seconds, std::numeric_limits<std::int32_t>::max()));
    r.info.account_type = 3;
    return r;
  }
  if (auto const* logout = command.get_if<cmd::Logout>()) {
    auto r = blank(key, m::LOGOUT);
    r.info.amount = minor_to_amount(logout->value.paid_amount, fraction_digits);
    r.info.used_time = static_cast<std::int32_t>(
        std::min<std::uint32_t>(logout->value.used_seconds, std::numeric_limits<std::int32_t>::max()));
    return r;
  }
  if (command.get_if<cmd::Pause>() != nullptr || command.get_if<cmd::Resume>() != nullptr) {
    auto r = blank(key, m::PAUSE);
    r.info.data = {static_cast<std::uint8_t>(command.get_if<cmd::Resume>() != nullptr ? 1 : 0)};
    return r;
  }
  if (auto const* add = command.get_if<cmd::AddTime>()) {
    auto r = blank(key, m::ADD_TIME);
    std::int64_t const secs = static_cast<std::int64_t>(add->value) * 60;
    r.info.remain_time = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        secs, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return r;
  }
  if (auto const* msg = command.get_if<cmd::SendMessage>()) {
    auto r = blank(key, m::MESSAGE);
    r.info.message = msg->value;
    r.info.data = utf8_bytes(msg->value, wire::DATA_SIZE);
    return r;
  }
  if (command.get_if<cmd::TerminateApps>() != nullptr) return blank(key, m::TERMINATE_APPS);
  if (auto const* sd = command.get_if<cmd::SystemShutdown>()) {
    switch (sd->value) {
      case cs::ShutdownData::Shutdown: return blank(key, m::SHUTDOWN);
      case cs::ShutdownData::Reboot: return blank(key, m::REBOOT);
      case cs::ShutdownData::Logout: return blank(key, m::LOG_OFF);
    }
  }
  if (command.get_if<cmd::GetScreenShot>() != nullptr) return blank(key, m::SCREENSHOT_REQUEST);
  if (command.get_if<cmd::CloseClient>() != nullptr) return blank(key, m::CLOSE_CLIENT);
  if (auto const* url = command.get_if<cmd::OpenUrl>()) {
    auto r = blank(key, m::OPEN_URL);
    r.info.data = utf8_bytes(url->value, url->value.size());
    return r;
  }
  if (auto const* dp = command.get_if<cmd::SetDiskProtection>()) return disk_protection(dp->value, key);
  return std::nullopt;
}

}  // namespace veradazud_legacy_protocol::bridge
