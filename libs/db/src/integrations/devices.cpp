/*
 * Loads and saves the list of fiscal devices as a whole. A save first checks the rules across the
 * list, then deletes and rewrites the rows inside one transaction, with the list index as
 * sort_order; loading returns them in that order. Reading and writing share one column list, and
 * both go by position, so their orders must stay in step. The rules are checked on saving only, so
 * loading returns whatever is stored.
 */
#include "veradazud_db/integrations/devices.hpp"

#include <string>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::integrations::queries {

namespace {

namespace in = veradazud_types::types::integrations;
using veradazud_types::in_error;

// The registry knows the provider keys in their stored spelling only: a
// brand written otherwise is a local device brand.
bool is_provider_key(std::string_view b) {
  return b == in::BRAND_FACTURAPI || b == in::BRAND_ERPNET_FP || b == in::BRAND_CHECKBOX || b == in::BRAND_ODEAL;
}

bool blank(std::string_view s) { return veradazud_types::text::trim(s).empty(); }

// Makes two passes: the first allows at most one active device with a provider key, the second
// checks the fields of an active Odeal device. Inactive devices are skipped in both, so an
// incomplete one can still be saved.
Result<void> check_devices(std::span<FiscalDeviceConfig const> devices) {
  std::size_t providers = 0;
  bool all_odeal = true;
  for (auto const& d : devices) {
    if (!d.active || !is_provider_key(d.brand)) continue;
    ++providers;
    // Only chooses the message: two active Odeal devices get the Odeal one, while Odeal plus
    // Checkbox gets the general one.
    all_odeal = all_odeal && d.brand == in::BRAND_ODEAL;
  }
  if (providers > 1)
    return {in_error, std::string(all_odeal ? in::ODEAL_ONLY_ONE_ACTIVE_DEVICE : in::FISCAL_MULTIPLE_ACTIVE_PROVIDERS)};
  for (auto const& d : devices) {
    if (!d.active || d.brand != in::BRAND_ODEAL) continue;
    // A key made of spaces only counts as missing, as do a city and a town below.
    if (blank(d.external_device_key)) return {in_error, std::string(in::ODEAL_EXTERNAL_DEVICE_KEY_REQUIRED)};
    if (d.environment != in::ODEAL_ENV_PROD && d.environment != in::ODEAL_ENV_STAGE)
      return {in_error, std::string(in::ODEAL_ENVIRONMENT_INVALID)};
    if (blank(d.customer_city) || blank(d.customer_town))
      return {in_error, std::string(in::ODEAL_CUSTOMER_LOCATION_REQUIRED)};
    // Both limits are allowed: 10 and 600 pass, 9 and 601 are refused.
    if (d.payment_timeout_sec < 10 || d.payment_timeout_sec > 600)
      return {in_error, std::string(in::ODEAL_PAYMENT_TIMEOUT_INVALID)};
  }
  return {};
}

// The order is a contract: map_device_row reads these 25 columns by index and write_device binds
// them as ?1 to ?25. A new column needs the same place in all three, plus an entry in the conflict
// branch.
constexpr std::string_view kColumns =
    "id, name, brand, active, tax_no, serial, main_desk_ip, device_ip, main_desk_mac, port, timeout_sec, "
    "device_model, integration_name, payment_timeout_sec, external_device_key, pax_id, environment, customer_city, "
    "customer_town, vat_session, vat_order, vat_printer, vat_usb, line_name_member, line_name_session";

}  // namespace

// Needs a statement standing on a row whose columns start with kColumns in order. The first column
// that fails ends the mapping with its error.
Result<FiscalDeviceConfig> map_device_row(Stmt const& s) {
  FiscalDeviceConfig d;
  // Shared by both lambdas through the reference capture, so each call consumes exactly one
  // column.
  int i = 0;
  auto txt = [&](std::string& out) -> Result<void> {
    auto v = rows::text(s, i++);
    if (!v) return {in_error, v.error()};
    out = std::move(*v);
    return {};
  };
  auto num = [&](std::int64_t& out) -> Result<void> {
    auto v = rows::int64(s, i++);
    if (!v) return {in_error, v.error()};
    out = *v;
    return {};
  };
#define VZ_DEV_READ(expr) \
  if (auto r = (expr); !r) return {in_error, r.error()}
  VZ_DEV_READ(txt(d.id));
  VZ_DEV_READ(txt(d.name));
  VZ_DEV_READ(txt(d.brand));
  std::int64_t active = 0;
  VZ_DEV_READ(num(active));
  d.active = active != 0;
  VZ_DEV_READ(txt(d.tax_no));
  VZ_DEV_READ(txt(d.serial));
  VZ_DEV_READ(txt(d.main_desk_ip));
  VZ_DEV_READ(txt(d.device_ip));
  VZ_DEV_READ(txt(d.main_desk_mac));
  {
    // The index is kept because i has already moved on when the error message needs it. A NULL
    // port is valid and leaves d.port unset.
    int const col = i++;
    auto port = rows::opt_int64(s, col);
    if (!port) return {in_error, port.error()};
    if (*port) {
      // A port that does not fit would silently become another port.
      if (**port < 0 || **port > 65535)
        return {in_error, "Port out of range at index: " + std::to_string(col) + ", name: " + s.column_name(col)};
      d.port = static_cast<std::uint16_t>(**port);
    }
  }
  VZ_DEV_READ(num(d.timeout_sec));
  VZ_DEV_READ(txt(d.device_model));
  VZ_DEV_READ(txt(d.integration_name));
  VZ_DEV_READ(num(d.payment_timeout_sec));
  VZ_DEV_READ(txt(d.external_device_key));
  VZ_DEV_READ(txt(d.pax_id));
  VZ_DEV_READ(txt(d.environment));
  VZ_DEV_READ(txt(d.customer_city));
  VZ_DEV_READ(txt(d.customer_town));
  VZ_DEV_READ(num(d.vat_session));
  VZ_DEV_READ(num(d.vat_order));
  VZ_DEV_READ(num(d.vat_printer));
  VZ_DEV_READ(num(d.vat_usb));
  VZ_DEV_READ(txt(d.line_name_member));
  VZ_DEV_READ(txt(d.line_name_session));
#undef VZ_DEV_READ
  return d;
}

