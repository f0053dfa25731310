// Completing and queueing access-log entries, the switches, and the read
// operations on the access-log folder.

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <string>

#include "entry_queue.hpp"
#include "state.hpp"
#include "veradazud_access_log_core/sanitize.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::access_log {

namespace {

namespace core_store = veradazud_access_log_core::store;
using veradazud_access_log_core::sanitize::bound_field;
using veradazud_access_log_core::sanitize::normalize_domain;
using veradazud_access_log_core::sanitize::trim_white_space;

// The text parsed as an IPv4 or IPv6 address (no zone suffix); none otherwise.
std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto const addr = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return addr;
}

bool is_unspecified_or_loopback(boost::asio::ip::address const& a) { return a.is_unspecified() || a.is_loopback(); }

std::string server_lan_ip_once() {
  static std::string const ip = resolve_server_lan_ip();
  return ip;
}

AccessLogDayInfo to_ui(core_store::DayInfo const& d) {
  AccessLogDayInfo out;
  out.date = d.date;
  out.exists = d.exists;
  out.file_name = d.file_name;
  out.file_path = d.file_path;
  out.size_bytes = d.size_bytes;
  out.disk_bytes = d.disk_bytes;
  out.compressed = d.compressed;
  out.line_count = d.line_count;
  out.current_hash = d.current_hash;
  out.sealed_hash = d.sealed_hash;
  out.previous_hash = d.previous_hash;
  out.sealed_at = d.sealed_at;
  out.verified = d.verified;
  out.tampered = d.tampered;
  return out;
}

// A day key that came from outside names files only when it is a plain date.
bool is_plain_date(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (key[i] < '0' || key[i] > '9') return false;
  int const y = std::stoi(std::string(key.substr(0, 4)));
  int const m = std::stoi(std::string(key.substr(5, 2)));
  int const d = std::stoi(std::string(key.substr(8, 2)));
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  bool const leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= (m == 2 && leap ? 29 : DAYS[m - 1]);
}

}  // namespace

namespace detail {

State& state() {
  // Never destroyed: the queue and the done signal belong to the runtime that
  // made them, which may already be gone when static objects are destroyed.
  static State* const s = new State;
  return *s;
}

Entry complete_entry(Entry entry, std::string_view public_ip, std::string (*server_lan_ip)()) {
  if (entry.timestamp < 1) entry.timestamp = veradazud_types::time::now_secs();
  if (entry.public_ip.empty()) entry.public_ip = public_ip;

  std::string local(trim_white_space(entry.local_ip));
  auto const parsed = parse_ip(local);
  if (local.empty() || (parsed && is_unspecified_or_loopback(*parsed))) {
    if (std::string lan = server_lan_ip(); !lan.empty()) local = std::move(lan);
  }
  entry.local_ip = std::move(local);

  entry.hostname = bound_field(entry.hostname);
  entry.member_name = bound_field(entry.member_name);
  entry.session_id = bound_field(entry.session_id);
  entry.member_id = bound_field(entry.member_id);
  entry.protocol = bound_field(entry.protocol);
  entry.process = bound_field(entry.process);

  auto const remote = parse_ip(trim_white_space(entry.remote_ip));
  entry.remote_ip = remote ? remote->to_string() : std::string();
  return entry;
}

void record_batch(BatchHeader const& header, std::function<ConnectionItem(std::size_t)> const& item_at,
                  StationTexts const& texts, bool log_domains, bool log_processes, bool warn_oversize) {
  if (!is_enabled()) return;
  if (warn_oversize && header.entry_count > MAX_BATCH_ENTRIES) {
    std::string line = "\u26A0\uFE0F access log: batch from mac=";
    line.append(header.mac_address)
        .append(" carried ")
        .append(std::to_string(header.entry_count))
        .append(" entries, keeping ")
        .append(std::to_string(MAX_BATCH_ENTRIES))
        .push_back('\n');
    std::fputs(line.c_str(), stderr);
  }
  std::size_t const count = std::min(header.entry_count, MAX_BATCH_ENTRIES);
  for (std::size_t i = 0; i < count; ++i) {
    ConnectionItem const item = item_at(i);
    Entry e;
    e.kind = EventKind::Connection;
    e.timestamp = item.observed_at > 0 ? item.observed_at : header.generated_at;
    e.local_ip = header.local_ip;
    e.mac = header.mac_address;
    e.session_id = header.session_id;
    e.hostname = texts.hostname;
    e.member_id = texts.member_id;
    e.member_name = texts.member_name;
    e.public_ip = texts.public_ip;
    e.remote_ip = item.remote_ip;
    e.remote_port = item.remote_port;
    e.local_port = item.local_port;
    e.protocol = item.protocol;
    if (log_domains) e.domain = normalize_domain(item.domain);
    if (log_processes) e.process = trim_white_space(item.process);
    record(std::move(e));
  }
}

}  // namespace detail

