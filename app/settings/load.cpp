#include "settings/load.hpp"

#include <algorithm>
#include <cstdio>

#include "settings/file_text.hpp"
#include "settings/migrations.hpp"
#include "settings/money_scale_db.hpp"
#include "settings/money_scale_recovery.hpp"
#include "settings/persist.hpp"
#include "settings/regional.hpp"
#include "settings/save.hpp"
#include "settings/sealed_passwords.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/communication/voice_default.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace vzlog = veradazud_types::log;
namespace voice = veradazud_db::communication::queries;
using veradazud_types::types::settings_repair::parse_settings_lenient;
constexpr std::string_view LOG = "VeradAzud::settings";

using R = Result<Settings>;
R failed(std::string text) { return R(boost::system::in_place_error, std::move(text)); }

// Whether the raw text holds "/network/connection_key" as a JSON string.
bool connection_key_present(std::string const& text) {
  auto doc = veradazud_types::json_text::parse(text);
  if (!doc || !doc->is_object()) return false;
  auto const net = doc->find("network");
  if (net == doc->end() || !net->is_object()) return false;
  auto const key = net->find("connection_key");
  return key != net->end() && key->is_string();
}

R new_document(ServiceContext const& ctx, std::string const& why) {
  std::printf("\xE2\x9A\xA0\xEF\xB8\x8F No settings file found at %s: %s\n",
              detail::debug_quoted(ctx.settings_file.string()).c_str(), why.c_str());
  std::fflush(stdout);
  Settings doc;
  ensure_standard_pricing_group(doc);
  (void)regional::apply_regional_defaults(doc);
  if (auto w = persist_settings_atomically(ctx.settings_file, doc); !w) return failed(w.error());
  {
    auto conn = ctx.db->get_conn();
    if (auto r = veradazud_db::app_settings::set_i64(*conn, KEY_FRACTION_DIGITS, doc.pricing.fraction_digits); !r) {
      return failed(r.error().message);
    }
  }
  ctx.live->replace(doc);
  return R(boost::system::in_place_value, std::move(doc));
}

// Holds the file against every writer of this process while it cannot be
// read or parsed, and releases it once it reads (or is gone).
void note_readability(std::filesystem::path const& file) {
  auto text = detail::read_text_file(file);
  if (!text) {
    if (text.error().missing) release_unreadable_file(file);
    else hold_unreadable_file(file, text.error().text);
    return;
  }
  if (auto parsed = parse_settings_lenient(*text); !parsed) {
    hold_unreadable_file(file, parsed.error());
    return;
  }
  release_unreadable_file(file);
}

}  // namespace

boost::asio::awaitable<Result<Settings>> load_settings(ServiceContext const& ctx) {
  vzlog::debug(LOG, "settings: loading");
  auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();
  note_readability(ctx.settings_file);

  // The file must carry the database's money scale before it is read.
  if (auto r = recover_money_scale_settings(*ctx.db, ctx.settings_file, ctx.consoles_dir); !r) {
    co_return failed(r.error());
  }

  auto text = detail::read_text_file(ctx.settings_file);
  if (!text) {
    if (text.error().missing) co_return new_document(ctx, text.error().text);
    // Exists but cannot be read: kept as it is, never replaced by defaults.
    std::printf("\xE2\x9D\x8C Failed to read settings file: %s\n", text.error().text.c_str());
    std::fflush(stdout);
    co_return R(boost::system::in_place_value, Settings{});
  }
  auto parsed = parse_settings_file(*text);
  if (!parsed) {
    std::printf("\xE2\x9D\x8C Failed to parse settings file: %s\n", parsed.error().c_str());
    std::fflush(stdout);
    co_return R(boost::system::in_place_value, Settings{});
  }
  Settings doc = std::move(parsed->settings);

  // C1. Repairs alone cause no write.
  if (!parsed->repair.fields.empty()) {
    std::string list;
    for (auto const& f : parsed->repair.fields) list += (list.empty() ? "" : ", ") + f;
    vzlog::warn(LOG, "settings: invalid values replaced with defaults", {{"fields", "[" + list + "]"}});
  }
  // C2.
  bool const key_missing = !connection_key_present(*text);
  // C3-C5.
  ensure_standard_pricing_group(doc);
  bool const equipment_migrated = migrate_equipment_rules_to_items(doc);
  bool verifier_migrated = false;
  if (auto v = co_await migrate_client_admin_verifier(doc, ctx.crypto, ctx.blocking); v) {
    verifier_migrated = *v;
  } else {
    vzlog::error(LOG, "settings: client admin verifier migration failed", {{"error", v.error()}});
  }
  // C6-C7.
  detail::apply_stored_limits(doc);
  bool const regional_changed = regional::apply_regional_defaults(doc);
  // C8.
  bool voice_switched_on = false;
  {
    auto conn = ctx.db->get_conn();
    if (auto v = voice::enable_voice_once(*conn, doc.communication.voice_enabled); v) {
      voice_switched_on = *v;
    } else {
      vzlog::warn(LOG, "settings: voice default carry skipped", {{"error", v.error().message}});
    }
  }
  // C9.
  if (verifier_migrated || key_missing) {
    if (auto w = persist_settings_atomically(ctx.settings_file, doc); !w) co_return failed(w.error());
  } else if (regional_changed || equipment_migrated || voice_switched_on) {
    if (auto w = persist_settings_atomically(ctx.settings_file, doc); !w) {
      vzlog::warn(LOG, "settings: regional defaults could not be persisted, continuing with them in memory",
                  {{"error", w.error()}});
    }
  }
  // C10. The marker only once the file on disk shows voice on.
  if (voice_switched_on && settings_file_has_voice_on(ctx.settings_file)) {
    auto conn = ctx.db->get_conn();
    if (auto m = voice::mark_voice_enabled_once(*conn); !m) {
      vzlog::warn(LOG, "settings: voice default marker not saved", {{"error", m.error().message}});
    }
  }
  // C11-C13.
  ctx.live->replace(doc);
  vzlog::debug(LOG, "settings: loaded from " + detail::debug_quoted(ctx.settings_file.string()));
  co_return R(boost::system::in_place_value, std::move(doc));
}

}  // namespace VeradAzud::settings
