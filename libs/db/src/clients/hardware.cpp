#include "veradazud_db/clients/hardware.hpp"

#include <cstdint>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::clients::hardware {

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
      veradazud_types::types::general::ClientHardware h;
      std::string* texts[] = {&h.mac,     &h.cpu,   &h.gpu,  &h.mainboard,  &h.memory,    &h.disk,
                              &h.net_adapter, &h.monitor, &h.keyboard, &h.mouse, &h.bios, &h.resolution,
                              &h.refresh_rate};
      int col = 4;
      for (auto* t : texts) VZ_READ_INTO(*t, rows::text(st, col++));
      VZ_TRY_ASSIGN(os_bit, rows::int64(st, 17));
      if (os_bit < INT32_MIN || os_bit > INT32_MAX) return {in_error, "os_bit out of range: " + std::to_string(os_bit)};
      h.os_bit = static_cast<std::int32_t>(os_bit);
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
