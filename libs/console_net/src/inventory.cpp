#include "veradazud_console_net/inventory.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/udp_wait.hpp"
#include "veradazud_console_net/xbox.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_console_net::inventory {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::udp;
using text::ascii_lower;
using text::trim;

namespace {

constexpr char LOG_TOPIC[] = "veradazud_console_net::inventory";

struct VendorRow {
  char const* vendor;
  std::vector<char const*> prefixes;
};

std::vector<VendorRow> const& vendor_table() {
  static std::vector<VendorRow> const TABLE{
      {"Sony", {"FC0FE6", "F8461C", "709E29", "00041F", "0019C5", "BC60A7", "78C881", "A8E3EE", "00D9D1", "2CCC44"}},
      {"Microsoft", {"7CED8D", "C83F26", "60455E", "0017FA", "F0D2F1", "3873EA", "50EC50"}},
      {"Nintendo", {"0009BF", "E84ECE", "98B6E9", "58BDA3", "8CCDE8", "B87826", "606BFF"}},
      {"Samsung", {"F47B5E", "8CC8CD", "1CAB01", "78BDBC", "5001BB", "C0BDD1", "E8508B", "54880E"}},
      {"LG", {"00E091", "10683F", "C4366C", "A816B2", "88C9D0", "CC2D8C"}},
      {"Apple", {"A45E60", "F0189E", "3C0754", "D0817A", "BCD074", "80E650"}},
      {"Google", {"F4F5D8", "6C5697", "1CF29A", "D8617C", "54600C", "3C286D"}},
      {"Espressif (smart plugs)", {"483FDA", "C45BBE", "E8DB84", "8CAAB5", "A848FA", "34945C", "E09806"}},
      {"TP-Link", {"50C7BF", "A42BB0", "003192", "9C5322", "1027F5", "B0BE76"}},
      {"Raspberry Pi", {"B827EB", "DCA632", "E45F01", "2CCF67"}},
      {"Ubiquiti", {"F0272D", "44D9E7", "68D79A", "245EBE"}},
      {"Xiaomi", {"8C7712", "64B473"}},
      {"Amazon", {"FCA183", "68543D", "44650D", "F0272E"}},
  };
  return TABLE;
}

std::uint32_t mask_of(std::uint8_t prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

bool in_target(address_v4 a, net::BroadcastTarget const& t) {
  auto const m = mask_of(t.prefix_len);
  return (a.to_uint() & m) == (t.address.to_uint() & m);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

InventoryDevice& entry(DeviceMap& map, address_v4 a) {
  auto it = map.find(a);
  if (it == map.end()) it = map.emplace(a, InventoryDevice::blank(a)).first;
  return it->second;
}

std::optional<address_v4> parse_v4(std::string_view text) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

asio::awaitable<std::optional<std::string>> read_table_on(asio::any_io_executor pool) {
  auto job = []() -> asio::awaitable<std::optional<std::string>> { co_return read_address_table_blocking(); };
  auto task = job();
  co_return co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
}

asio::awaitable<void> ssdp_here(DeviceMap& map, std::string search_target, Endpoints ep) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = udp_wait::bind_socket(ex, false);
  if (!socket) co_return;
  auto const request = ssdp_request(search_target);
  boost::system::error_code ec;
  co_await socket->async_send_to(asio::buffer(request), udp::endpoint(ep.ssdp_group, ep.ssdp_port),
                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  char const* label = search_target.find("dial") != std::string::npos ? "dial" : "upnp";
  auto const deadline = udp_wait::Clock::now() + ep.ssdp_listen;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    auto got = co_await udp_wait::receive_until(*socket, buffer, deadline);
    if (!got) break;
    if (!got->from.address().is_v4()) continue;
    auto const reply = text::lossy_utf8(std::span<std::uint8_t const>(buffer.data(), got->size));
    auto [server, wake] = parse_ssdp_reply(reply);
    auto& d = entry(map, got->from.address().to_v4());
    d.saw(label);
    if (!d.server) d.server = std::move(server);
    if (!d.wake_mac) d.wake_mac = std::move(wake);
  }
}

asio::awaitable<void> arp_here(net::BroadcastTarget target, DeviceMap& map, asio::any_io_executor blocking,
                               Endpoints ep) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = udp_wait::bind_socket(ex, false);
  if (!socket) co_return;
  static constexpr std::array<std::uint8_t, 1> ZERO{0};
  for (auto const& a : probe_addresses(target)) {
    boost::system::error_code ec;
    socket->send_to(asio::buffer(ZERO), udp::endpoint(a, ep.probe_port), 0, ec);
  }
  asio::steady_timer settle(ex, ep.arp_settle);
  boost::system::error_code ignored;
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  auto table = co_await read_table_on(blocking);
  if (!table) co_return;
  if (merge_address_table(*table, target, map) == 0)
    veradazud_types::log::debug(LOG_TOPIC, "address table produced no usable rows");
}

asio::awaitable<std::vector<InventoryDevice>> discover_here(std::vector<net::BroadcastTarget> targets,
                                                            asio::any_io_executor blocking, std::int64_t discovered_at,
                                                            Endpoints ep) {
  DeviceMap map;
  for (auto const& t : targets) {
    auto ps = co_await discovery::sweep(t.broadcast, discovered_at, ep.ps4_port, ep.ps5_port);
    if (ps) {
      for (auto& c : *ps) {
        auto const a = parse_v4(c.ip_address);
        if (!a) continue;
        auto& d = entry(map, *a);
        d.saw("playstation");
        d.display_name = c.host_name;
        d.host_id = c.host_id;
        d.running_app = c.running_app_name;
        d.power_state = std::string(veradazud_types::types::general::power_state_text(c.power_state));
        d.system_version = c.system_version;
      }
    }
    auto xb = co_await xbox::sweep(t.broadcast, ep.xbox_port);
    if (xb) {
      for (auto& c : *xb) {
        auto const a = parse_v4(c.ip_address);
        if (!a) continue;
        auto& d = entry(map, *a);
        d.saw("xbox");
        d.display_name = c.name;
        d.host_id = c.live_id;
        d.power_state = "Online";
      }
    }
    co_await ssdp_here(map, SSDP_ALL, ep);
    co_await ssdp_here(map, SSDP_DIAL, ep);
    co_await arp_here(t, map, blocking, ep);
  }
  std::vector<InventoryDevice> out;
  out.reserve(map.size());
  for (auto& [a, d] : map) out.push_back(std::move(d));
  co_return out;
}

struct FingerprintRun {
  std::vector<std::pair<std::size_t, tv::TvFingerprint>> results;
  std::size_t running = 0;
  asio::steady_timer wake;
};

asio::awaitable<void> fingerprint_one(std::shared_ptr<FingerprintRun> run, std::size_t index, address_v4 a) {
  auto fp = co_await tv::fingerprint(asio::ip::address(a));
  run->results.emplace_back(index, std::move(fp));
  --run->running;
  run->wake.cancel();
}

// Until fewer than `n` surveys run (none when n is 1).
asio::awaitable<void> wait_below(std::shared_ptr<FingerprintRun> run, std::size_t n) {
  while (run->running > 0 && run->running >= n) {
    boost::system::error_code ec;
    run->wake.expires_at(asio::steady_timer::time_point::max());
    co_await run->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> fingerprint_here(std::vector<InventoryDevice>& devices) {
  auto ex = co_await asio::this_coro::executor;
  auto run = std::make_shared<FingerprintRun>(
      FingerprintRun{{}, 0, asio::steady_timer(ex, asio::steady_timer::time_point::max())});
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].host_id) continue;
    auto const a = parse_v4(devices[i].ip_address);
    if (!a) continue;
    auto wait = wait_below(run, FINGERPRINTS_AT_ONCE);
    co_await std::move(wait);
    ++run->running;
    asio::co_spawn(ex, fingerprint_one(run, i, *a), asio::detached);
  }
  auto wait_all = wait_below(run, 1);
  co_await std::move(wait_all);
  for (auto& [index, fp] : run->results)
    if (!fp.ports.empty()) devices[index].fingerprint = std::move(fp);
  for (auto& d : devices) d.device_class = classify(d);
}

}  // namespace

