#pragma once
// The café of the tests that pause, correct and move running sessions: the
// window's dispatcher over a station server on loopback with a real
// database file, cash at one minor unit a second, an administrator signed
// in, and helpers to start a walk-in session and read a station's record.

#include <string>

#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

namespace moving_cafe {

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;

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
  doc.system.reservations_enabled = false;
}

struct SavedSettings {
  st::Settings saved = st::global_settings()->snapshot();
};

struct Cafe : SavedSettings, WindowCafe {
  explicit Cafe(void (*more)(st::Settings&) = nullptr)
      : WindowCafe([] {
          return std::make_shared<spr::PricingSettingsView const>(
              spr::pricing_settings_of(st::global_settings()->snapshot()));
        }) {
    veradazud_server::money::clear_pending_monetary_transactions();
    // The action log's lines go to the `logs` table.
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
    auto doc = saved;
    configure(doc);
    if (more) more(doc);
    st::global_settings()->replace(doc);
    sign_in(add_cashier("ana", rt::Admin{}));
  }
  ~Cafe() {
    // The process had no log store before: later tests find none.
    veradazud_server::models::live_log::install_store({});
    st::global_settings()->replace(saved);
    veradazud_server::money::clear_pending_monetary_transactions();
  }

  void exec(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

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
    return session_id(mac);
  }

  std::string session_id(std::string const& mac) {
    return with_record(mac, [](auto const& r) {
      return r.session && r.session->session_id ? *r.session->session_id : std::string();
    });
  }

  cs::ClientStatus status(std::string const& mac) {
    return with_record(mac, [](auto const& r) { return r.status; });
  }

  std::int64_t open_segments(std::string const& sid) {
    return count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1 AND segment_end IS NULL", sid);
  }
};

}  // namespace moving_cafe
