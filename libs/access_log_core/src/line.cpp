#include "veradazud_access_log_core/line.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "local_clock.hpp"
#include "veradazud_access_log_core/sanitize.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace veradazud_access_log_core::line {

namespace {

using sanitize::sanitize_field;

constexpr std::array<std::string_view, 5> KIND_TEXTS = {"DEVICE_UP", "DEVICE_DOWN", "SESSION_START", "SESSION_END",
                                                        "CONNECTION"};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Optional sign, then decimal digits; anything else, and overflow, is 0.
std::int64_t read_timestamp(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return 0;
  // Read the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || end != s.data() + s.size()) return 0;
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > MAX + 1) return 0;
    return magnitude == MAX + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude > MAX ? 0 : static_cast<std::int64_t>(magnitude);
}

// Optional "+", then decimal digits, at most 65535; anything else is 0.

}  // namespace

std::string_view line_text(EventKind kind) { return KIND_TEXTS[static_cast<std::size_t>(kind)]; }

std::optional<EventKind> kind_from_line_text(std::string_view text) {
  for (std::size_t i = 0; i < KIND_TEXTS.size(); ++i)
    if (KIND_TEXTS[i] == text) return static_cast<EventKind>(i);
  return std::nullopt;
}

std::string Entry::to_line() const {
  auto const local = detail::to_local(timestamp);
  std::string const fields[FIELD_COUNT] = {
      std::to_string(timestamp),
      local ? detail::format_local_date_time(*local) : std::string(),
      std::string(line_text(kind)),
      sanitize_field(local_ip),
      sanitize_field(mac),
      sanitize_field(hostname),
      sanitize_field(member_id),
      sanitize_field(member_name),
      sanitize_field(session_id),
      sanitize_field(remote_ip),
      std::to_string(remote_port),
      std::to_string(local_port),
      sanitize_field(protocol),
      sanitize_field(public_ip),
      sanitize_field(domain),
      sanitize_field(process),
  };
  std::size_t total = FIELD_COUNT;
  for (auto const& f : fields) total += f.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (i != 0) out.push_back('\t');
    out += fields[i];
  }
  return out;
}

std::string Entry::day() const {
  if (auto const local = detail::to_local(timestamp)) return detail::format_date(local->date);
  return store::today_key();
}

std::uint16_t read_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return 0;
  std::uint32_t value = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

std::optional<Record> parse_line(std::string_view text, std::uint64_t line_index) {
  std::array<std::string_view, FIELD_COUNT> f{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    auto const tab = text.find('\t', start);
    if (count < FIELD_COUNT) f[count] = text.substr(start, tab == std::string_view::npos ? tab : tab - start);
    ++count;
    if (tab == std::string_view::npos || count >= FIELD_COUNT) break;
    start = tab + 1;
  }
  if (count < MIN_FIELD_COUNT) return std::nullopt;
  auto const kind = kind_from_line_text(f[2]);
  if (!kind) return std::nullopt;
  Record r;
  r.timestamp = read_timestamp(f[0]);
  r.kind = *kind;
  r.local_ip = f[3];
  r.mac = f[4];
  r.hostname = f[5];
  r.member_id = f[6];
  r.member_name = f[7];
  r.session_id = f[8];
  r.remote_ip = f[9];
  r.remote_port = read_port(f[10]);
  r.local_port = read_port(f[11]);
  r.protocol = f[12];
  r.public_ip = f[13];
  if (count > 14) r.domain = f[14];
  if (count > 15) r.process = f[15];
  r.line = line_index;
  r.raw = text;
  return r;
}

}  // namespace veradazud_access_log_core::line