void set_log_dir_source(std::function<fs::path()> source) {
  auto& s = detail::state();
  std::lock_guard const lock(s.dir_source_lock);
  s.dir_source = std::move(source);
}

fs::path log_dir() {
  std::function<fs::path()> source;
  {
    auto& s = detail::state();
    std::lock_guard const lock(s.dir_source_lock);
    source = s.dir_source;
  }
  return source ? source() : fs::path();
}

void set_config(bool enabled, bool log_domains, bool log_processes, std::string_view public_ip) {
  auto& s = detail::state();
  s.enabled.store(enabled, std::memory_order_relaxed);
  s.log_domains.store(log_domains, std::memory_order_relaxed);
  s.log_processes.store(log_processes, std::memory_order_relaxed);
  std::unique_lock const lock(s.public_ip_lock);
  s.public_ip = trim_white_space(public_ip);
}

bool is_enabled() { return detail::state().enabled.load(std::memory_order_relaxed); }
bool domains_enabled() { return detail::state().log_domains.load(std::memory_order_relaxed); }
bool processes_enabled() { return detail::state().log_processes.load(std::memory_order_relaxed); }

void record(Entry entry) {
  if (!is_enabled()) return;
  auto& s = detail::state();
  std::string public_ip;
  if (entry.public_ip.empty()) {
    std::shared_lock const lock(s.public_ip_lock);
    public_ip = s.public_ip;
  }
  Entry completed = detail::complete_entry(std::move(entry), public_ip, &server_lan_ip_once);
  std::shared_lock const lock(s.sender_lock);
  if (s.sender) (void)s.sender->push(std::move(completed));
}

void record_lifecycle(EventKind kind, std::string_view local_ip, std::string_view mac, std::string_view hostname,
                      std::optional<std::string_view> member_id, std::optional<std::string_view> member_name,
                      std::optional<std::string_view> session_id) {
  if (!is_enabled()) return;
  Entry e;
  e.timestamp = veradazud_types::time::now_secs();
  e.kind = kind;
  e.local_ip = local_ip;
  e.mac = mac;
  e.hostname = hostname;
  e.member_id = member_id.value_or("");
  e.member_name = member_name.value_or("");
  e.session_id = session_id.value_or("");
  record(std::move(e));
}

void seal_pending_and_prune(std::uint32_t retention_days) {
  core_store::seal_pending_and_prune(log_dir(), retention_days, nullptr);
}

std::vector<std::string> available_days(std::size_t limit) { return core_store::available_days(log_dir(), limit); }

AccessLogDayInfo day_info(std::string_view day) {
  if (!is_plain_date(day)) {
    AccessLogDayInfo out;
    out.date = day;
    return out;
  }
  return to_ui(core_store::day_info(log_dir(), day));
}

core_store::IoResult<void> export_day(std::string_view day, fs::path const& destination) {
  if (!is_plain_date(day))
    return {veradazud_types::in_error,
            core_store::IoError{std::make_error_code(std::errc::no_such_file_or_directory), core_store::DAY_MISSING}};
  return core_store::export_day(log_dir(), day, destination);
}

}  // namespace veradazud_server::models::access_log
