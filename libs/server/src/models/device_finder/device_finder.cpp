#include "veradazud_server/models/device_finder.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "veradazud_console_net/net.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::device_finder {

namespace inv = veradazud_console_net::inventory;
namespace tv = veradazud_console_net::tv;
namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;
using veradazud_types::text::ascii_lower;
using veradazud_types::text::trim;

namespace {

constexpr char const* KIND_NAMES[] = {"PlayStation", "Xbox",       "Television", "Computer",
                                      "NetworkGear", "GuestDevice", "ThisServer", "Unidentified"};
constexpr char const* RECOGNITION_NAMES[] = {"Recognized", "Connectable", "Unidentified"};
constexpr char const* PHASE_NAMES[] = {"Consoles", "Displays", "Computers", "Done"};

bool pairable(tv::TvDriver d) {
  return d == tv::TvDriver::SamsungTizen || d == tv::TvDriver::SamsungLegacy || d == tv::TvDriver::LgWebOs ||
         d == tv::TvDriver::AndroidTv;
}

std::optional<std::string> trimmed_lower(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  return ascii_lower(trim(*s));
}

template <class T>
nlohmann::ordered_json or_null(std::optional<T> const& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

int recognition_rank(DeviceRecognition r) {
  switch (r) {
    case DeviceRecognition::Connectable: return 0;
    case DeviceRecognition::Unidentified: return 1;
    case DeviceRecognition::Recognized: return 2;
  }
  return 2;
}

int kind_rank(NetworkDeviceKind k) {
  switch (k) {
    case NetworkDeviceKind::PlayStation: return 0;
    case NetworkDeviceKind::Xbox: return 1;
    case NetworkDeviceKind::Television: return 2;
    case NetworkDeviceKind::Computer: return 3;
    case NetworkDeviceKind::NetworkGear: return 4;
    case NetworkDeviceKind::ThisServer: return 5;
    case NetworkDeviceKind::Unidentified: return 6;
    case NetworkDeviceKind::GuestDevice: return 7;
  }
  return 6;
}

std::set<std::string> own_lan_ips() {
  std::set<std::string> out;
  for (auto const& t : veradazud_console_net::net::broadcast_targets()) out.insert(t.address.to_string());
  return out;
}

template <class T>
Result<std::optional<T>> optional_field(nlohmann::json const& j, char const* key) {
  auto const it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->get<T>());
  } catch (nlohmann::json::exception const&) {
    return {in_error, std::string("invalid type for ") + key};
  }
}

}  // namespace

char const* kind_name(NetworkDeviceKind k) { return KIND_NAMES[static_cast<int>(k)]; }
char const* recognition_name(DeviceRecognition r) { return RECOGNITION_NAMES[static_cast<int>(r)]; }
char const* phase_name(ScanPhase p) { return PHASE_NAMES[static_cast<int>(p)]; }

std::optional<NetworkDeviceKind> kind_from_name(std::string_view s) {
  for (int i = 0; i < 8; ++i)
    if (s == KIND_NAMES[i]) return static_cast<NetworkDeviceKind>(i);
  return std::nullopt;
}

std::optional<DeviceRecognition> recognition_from_name(std::string_view s) {
  for (int i = 0; i < 3; ++i)
    if (s == RECOGNITION_NAMES[i]) return static_cast<DeviceRecognition>(i);
  return std::nullopt;
}

nlohmann::ordered_json device_json(DiscoveredNetworkDevice const& d) {
  nlohmann::ordered_json j;
  j["ip_address"] = d.ip_address;
  j["mac_address"] = or_null(d.mac_address);
  j["vendor"] = or_null(d.vendor);
  j["kind"] = kind_name(d.kind);
  j["recognition"] = recognition_name(d.recognition);
  j["display_name"] = d.display_name;
  j["console_id"] = or_null(d.console_id);
  j["host_id"] = or_null(d.host_id);
  j["running_app"] = or_null(d.running_app);
  j["power_state"] = or_null(d.power_state);
  j["model"] = or_null(d.model);
  j["product"] = or_null(d.product);
  j["system_version"] = or_null(d.system_version);
  j["open_ports"] = d.open_ports;
  j["wake_mac"] = or_null(d.wake_mac);
  j["found_via"] = d.found_via;
  j["drivers"] = d.drivers;
  j["pairing_supported"] = d.pairing_supported;
  return j;
}