InventoryDevice InventoryDevice::blank(address_v4 address) {
  InventoryDevice d;
  d.ip_address = address.to_string();
  return d;
}

void InventoryDevice::saw(std::string_view label) {
  if (std::find(found_via.begin(), found_via.end(), label) == found_via.end()) found_via.emplace_back(label);
}

std::optional<std::string> vendor_for(std::string_view mac) {
  std::string key;
  for (char c : mac)
    if (c != ':') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key.size() < 6) return std::nullopt;
  key.resize(6);
  for (auto const& row : vendor_table())
    for (auto const* p : row.prefixes)
      if (key == p) return std::string(row.vendor);
  return std::nullopt;
}

std::string normalise_mac(std::string_view text) {
  std::string out;
  std::string piece;
  auto flush = [&](bool sep) {
    auto p = ascii_lower(piece);
    while (p.size() < 2) p.insert(p.begin(), '0');
    out += p;
    if (sep) out += ':';
    piece.clear();
  };
  for (char c : text) {
    if (c == ':' || c == '-')
      flush(true);
    else
      piece += c;
  }
  flush(false);
  return out;
}

bool is_randomised_mac(std::string_view mac) {
  auto first = mac.substr(0, mac.find(':'));
  if (first.starts_with('+')) first.remove_prefix(1);
  unsigned value = 0;
  auto const [end, ec] = std::from_chars(first.data(), first.data() + first.size(), value, 16);
  if (ec != std::errc{} || end != first.data() + first.size() || first.empty() || value > 0xFF) return false;
  return (value & 0x02) != 0;
}

