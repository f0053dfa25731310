#include "veradazud_db/consoles/device_name_queries.hpp"

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::consoles::device_name_queries {

using detail::err;

Result<void> set_network_device_name(Connection& c, std::string_view device_key, std::string_view name) {
  auto const key = veradazud_types::text::trim(device_key);
  if (key.empty()) return {in_error, DEVICE_KEY_EMPTY};
  auto const value = veradazud_types::text::trim(name);
  if (value.empty()) {
    auto d = c.exec("DELETE FROM network_device_names WHERE device_key = ?1", key);
    if (!d) return {in_error, err(d.error())};
    return {};
  }
  auto w = c.exec(
      "INSERT INTO network_device_names (device_key, name) VALUES (?1, ?2) "
      "ON CONFLICT(device_key) DO UPDATE SET name = excluded.name, "
      "updated_at = CAST(strftime('%s','now') AS INTEGER)",
      key, value);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> get_network_device_names(Connection& c) {
  auto st = c.prepare("SELECT device_key, name FROM network_device_names ORDER BY device_key");
  if (!st) return {in_error, err(st.error())};
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    out.emplace_back(st->text(0), st->text(1));
  }
  return out;
}

}  // namespace veradazud_db::consoles::device_name_queries
