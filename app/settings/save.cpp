/*
 * Commits edits of the settings: the file is written first, the live copy is replaced next, and
 * only then are the window, the stations and the audit log told. Both entry points hold the
 * exclusive money-scale lock from their first look at the live settings until the replacement, so
 * savers that take this lock cannot overwrite each other's work. A refusal before that point
 * leaves the live settings as they were. The lock is released before the notifications, whose
 * failures do not undo the save. Access, key changes and stored passwords are dealt with before
 * the document is serialised, so that file and memory receive the same values.
 */
#include "settings/save.hpp"

#include <algorithm>
#include <cstdio>

#include "settings/file_text.hpp"
#include "settings/migrations.hpp"
#include "settings/money_scale_db.hpp"
#include "settings/persist.hpp"
#include "settings/sealed_passwords.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::settings {

namespace {

using veradazud_types::types::settings::DiskProtectionSettings;
using veradazud_types::types::settings::WebFilterSettings;

Result<void> refuse(std::string text) { return {veradazud_types::in_error, std::move(text)}; }

// Empty text counts as blank. The range from tab to carriage return covers the ASCII control
// spaces; a non-ASCII space counts as text.
bool blank(std::string const& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

void print_line(std::FILE* to, std::string const& text) {
  std::fprintf(to, "%s\n", text.c_str());
  // Flushed per line, so the message is out at once even when the stream is a buffered pipe or
  // file.
  std::fflush(to);
}

// The disk-protection passwords last stored: from the file when it reads
// with its disk-protection section intact, else from the live settings.
DiskProtectionSettings previous_disk_protection(ServiceContext const& ctx) {
  if (auto text = detail::read_text_file(ctx.settings_file)) {
    if (auto parsed = parse_settings_file(*text)) {
      // A repair entry "*" or one that starts with "disk_protection" rules out the file's section,
      // because its passwords may then be replacement values. Repairs in other sections do not
      // matter here.
      bool const touched = std::any_of(parsed->repair.fields.begin(), parsed->repair.fields.end(),
                                       [](std::string const& f) { return f == "*" || f.starts_with("disk_protection"); });
      if (!touched) return parsed->settings.disk_protection;
    }
  }
  return ctx.live->snapshot().disk_protection;
}

// Whether the signed-in cashier may change stored data: checked once an
// administrator account exists (soft-deleted ones count); before that, the
// first set-up saves without one.
boost::asio::awaitable<Result<void>> check_access(ServiceContext const& ctx) {
  std::int64_t admins = 0;
  {
    // The inner block gives the connection back before the access check is awaited, so it is not
    // held while that check runs.
    auto conn = ctx.db->get_conn();
    auto n = conn->query_int64("SELECT COUNT(*) FROM cashiers WHERE role_type = 1");
    // A failed count refuses the save; treating it as zero administrators would skip the access
    // check.
    if (!n) co_return refuse(n.error().message);
    admins = n->value_or(0);
  }
  if (admins == 0) co_return Result<void>{};
  // Once an administrator exists, a context without an access check refuses the save instead of
  // letting it pass.
  if (!ctx.require_admin_write_access) co_return refuse(std::string(ERR_CASHIER_REQUIRED));
  co_return co_await ctx.require_admin_write_access();
}

boost::asio::awaitable<void> audit_save(ServiceContext const& ctx, std::optional<std::string> before,
                                        std::optional<std::string> after) {
  if (!ctx.audit || !ctx.audit->record) co_return;
  co_await ctx.audit->record(std::string(AUDIT_ACTION_SAVE), std::string(AUDIT_TARGET_SETTINGS), std::move(before),
                             std::move(after));
}

std::optional<std::string> redacted(ServiceContext const& ctx, Settings const& s) {
  // The fingerprints need the audit's key, so without an audit there is no copy to make.
  if (!ctx.audit) return std::nullopt;
  return redact_settings_for_audit(s, ctx.audit->key);
}

// The start-at-log-in entry follows the saved switch; failures are printed
// and never end the save.
void follow_autorun(ServiceContext const& ctx, bool autorun) {
  if (!ctx.autostart || !ctx.autostart->is_enabled) return;
  auto const enabled = ctx.autostart->is_enabled();
  // With the present state unknown, neither enable nor disable is tried.
  if (!enabled) {
    print_line(stderr, "Error checking autostart status: " + enabled.error());
    return;
  }
  // The system is touched only when its state differs from the switch, so saving an unchanged
  // switch makes no call to enable or disable.
  if (autorun && !*enabled && ctx.autostart->enable) {
    if (auto r = ctx.autostart->enable(); !r) print_line(stderr, "Failed to enable autostart: " + r.error());
  } else if (!autorun && *enabled && ctx.autostart->disable) {
    if (auto r = ctx.autostart->disable(); !r) print_line(stderr, "Failed to disable autostart: " + r.error());
  }
}

void announce(ServiceContext const& ctx) {
  // The result of emit is dropped on purpose: at this point the settings are already stored, and
  // an undelivered event must not look like a failed save.
  if (ctx.ui) (void)ctx.ui->emit(EVENT_SETTINGS_UPDATED);
}

}  // namespace

namespace detail {
void apply_stored_limits(Settings& s) {
  // Out-of-range values are moved to the nearest limit, not refused: an hour of 30 becomes 23, a
  // letter count of 0 becomes 2 and one of 9 becomes 6. The hour is unsigned and needs no lower
  // limit.
  s.system.day_start_hour = std::min<std::uint8_t>(s.system.day_start_hour, 23);
  s.wifi_sales.code_letters = std::clamp<std::uint8_t>(s.wifi_sales.code_letters, 2, 6);
}
}  // namespace detail

// ctx is held by reference across each co_await, so the caller must keep it alive until the save
// has finished; next is a copy owned by the coroutine.
boost::asio::awaitable<Result<void>> save_settings(ServiceContext const& ctx, Settings next) {
  Settings old;
  {
    // 1. Held until the live settings are replaced.
    auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();
    // 2.
    if (ctx.live->snapshot().pricing.fraction_digits != next.pricing.fraction_digits) {
      // Tested with the exclusive lock already held, so no other holder of it can change the scale
      // between this test and the replacement.
      co_return refuse(std::string(ERR_CHANGE_FAILED));
    }
    // A window shown the settings before an administrator signed in got the
    // secrets empty; what it sends back empty stays as stored.
    keep_withheld_secrets(next, ctx.live->snapshot());
    // 3. Tested only; stored as posted.
    if (blank(next.network.connection_key)) co_return refuse(std::string(ERR_CONNECTION_KEY_REQUIRED));
    // 4.
    detail::apply_stored_limits(next);
    next.communication = next.communication.normalized();
    next.walkin_signup = next.walkin_signup.sanitized();
    // 5.
    if (auto a = co_await check_access(ctx); !a) co_return a;
    // 6. The sealed client password follows a new connection key.
    std::string const old_key = ctx.live->snapshot().network.connection_key;
    // The sealed password can be opened only with the connection key it was sealed under. When the
    // key goes from A to B it is decrypted with A and encrypted with B; without this the stored
    // text could not be opened with the new key. An empty sealed password needs no such step.
    if (old_key != next.network.connection_key && !next.client_settings.admin_password_enc.empty()) {
      // Refused rather than storing a new key beside a password still sealed under the old one.
      if (ctx.crypto == nullptr || !ctx.crypto->complete()) co_return refuse(std::string(ERR_CRYPTO_UNAVAILABLE));
      auto plain = ctx.crypto->decrypt_with_passphrase(next.client_settings.admin_password_enc, old_key);
      if (!plain) co_return refuse(plain.error());
      auto sealed = ctx.crypto->encrypt_with_passphrase(*plain, next.network.connection_key);
      // The readable password is overwritten before the result is tested, so the failure path
      // clears it too.
      std::fill(plain->begin(), plain->end(), '\0');
      if (!sealed) co_return refuse(sealed.error());
      next.client_settings.admin_password_enc = std::move(*sealed);
    }
    // 7.
    if (auto v = co_await migrate_client_admin_verifier(next, ctx.crypto, ctx.blocking); !v) co_return refuse(v.error());
    ensure_standard_pricing_group(next);
    // 8.
    std::error_code ec;
    // A folder that already exists is not an error; ec is set only when it cannot be made.
    std::filesystem::create_directories(ctx.settings_file.parent_path(), ec);
    if (ec) {
      auto const text = detail::os_error_text(ec.value());
      print_line(stdout, "\xE2\x9D\x8C Failed to create config dir: " + text);
      co_return refuse(text);
    }
    // 9. Passwords the window sent back blank stay as stored.
    next.disk_protection.merge_saved_passwords(previous_disk_protection(ctx));
    // 10. Values that only their own commands change.
    {
      // Whatever was posted for these sections is replaced by the live values, so a window holding
      // an older copy cannot undo what another command changed meanwhile.
      auto live = ctx.live->snapshot();
      next.age_restriction = live.age_restriction;
      next.quick_messages = live.quick_messages;
      // Once true, the flag stays true: posted false with live true gives true. A save can switch
      // it on but not off.
      next.payment_methods.online_auto_activated =
          next.payment_methods.online_auto_activated || live.payment_methods.online_auto_activated;
    }
    // 11-12.
    print_line(stdout, "\xF0\x9F\x93\x81 Config dir path: " + detail::debug_quoted(ctx.settings_file.parent_path().string()));
    // Serialised only after the last change to next; an edit below this line would reach the live
    // settings but not the file.
    auto bytes = settings_file_text(next);
    if (!bytes) {
      print_line(stdout, "\xE2\x9D\x8C Failed to serialize settings: " + bytes.error());
      co_return refuse(bytes.error());
    }
    // The file comes before the live copy: if the write fails, the process goes on with its old
    // settings instead of showing values that a restart would lose.
    if (auto w = persist_settings_bytes_atomically(ctx.settings_file, std::span<char const>(bytes->data(), bytes->size()));
        !w) {
      print_line(stdout, "\xE2\x9D\x8C Failed to write settings to file: " + w.error());
      co_return refuse(w.error());
    }
    // 14. From here on the save cannot fail.
    auto guard = ctx.live->lock();
    // The old document is copied under the same guard that replaces it, so the audit's "before"
    // and the menu comparison below use exactly what was replaced.
    old = *guard;
    *guard = next;
  }
  // 15-16.
  auto before = redacted(ctx, old);
  // The locks are gone by now, so the slower notifications below do not hold up other savers or
  // readers.
  print_line(stdout, "\xE2\x9C\x85 Settings saved to " + detail::debug_quoted(ctx.settings_file.string()));
  announce(ctx);
  // 17. Run on their own; their outcomes never reach the save.
  if (ctx.push_communication) ctx.push_communication();
  if (ctx.push_cafe_profile) ctx.push_cafe_profile();
  if (ctx.push_cloud_settings) ctx.push_cloud_settings();
  // 18.
  follow_autorun(ctx, next.system.autorun);
  // 19. The station server and connected stations. (The Wi-Fi portal
  // follows here as that service exists.)
  if (ctx.station_server) {
    // Awaited one after the other: the older clients are told only after the station server call
    // has finished, and next stays alive in the coroutine meanwhile.
    auto tell = ctx.station_server(next);
    co_await std::move(tell);
  }
  if (ctx.older_clients) {
    auto tell = ctx.older_clients(next);
    co_await std::move(tell);
  }
  // 24. What the stations show changed: every connected one gets its menu.
  if (ctx.push_client_menu && !(old.client_settings == next.client_settings)) {
    // Sent only when the client section differs from the replaced one. A failure is printed and
    // the save still returns success.
    auto push = ctx.push_client_menu();
    if (auto pushed = co_await std::move(push); !pushed)
      print_line(stderr, "Failed to push updated client menu to connected clients: " + pushed.error());
  }
  auto after = redacted(ctx, next);
  // Written last, so a slow audit does not delay the notices to window and stations.
  co_await audit_save(ctx, std::move(before), std::move(after));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<WebFilterSettings>> save_web_filter_section(
    ServiceContext const& ctx, std::function<void(WebFilterSettings&)> change) {
  using R = Result<WebFilterSettings>;
  Settings doc;
  WebFilterSettings next;
  std::optional<std::string> before;
  {
    auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();
    doc = ctx.live->snapshot();
    WebFilterSettings const current = doc.web_filter;
    WebFilterSettings edited = current;
    // The change works on a copy, so current stays available for the comparison. An empty function
    // leaves the copy as it is, and then only normalising can make a difference.
    if (change) change(edited);
    next = edited.normalized();
    // Compared after normalising, so an edit that normalising takes back ends here, before a
    // folder or file is touched.
    if (next == current) co_return R(boost::system::in_place_value, std::move(next));
    // Taken before doc receives the new section, as the same variable serves for the "after" copy
    // at the end.
    before = redacted(ctx, doc);
    doc.web_filter = next;
    std::error_code ec;
    std::filesystem::create_directories(ctx.settings_file.parent_path(), ec);
    if (ec) co_return R(boost::system::in_place_error, detail::os_error_text(ec.value()));
    if (auto w = persist_settings_atomically(ctx.settings_file, doc); !w) {
      co_return R(boost::system::in_place_error, w.error());
    }
    // Only this section is assigned, and only after the write succeeded; the temporary guard is
    // released at the end of the statement.
    ctx.live->lock()->web_filter = next;
  }
  announce(ctx);
  if (ctx.push_cloud_settings) ctx.push_cloud_settings();
  // doc now holds the new section, so the two audit texts differ only in the web filter.
  co_await audit_save(ctx, std::move(before), redacted(ctx, doc));
  co_return R(boost::system::in_place_value, std::move(next));
}

}  // namespace VeradAzud::settings