// The id breaks ties in sort_order, which keeps the order stable. One unreadable row fails the
// whole list instead of being left out.
Result<std::vector<FiscalDeviceConfig>> list_fiscal_devices(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT " + std::string(kColumns) +
                                        " FROM integration_devices ORDER BY sort_order ASC, id ASC"));
  std::vector<FiscalDeviceConfig> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto d = map_device_row(st);
    if (!d) return {in_error, d.error()};
    out.push_back(std::move(*d));
  }
  return out;
}

// Writes one row, updating in place when the id exists, so of two list entries with the same id
// the later one wins. It does not run check_devices; that is up to the caller.
Result<void> write_device(Connection& c, FiscalDeviceConfig const& d, std::int64_t position) {
  VZ_DB_TRY_ASSIGN(
      st, c.prepare_cached(
              "INSERT INTO integration_devices (" + std::string(kColumns) +
              ", sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
              "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
              "brand = excluded.brand, active = excluded.active, tax_no = excluded.tax_no, serial = excluded.serial, "
              "main_desk_ip = excluded.main_desk_ip, device_ip = excluded.device_ip, "
              "main_desk_mac = excluded.main_desk_mac, port = excluded.port, timeout_sec = excluded.timeout_sec, "
              "device_model = excluded.device_model, integration_name = excluded.integration_name, "
              "payment_timeout_sec = excluded.payment_timeout_sec, "
              "external_device_key = excluded.external_device_key, pax_id = excluded.pax_id, "
              "environment = excluded.environment, customer_city = excluded.customer_city, "
              "customer_town = excluded.customer_town, vat_session = excluded.vat_session, "
              "vat_order = excluded.vat_order, vat_printer = excluded.vat_printer, vat_usb = excluded.vat_usb, "
              "line_name_member = excluded.line_name_member, line_name_session = excluded.line_name_session, "
              "sort_order = excluded.sort_order"));
  // Widened to the 64-bit type that the reader expects; an absent port stays absent and does not
  // become 0.
  std::optional<std::int64_t> port;
  if (d.port) port = static_cast<std::int64_t>(*d.port);
  // The arguments must follow kColumns, with the position last as ?26.
  st.bind_all(d.id, d.name, d.brand, d.active, d.tax_no, d.serial, d.main_desk_ip, d.device_ip, d.main_desk_mac, port,
              d.timeout_sec, d.device_model, d.integration_name, d.payment_timeout_sec, d.external_device_key,
              d.pax_id, d.environment, d.customer_city, d.customer_town, d.vat_session, d.vat_order, d.vat_printer,
              d.vat_usb, d.line_name_member, d.line_name_session, position);
  VZ_DB_TRY(st.run());
  return {};
}

Result<void> replace_fiscal_devices(Connection& c, std::span<FiscalDeviceConfig const> devices) {
  // Checked before the transaction opens, so a refused list leaves the stored devices untouched.
  if (auto ok = check_devices(devices); !ok) return ok;
  // A deferred transaction takes its write lock at the first write, here the DELETE.
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // Removes devices that are missing from the new list; an empty list therefore clears the table.
  VZ_DB_TRY(c.exec("DELETE FROM integration_devices"));
  std::int64_t position = 0;
  for (auto const& d : devices) {
    if (auto w = write_device(c, d, position++); !w) return w;  // the transaction rolls back as it goes
  }
  VZ_DB_TRY(tx.commit());
  return {};
}

}  // namespace veradazud_db::integrations::queries