Result<DiscoveredNetworkDevice> device_from_json(nlohmann::json const& j) {
  if (!j.is_object()) return {in_error, "device must be an object"};
  DiscoveredNetworkDevice d;
  auto const text_of = [&](char const* key) -> Result<std::string> {
    auto const it = j.find(key);
    if (it == j.end() || !it->is_string()) return {in_error, std::string("missing field `") + key + "`"};
    return Result<std::string>(boost::system::in_place_value, it->get<std::string>());
  };
  auto ip = text_of("ip_address");
  if (!ip) return {in_error, ip.error()};
  d.ip_address = *ip;
  auto kind = text_of("kind");
  if (!kind) return {in_error, kind.error()};
  auto const k = kind_from_name(*kind);
  if (!k) return {in_error, "unknown variant `" + *kind + "` for kind"};
  d.kind = *k;
  auto rec = text_of("recognition");
  if (!rec) return {in_error, rec.error()};
  auto const r = recognition_from_name(*rec);
  if (!r) return {in_error, "unknown variant `" + *rec + "` for recognition"};
  d.recognition = *r;
  auto name = text_of("display_name");
  if (!name) return {in_error, name.error()};
  d.display_name = *name;
  auto console_id = optional_field<std::uint32_t>(j, "console_id");
  if (!console_id) return {in_error, console_id.error()};
  d.console_id = *console_id;
  for (auto [key, field] : {std::pair{"mac_address", &d.mac_address}, std::pair{"vendor", &d.vendor},
                            std::pair{"host_id", &d.host_id}, std::pair{"running_app", &d.running_app},
                            std::pair{"power_state", &d.power_state}, std::pair{"model", &d.model},
                            std::pair{"product", &d.product}, std::pair{"system_version", &d.system_version},
                            std::pair{"wake_mac", &d.wake_mac}}) {
    auto v = optional_field<std::string>(j, key);
    if (!v) return {in_error, v.error()};
    *field = *v;
  }
  auto ports = optional_field<std::vector<std::uint16_t>>(j, "open_ports");
  auto via = optional_field<std::vector<std::string>>(j, "found_via");
  auto drivers = optional_field<std::vector<std::string>>(j, "drivers");
  auto pairing = optional_field<bool>(j, "pairing_supported");
  if (!ports || !via || !drivers || !pairing) return {in_error, "invalid device"};
  d.open_ports = ports->value_or(std::vector<std::uint16_t>{});
  d.found_via = via->value_or(std::vector<std::string>{});
  d.drivers = drivers->value_or(std::vector<std::string>{});
  d.pairing_supported = pairing->value_or(false);
  return d;
}

Result<void> vz_json_decode(nlohmann::json const& in, DiscoveredNetworkDevice& out) {
  auto d = device_from_json(in);
  if (!d) return {in_error, d.error()};
  out = std::move(*d);
  return {};
}

Result<KnownDevices> load_known_with(veradazud_db::DbConn& db, std::set<std::string> own_ips) {
  namespace clients = veradazud_db::clients::queries;
  namespace power = veradazud_db::consoles::power_queries;
  namespace consoles = veradazud_db::consoles::queries;
  KnownDevices k;
  {
    auto conn = db.get_conn();
    if (auto rows = clients::get_clients(*conn)) {
      k.station_count = static_cast<std::uint32_t>(rows->size());
      for (auto const& r : *rows) {
        auto const mac = ascii_lower(trim(r.mac));
        if (!mac.empty()) k.station_macs.insert(mac);
      }
    }
    auto links = power::get_power_links(*conn);
    if (!links) return {in_error, links.error()};
    for (auto const& l : *links) {
      if (!l.paired) continue;
      if (l.role == gen::ConsolePowerRole::Display) {
        if (!l.ip_address) continue;
        auto const ip = std::string(trim(*l.ip_address));
        k.paired_display_ips.insert(ip);
        k.power_link_keys.emplace_back(ascii_lower(ip), l.console_id);
      } else {
        auto const host = std::string(trim(l.host_id));
        k.paired_console_hosts.insert(host);
        k.power_link_keys.emplace_back(ascii_lower(host), l.console_id);
        ++k.paired_console_count;
      }
    }
    if (auto all = consoles::get_consoles(*conn))
      for (auto const& [key, c] : *all) k.console_names.emplace_back(c.id, c.name);
  }
  k.own_ips = std::move(own_ips);
  return k;
}

Result<KnownDevices> load_known(veradazud_db::DbConn& db) { return load_known_with(db, own_lan_ips()); }

