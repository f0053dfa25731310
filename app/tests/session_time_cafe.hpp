/*
 * Gives each test a café whose prices are simple enough to check by hand. Constructing the fixture
 * swaps the process-wide settings for a test copy and signs a cashier in; destroying it puts the
 * saved settings back. In between, a test starts sessions and sends commands through the fixture,
 * then compares the live station record with what the database holds.
 */
#pragma once
// The café of the running-session tests: one minor unit a second (a minute
// costs 60) in "$" with two digits, cash only, post-paid PC sessions on and
// a ten-minute cancel limit, with an administrator signed in.

#include <functional>

#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
namespace money = veradazud_server::money;
using veradazud_types::json_codec::to_json;

namespace session_time_cafe {

// Overwrites only the fields named here; the rest keep the values of the document passed in. An
// hourly price of 3600 over 3600 seconds gives the one unit a second, with no fee, rounding or VAT
// added.
inline void configure(st::Settings& doc) {
  doc.pricing.currency_symbol = "$";
  doc.pricing.fraction_digits = 2;
  doc.pricing.base_price_per_hour = 3600;
  doc.pricing.startup_fee = 0;
  doc.pricing.rounding = 0;
  doc.pricing.vat = 0;
  doc.pricing.groups.clear();
  st::PaymentMethod cash;
  cash.id = cash.name = cash.method_type = "cash";
  cash.active = true;
  doc.payment_methods.methods = {cash};
  doc.sessions.enable_pc_postpaid = true;
  doc.sessions.cancel_limit_minutes = 10;
  doc.system.reservations_enabled = false;
}

// A base listed before WindowCafe, so the snapshot is taken before any of the café is built.
struct SavedSettings {
  st::Settings saved = st::global_settings()->snapshot();
};

struct Cafe : SavedSettings, WindowCafe {
  Cafe()
      : WindowCafe([] {
          // Takes a fresh snapshot on each call, so calls after the constructor's replace() see
          // the test prices.
          return std::make_shared<spr::PricingSettingsView const>(
              spr::pricing_settings_of(st::global_settings()->snapshot()));
        }) {
    // Pending transactions live outside the fixture, so an earlier test's could otherwise show up
    // in this one.
    money::clear_pending_monetary_transactions();
    auto doc = saved;
    configure(doc);
    st::global_settings()->replace(doc);
    sign_in(add_cashier("ana", rt::Admin{}));
  }
  ~Cafe() {
    st::global_settings()->replace(saved);
    money::clear_pending_monetary_transactions();
  }

  void exec(std::string const& sql) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    auto c = h.app->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Runs f under the record's lock. The plain auto return type drops references, so callers get a
  // copy.
  template <class F>
  auto with_record(std::string const& mac, F f) {
    auto rec = h.record(mac);
    EXPECT_TRUE(rec);
    auto r = (*rec)->lock_blocking();
    return f(*r);
  }

  // A walk-in session as the window starts it (prepaid: ten minutes for
  // 600); the station's session id.
  std::string start(std::string const& mac, cs::PaymentType type) {
    bool const prepaid = type == cs::PaymentType::PrePaid;
    Json args = {{"mac", mac}, {"data", walk_in(type, prepaid ? 600 : 0, prepaid ? 600 : 0)}};
    if (prepaid) args["tx"] = draft("cash", 600);
    bool ok = false;
    auto const answer = call("start_session", args, &ok);
    EXPECT_TRUE(ok) << answer;
    // Empty when the record has no session or no id, which callers check.
    return with_record(mac, [](auto const& r) {
      return r.session && r.session->session_id ? *r.session->session_id : std::string();
    });
  }

  std::uint32_t allowance(std::string const& mac) {
    return with_record(mac, [](auto const& r) { return r.total_seconds; });
  }
  std::int64_t start_charge(std::string const& sid) {
    return count("SELECT charged_amount FROM session_pricing_settlements WHERE session_id = ?1 "
                 "AND settlement_stage = 'start'",
                 sid);
  }
  std::int64_t ledger_total(std::string const& mac) {
    // Refunds count negative and deleted rows are skipped: 600 and 300 paid give 900. No rows give
    // 0.
    return count("SELECT COALESCE(SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END), 0) "
                 "FROM transactions WHERE mac = ?1 AND deleted = 0",
                 mac);
  }
  std::int64_t ledger_rows(std::string const& mac) {
    // Unlike the total, this counts deleted rows too.
    return count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", mac);
  }
  std::int64_t journal() { return count("SELECT COUNT(*) FROM pending_monetary_writes"); }
};

// Without a paid amount "tx" is left out entirely; a paid 0 still sends a draft.
inline Json add_time_args(std::string const& mac, std::int32_t minutes, std::optional<std::int64_t> paid) {
  Json args = {{"mac", mac}, {"minute", minutes}};
  if (paid) args["tx"] = draft("cash", *paid);
  return args;
}

}  // namespace session_time_cafe

