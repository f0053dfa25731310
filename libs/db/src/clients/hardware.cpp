#include "veradazud_db/clients/hardware.hpp"

#include <cstdint>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::clients::hardware {

using detail::RowReader;

namespace {

Result<std::int32_t> os_bit_of(std::int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) return {in_error, "os_bit out of range: " + std::to_string(v)};
  return static_cast<std::int32_t>(v);
}

// A row of "SELECT * FROM client_hardware", every column required.
Result<ClientHardware> map_row(Stmt const& s) {
  RowReader const r(s);
  ClientHardware h;
  VZ_READ_INTO(h.mac, r.text("mac"));
  VZ_READ_INTO(h.cpu, r.text("cpu"));
  VZ_READ_INTO(h.gpu, r.text("gpu"));
  VZ_READ_INTO(h.mainboard, r.text("mainboard"));
  VZ_READ_INTO(h.memory, r.text("memory"));
  VZ_READ_INTO(h.disk, r.text("disk"));
  VZ_READ_INTO(h.net_adapter, r.text("net_adapter"));
  VZ_READ_INTO(h.monitor, r.text("monitor"));
  VZ_READ_INTO(h.keyboard, r.text("keyboard"));
  VZ_READ_INTO(h.mouse, r.text("mouse"));
  VZ_READ_INTO(h.bios, r.text("bios"));
  VZ_READ_INTO(h.resolution, r.text("resolution"));
  VZ_READ_INTO(h.refresh_rate, r.text("refresh_rate"));
  VZ_TRY_ASSIGN(os_bit, r.i64("os_bit"));
  VZ_READ_INTO(h.os_bit, os_bit_of(os_bit));
  VZ_READ_INTO(h.note, r.text("note"));
  VZ_READ_INTO(h.source, r.text("source"));
  VZ_READ_INTO(h.updated_at, r.i64("updated_at"));
  return h;
}

}  // namespace

std::string clamp(std::string_view text, std::size_t max) {
  auto const t = veradazud_types::text::trim(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Every byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (chars == max) return std::string(t.substr(0, i));
      ++chars;
    }
  }
  return std::string(t);
}

Result<std::optional<ClientHardware>> get_client_hardware(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM client_hardware WHERE mac = ?1"));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ClientHardware>{};
  VZ_TRY_ASSIGN(h, map_row(st));
  return std::optional<ClientHardware>{std::move(h)};
}

Result<bool> delete_client_hardware(Connection& c, std::string_view mac) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM client_hardware WHERE mac = ?1", mac));
  return c.changes() > 0;
}

Result<std::optional<ClientHardware>> upsert_client_hardware(Connection& c, ClientHardware const& hw,
                                                             std::string_view source) {
  std::string const mac(veradazud_types::text::trim(hw.mac));
  if (mac.empty()) return {in_error, MAC_ADDRESS_REQUIRED};

  if (source == SOURCE_AGENT) {
    // The operator's correction outlives the station's next report.
    VZ_DB_TRY_ASSIGN(stored, c.query_text("SELECT source FROM client_hardware WHERE mac = ?1", mac));
    if (stored && *stored == SOURCE_MANUAL) return get_client_hardware(c, mac);
  }

  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "INSERT INTO client_hardware (mac, cpu, gpu, mainboard, memory, disk, net_adapter, "
                           "monitor, keyboard, mouse, bios, resolution, refresh_rate, os_bit, note, source, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                           "?16, strftime('%s','now')) ON CONFLICT(mac) DO UPDATE SET cpu = excluded.cpu, "
                           "gpu = excluded.gpu, mainboard = excluded.mainboard, memory = excluded.memory, "
                           "disk = excluded.disk, net_adapter = excluded.net_adapter, monitor = excluded.monitor, "
                           "keyboard = excluded.keyboard, mouse = excluded.mouse, bios = excluded.bios, "
                           "resolution = excluded.resolution, refresh_rate = excluded.refresh_rate, "
                           "os_bit = excluded.os_bit, note = excluded.note, source = excluded.source, "
                           "updated_at = strftime('%s','now')"));
  std::string const* texts[] = {&hw.cpu,      &hw.gpu,   &hw.mainboard, &hw.memory, &hw.disk,
                                &hw.net_adapter, &hw.monitor, &hw.keyboard, &hw.mouse, &hw.bios,
                                &hw.resolution, &hw.refresh_rate};
  st.bind(1, mac);
  int idx = 2;
  for (auto const* t : texts) st.bind(idx++, clamp(*t, FIELD_MAX_CHARS));
  st.bind(14, static_cast<std::int64_t>(hw.os_bit));
  st.bind(15, clamp(hw.note, NOTE_MAX_CHARS));
  st.bind(16, source);
  VZ_DB_TRY(st.run());
  return get_client_hardware(c, mac);
}

Result<std::vector<ClientInventoryRow>> get_client_inventory(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT c.mac, c.display_name, c.ip, c.last_seen, h.mac, h.cpu, h.gpu, h.mainboard, "
                           "h.memory, h.disk, h.net_adapter, h.monitor, h.keyboard, h.mouse, h.bios, h.resolution, "
                           "h.refresh_rate, h.os_bit, h.note, h.source, h.updated_at FROM clients c "
                           "LEFT JOIN client_hardware h ON h.mac = c.mac ORDER BY c.display_name COLLATE NOCASE"));
  std::vector<ClientInventoryRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    ClientInventoryRow r;
    VZ_READ_INTO(r.mac, rows::text(st, 0));
    VZ_READ_INTO(r.display_name, rows::text(st, 1));
    VZ_READ_INTO(r.ip, rows::text(st, 2));
    VZ_READ_INTO(r.last_seen, rows::int64(st, 3));
    if (!st.is_null(4)) {
      ClientHardware h;
      std::string* texts[] = {&h.mac,     &h.cpu,   &h.gpu,  &h.mainboard,  &h.memory,    &h.disk,
                              &h.net_adapter, &h.monitor, &h.keyboard, &h.mouse, &h.bios, &h.resolution,
                              &h.refresh_rate};
      int col = 4;
      for (auto* t : texts) VZ_READ_INTO(*t, rows::text(st, col++));
      VZ_TRY_ASSIGN(os_bit, rows::int64(st, 17));
      VZ_READ_INTO(h.os_bit, os_bit_of(os_bit));
      VZ_READ_INTO(h.note, rows::text(st, 18));
      VZ_READ_INTO(h.source, rows::text(st, 19));
      VZ_READ_INTO(h.updated_at, rows::int64(st, 20));
      r.hardware = std::move(h);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace veradazud_db::clients::hardware