std::optional<std::pair<address_v4, std::string>> parse_address_line(std::string_view line) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < line.size();) {
    auto const b = line.find_first_not_of(" \t\r\n", i);
    if (b == std::string_view::npos) break;
    auto const e = line.find_first_of(" \t\r\n", b);
    tokens.push_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    i = e == std::string_view::npos ? line.size() : e;
  }
  auto strip = [](std::string_view t, char open, char close) {
    while (!t.empty() && (t.front() == open || t.front() == close)) t.remove_prefix(1);
    while (!t.empty() && (t.back() == open || t.back() == close)) t.remove_suffix(1);
    return t;
  };
  std::optional<std::string> mac;
  for (auto t : tokens) {
    auto const m = strip(t, '[', ']');
    if (m.empty()) continue;
    if (!std::all_of(m.begin(), m.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '-'; }))
      continue;
    auto const colons = std::count(m.begin(), m.end(), ':');
    auto const dashes = std::count(m.begin(), m.end(), '-');
    if (std::max(colons, dashes) != 5) continue;
    mac = normalise_mac(m);
    break;
  }
  if (!mac || mac->starts_with("ff:ff")) return std::nullopt;
  for (auto t : tokens)
    if (auto a = parse_v4(strip(t, '(', ')'))) return std::pair{*a, *mac};
  return std::nullopt;
}

std::optional<std::string> read_address_table_blocking() {
  {
    std::ifstream f("/proc/net/arp");
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
    }
  }
  FILE* p = ::popen("arp -an 2>/dev/null", "r");
  if (p == nullptr) {
    veradazud_types::log::debug(LOG_TOPIC,
                                "no address table command available; guest devices will not be identified",
                                {{"error", "popen failed"}});
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int const status = ::pclose(p);
  if (status != 0) {
    veradazud_types::log::debug(LOG_TOPIC, "address table command failed; guest devices will not be identified",
                                {{"status", status}});
    return std::nullopt;
  }
  return text::lossy_utf8(std::span(reinterpret_cast<std::uint8_t const*>(out.data()), out.size()));
}