DiscoveredNetworkDevice describe(KnownDevices const& known, inv::InventoryDevice const& d) {
  DiscoveredNetworkDevice out;
  out.ip_address = d.ip_address;
  out.mac_address = d.mac_address;
  out.vendor = d.vendor;
  auto const mac = trimmed_lower(d.mac_address);
  if (known.own_ips.count(d.ip_address)) {
    out.kind = NetworkDeviceKind::ThisServer;
  } else if (mac && known.station_macs.count(*mac)) {
    out.kind = NetworkDeviceKind::Computer;
  } else {
    switch (d.device_class) {
      case inv::DeviceClass::PlayStation: out.kind = NetworkDeviceKind::PlayStation; break;
      case inv::DeviceClass::Xbox: out.kind = NetworkDeviceKind::Xbox; break;
      case inv::DeviceClass::Television: out.kind = NetworkDeviceKind::Television; break;
      case inv::DeviceClass::NetworkGear: out.kind = NetworkDeviceKind::NetworkGear; break;
      case inv::DeviceClass::GuestDevice: out.kind = NetworkDeviceKind::GuestDevice; break;
      case inv::DeviceClass::Unidentified: out.kind = NetworkDeviceKind::Unidentified; break;
    }
  }
  std::optional<std::string> const host = d.host_id ? std::optional<std::string>(trim(*d.host_id)) : std::nullopt;
  auto const ip = std::string(trim(d.ip_address));
  switch (out.kind) {
    case NetworkDeviceKind::PlayStation:
    case NetworkDeviceKind::Xbox:
      out.pairing_supported = out.kind == NetworkDeviceKind::PlayStation && d.host_id.has_value();
      out.recognition = host && known.paired_console_hosts.count(*host) ? DeviceRecognition::Recognized
                                                                         : DeviceRecognition::Connectable;
      break;
    case NetworkDeviceKind::Television: {
      auto const& drivers = d.fingerprint ? d.fingerprint->drivers : std::vector<tv::TvDriver>{};
      out.pairing_supported = std::any_of(drivers.begin(), drivers.end(), pairable);
      if (known.paired_display_ips.count(ip))
        out.recognition = DeviceRecognition::Recognized;
      else
        out.recognition = out.pairing_supported ? DeviceRecognition::Connectable : DeviceRecognition::Recognized;
      break;
    }
    case NetworkDeviceKind::Unidentified: out.recognition = DeviceRecognition::Unidentified; break;
    default: out.recognition = DeviceRecognition::Recognized; break;
  }
  auto const host_key = host ? std::optional<std::string>(ascii_lower(*host)) : std::nullopt;
  auto const ip_key = ascii_lower(ip);
  std::optional<std::string> console_name;
  for (auto const& [key, id] : known.power_link_keys) {
    if ((host_key && key == *host_key) || key == ip_key) {
      out.console_id = id;
      for (auto const& [cid, name] : known.console_names)
        if (cid == id) {
          if (!trim(name).empty()) console_name = name;
          break;
        }
      break;
    }
  }
  if (console_name)
    out.display_name = *console_name;
  else if (d.display_name && !trim(*d.display_name).empty())
    out.display_name = *d.display_name;
  out.host_id = d.host_id;
  out.running_app = d.running_app;
  out.power_state = d.power_state;
  if (out.kind == NetworkDeviceKind::PlayStation || out.kind == NetworkDeviceKind::Xbox ||
      out.kind == NetworkDeviceKind::Television)
    out.model = d.display_name;
  // The inventory keeps the SSDP server text; it is the product line the
  // device announced.
  out.product = d.server;
  out.system_version = d.system_version;
  if (d.fingerprint) {
    out.open_ports = d.fingerprint->ports;
    for (auto drv : d.fingerprint->drivers) out.drivers.emplace_back(tv::driver_label(drv));
  }
  out.wake_mac = d.wake_mac;
  out.found_via = d.found_via;
  return out;
}

void emit_progress(ui_handle::UiHandle const& ui, ScanPhase phase, std::uint32_t found,
                   std::optional<std::int64_t> finished_at) {
  nlohmann::ordered_json p;
  p["phase"] = phase_name(phase);
  p["found"] = found;
  p["finished_at"] = or_null(finished_at);
  (void)ui.emit_json("network_scan_progress", nlohmann::json::parse(p.dump()));
}

std::pair<std::uint32_t, std::uint32_t> record_counts(veradazud_db::DbConn& db) {
  auto known = load_known(db);
  if (!known) return {0, 0};
  std::uint32_t consoles = static_cast<std::uint32_t>(known->console_names.size());
  {
    auto conn = db.get_conn();
    if (auto n = veradazud_db::consoles::queries::get_console_count(*conn)) consoles = *n;
  }
  return {consoles, known->station_count};
}

void sort_for_window(std::vector<DiscoveredNetworkDevice>& devices) {
  if (devices.size() < 2) return;
  std::stable_sort(devices.begin(), devices.end(), [](auto const& a, auto const& b) {
    auto const ka = std::tuple(recognition_rank(a.recognition), kind_rank(a.kind));
    auto const kb = std::tuple(recognition_rank(b.recognition), kind_rank(b.kind));
    if (ka != kb) return ka < kb;
    return a.display_name < b.display_name;  // byte order
  });
}

}  // namespace veradazud_server::models::device_finder
