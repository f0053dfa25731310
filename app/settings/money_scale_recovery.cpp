#include "settings/money_scale_recovery.hpp"

#include "settings/file_text.hpp"
#include "settings/money_scale_settings.hpp"
#include "settings/persist.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace vcd = veradazud_server::models::console_device;

namespace {

namespace app_settings = veradazud_db::app_settings;
namespace ms = veradazud_db::money_scale;
namespace vzlog = veradazud_types::log;
using veradazud_types::Result;
constexpr std::string_view LOG = "VeradAzud::settings";

Result<void> refuse() { return {veradazud_types::in_error, std::string(ERR_RECOVERY_FAILED)}; }
Result<void> fail(std::string text) { return {veradazud_types::in_error, std::move(text)}; }

bool in_range(std::int64_t d) { return d >= 0 && d <= MAX_FRACTION_DIGITS; }

// The settings file as a document whose pricing section can be trusted, or
// nothing. Read strictly; a file that fails only outside its pricing section
// (say an unknown theme) is taken as the lenient reader repairs it, so that
// one bad value elsewhere does not stop every start: its money scale and
// amounts are still exactly what the file says. A file whose pricing section
// (or whole) needed repair, or that is not JSON, is not trusted.
std::optional<Settings> read_document(std::filesystem::path const& file) {
  auto text = detail::read_text_file(file);
  if (!text) return std::nullopt;
  if (auto doc = veradazud_types::types::settings::decode_settings_text(*text)) return std::move(*doc);
  auto lenient = veradazud_types::types::settings_repair::parse_settings_lenient(*text);
  if (!lenient) return std::nullopt;
  for (auto const& f : lenient->repair.fields) {
    if (f == "*" || f == "pricing" || f.starts_with("pricing.") || f.starts_with("pricing[")) return std::nullopt;
  }
  return std::move(lenient->settings);
}

}  // namespace

Result<void> recover_money_scale_settings(veradazud_db::DbConn& db, std::filesystem::path const& settings_file,
                                          std::filesystem::path const& consoles_dir) {
  // 1. The authority and the markers, read together.
  std::optional<std::int64_t> authority, from;
  std::optional<std::string> pending;
  {
    auto conn = db.get_conn();
    auto a = app_settings::get_i64_strict(*conn, KEY_FRACTION_DIGITS);
    if (!a) return refuse();
    auto j = app_settings::get(*conn, KEY_PENDING_PRICING_JSON);
    if (!j) return fail(j.error().message);
    auto f = app_settings::get_i64_strict(*conn, KEY_PENDING_FROM_DIGITS);
    if (!f) return refuse();
    authority = *a;
    pending = *j;
    from = *f;
  }
  // 2.
  if (authority && !in_range(*authority)) return refuse();

  // 3. A change that was interrupted after its database commit.
  if (from) {
    if (!in_range(*from) || !pending) return refuse();
    auto pricing = parse_pricing_marker(*pending);
    if (!pricing) return refuse();
    if (!authority || *authority != pricing->fraction_digits) return refuse();
    auto doc = read_document(settings_file);
    if (!doc) return refuse();
    auto const file_digits = doc->pricing.fraction_digits;
    doc->pricing = std::move(*pricing);
    // Money outside the pricing section is still at the file's old scale
    // when the crash came before the new file was written.
    if (file_digits == *from && *from != *authority) {
      auto const factor = ms::scale_factor(static_cast<std::uint8_t>(*from), static_cast<std::uint8_t>(*authority));
      if (!factor || !rescale_payment_method_fees(*doc, *factor)) return refuse();
    }
    if (!persist_settings_atomically(settings_file, *doc)) return refuse();
    // The consoles' restart snapshots follow to the new scale, the previous
    // one accepted.
    if (!vcd::normalize_console_session_snapshots_in_directory(consoles_dir, static_cast<std::uint8_t>(*authority),
                                                              true, static_cast<std::uint8_t>(*from))) {
      return refuse();
    }
    if (auto cleared = clear_money_scale_recovery_marker(db); !cleared) return cleared;
    vzlog::warn(LOG, "settings: completed crash-interrupted money-scale file projection",
                {{"fraction_digits", *authority}});
    return {};
  }

  // 4. One marker without the other.
  if (pending) {
    (void)parse_pricing_marker(*pending);
    return refuse();
  }

  // 5. No change in flight.
  auto doc = read_document(settings_file);
  if (!doc) return authority ? refuse() : Result<void>{};
  std::uint8_t const d = doc->pricing.fraction_digits;
  if (d > MAX_FRACTION_DIGITS) return refuse();
  if (!authority) {
    auto conn = db.get_conn();
    if (auto w = app_settings::set_i64(*conn, KEY_FRACTION_DIGITS, d); !w) return fail(w.error().message);
    return {};
  }
  if (*authority == d) return {};
  auto const factor = ms::scale_factor(d, static_cast<std::uint8_t>(*authority));
  if (!factor) return refuse();
  if (!rescale_pricing_settings(*doc, *factor)) return refuse();
  doc->pricing.fraction_digits = static_cast<std::uint8_t>(*authority);
  // The consoles' restart snapshots follow before the file is written.
  if (!vcd::normalize_console_session_snapshots_in_directory(consoles_dir, static_cast<std::uint8_t>(*authority), true,
                                                            d)) {
    return refuse();
  }
  if (!persist_settings_atomically(settings_file, *doc)) return refuse();
  vzlog::warn(LOG, "settings: repaired money-scale projection from database authority",
              {{"fraction_digits", *authority}});
  return {};
}

}  // namespace VeradAzud::settings