DeviceClass classify(InventoryDevice const& d) {
  auto const has = [&](std::string_view l) {
    return std::find(d.found_via.begin(), d.found_via.end(), l) != d.found_via.end();
  };
  if (has("playstation")) return DeviceClass::PlayStation;
  if (has("xbox")) return DeviceClass::Xbox;
  if (d.fingerprint && !d.fingerprint->drivers.empty()) return DeviceClass::Television;
  if (d.server) {
    auto const s = ascii_lower(*d.server);
    if (s.find("miniupnpd") != std::string::npos || s.find("gateway") != std::string::npos ||
        s.find("router") != std::string::npos)
      return DeviceClass::NetworkGear;
  }
  if (!d.mac_address) return DeviceClass::Unidentified;
  return is_randomised_mac(*d.mac_address) ? DeviceClass::GuestDevice : DeviceClass::Unidentified;
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_ssdp_reply(std::string_view text) {
  std::optional<std::string> server;
  std::optional<std::string> wake;
  bool wake_seen = false;
  while (!text.empty()) {
    auto const e = text.find('\n');
    auto line = text.substr(0, e);
    text = e == std::string_view::npos ? std::string_view{} : text.substr(e + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!server && starts_with_ci(line, "server:")) server = std::string(trim(line.substr(line.find(':') + 1)));
    if (!wake_seen && starts_with_ci(line, "WAKEUP:")) {
      wake_seen = true;
      if (auto const at = line.find("MAC="); at != std::string_view::npos) {
        auto value = line.substr(at + 4);
        value = value.substr(0, value.find(';'));
        wake = normalise_mac(trim(value));
      }
    }
  }
  return {server, wake};
}

std::string ssdp_request(std::string_view search_target) {
  std::string out = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ";
  out += search_target;
  out += "\r\n\r\n";
  return out;
}

std::vector<address_v4> probe_addresses(net::BroadcastTarget const& t) {
  auto const host_bits = 32u - t.prefix_len;
  auto const network = t.address.to_uint() & mask_of(t.prefix_len);
  std::uint64_t const span = (std::uint64_t{1} << host_bits) - 1;
  auto const last = std::min<std::uint64_t>(span, MAX_PROBES_PER_TARGET);
  std::vector<address_v4> out;
  for (std::uint64_t k = 1; k <= last; ++k) {
    auto const a = address_v4(static_cast<std::uint32_t>(network + k));
    if (a != t.address) out.push_back(a);
  }
  return out;
}

std::size_t merge_address_table(std::string_view table, net::BroadcastTarget const& t, DeviceMap& map) {
  std::size_t used = 0;
  while (!table.empty()) {
    auto const e = table.find('\n');
    auto const line = table.substr(0, e);
    table = e == std::string_view::npos ? std::string_view{} : table.substr(e + 1);
    auto row = parse_address_line(line);
    if (!row) continue;
    auto const [a, mac] = *row;
    if (a == address_v4::broadcast() || a.is_multicast() || !in_target(a, t)) continue;
    auto& d = entry(map, a);
    d.saw("arp");
    d.vendor = vendor_for(mac);
    d.mac_address = mac;
    ++used;
  }
  return used;
}

asio::awaitable<void> ssdp_search(DeviceMap& map, std::string search_target, Endpoints const& ep) {
  auto ex = co_await asio::this_coro::executor;
  auto task = ssdp_here(map, std::move(search_target), ep);
  co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<void> arp_sweep(net::BroadcastTarget target, DeviceMap& map, asio::any_io_executor blocking,
                                Endpoints const& ep) {
  auto ex = co_await asio::this_coro::executor;
  auto task = arp_here(target, map, blocking, ep);
  co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<std::vector<InventoryDevice>> discover_targets(std::vector<net::BroadcastTarget> targets,
                                                               asio::any_io_executor blocking,
                                                               std::int64_t discovered_at, Endpoints ep) {
  auto ex = co_await asio::this_coro::executor;
  auto task = discover_here(std::move(targets), blocking, discovered_at, ep);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<std::vector<InventoryDevice>> discover(asio::any_io_executor blocking, std::int64_t discovered_at) {
  auto task = discover_targets(net::broadcast_targets(), blocking, discovered_at);
  co_return co_await std::move(task);
}

asio::awaitable<void> fingerprint_all(std::vector<InventoryDevice>& devices) {
  auto ex = co_await asio::this_coro::executor;
  auto task = fingerprint_here(devices);
  co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

}  // namespace veradazud_console_net::inventory
