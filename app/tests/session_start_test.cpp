// "start_session" and "get_session_pricing_quote" end to end, for the parts
// of a start without products that go beyond a plain cash start: the figures
// of the prepaid input modes as the station and the ledger see them, rented
// equipment, a start whose commit failed, a start whose row could not be
// booked and its retry, seat
// reservations, and what a fiscal provider would need. The JSON command
// through the dispatcher, simulated stations over loopback, a real database
// file, the live settings set by the test.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <map>

#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_road/start_write.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
namespace money = veradazud_server::money;
using veradazud_types::json_codec::to_json;

namespace {

st::PaymentMethod method(std::string id, std::int64_t discount_bps, std::optional<std::string> pos_route = {}) {
  st::PaymentMethod m;
  m.id = std::move(id);
  m.name = m.id;
  m.method_type = m.id;
  m.active = true;
  m.discount_bps = discount_bps;
  m.pos_route = std::move(pos_route);
  return m;
}

st::EquipmentItem equipment(std::string id, st::EquipmentChargeMode mode, std::int64_t price) {
  st::EquipmentItem e;
  e.id = id;
  e.name = id;
  e.kind = id;
  e.scopes = {st::EquipmentScope{st::EquipmentDeviceKind::Pc, ""}};
  e.included = 0;
  e.max = 3;
  e.mode = mode;
  e.price_minor = price;
  return e;
}

// One minor unit a second; a card method with 10% off; a headset by the hour
// and a second screen once per session.
void configure(st::Settings& doc) {
  doc.pricing.currency_symbol = "$";
  doc.pricing.fraction_digits = 2;
  doc.pricing.base_price_per_hour = 3600;
  doc.pricing.startup_fee = 0;
  doc.pricing.rounding = 0;
  doc.pricing.vat = 0;
  doc.pricing.groups.clear();
  doc.pricing.equipment_items = {equipment("headset", st::EquipmentChargeMode::Hourly, 360),
                                 equipment("screen", st::EquipmentChargeMode::Flat, 200)};
  doc.payment_methods.methods = {method("cash", 0), method("card", 1000)};
  doc.sessions.enable_pc_postpaid = true;
  doc.system.reservations_enabled = false;
}

void reset_process_state() {
  money::clear_pending_monetary_transactions();
  veradazud_server::models::reservation_cloud::clear_snapshot();
  veradazud_server::models::fiscal::invalidate_provider_cache();
}

// The live settings as they were, kept before the café is built.
struct SavedSettings {
  st::Settings saved = st::global_settings()->snapshot();
};

struct Cafe : SavedSettings, WindowCafe {
  std::string cashier;

  Cafe()
      : WindowCafe([] {
          // The station server prices from the live settings, as in the program.
          return std::make_shared<spr::PricingSettingsView const>(
              spr::pricing_settings_of(st::global_settings()->snapshot()));
        }) {
    reset_process_state();
    auto doc = saved;
    configure(doc);
    st::global_settings()->replace(doc);
    cashier = add_cashier("ana", rt::Default{});
    sign_in(cashier);
  }

  ~Cafe() {
    st::global_settings()->replace(saved);
    reset_process_state();
  }

  void change(std::function<void(st::Settings&)> f) { f(*st::global_settings()->lock()); }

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
};

Json prepaid(std::uint32_t total_seconds, std::int64_t net_amount) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PrePaid;
  l.total_seconds = total_seconds;
  l.net_amount = net_amount;
  l.payment_method = "cash";
  l.currency = "$";
  return to_json(l);
}

gen::TransactionDraft draft_of(std::string const& method, std::int64_t charged) {
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = method;
  d.currency = "$";
  d.charged_amount = charged;
  return d;
}
std::size_t logins(fake_station::FakeStation const& s) {
  std::size_t n = 0;
  for (auto const& c : s.received()) n += c.get_if<cs::command::Login>() ? 1 : 0;
  return n;
}

Json const STARTED = {{"fiscal_receipt_printing", false}, {"order_items", Json::array()}, {"booking_warning", nullptr},
                      {"seat_opened", true}};

}  // namespace

TEST(SessionStart, EnteredAmountsAndChosenDurationsReachTheStationAndTheLedgerAlike) {
  Cafe cafe;
  struct Case {
    char const* name;
    std::string mac;
    Json args;
    // What the station is told.
    std::uint32_t seconds;
    std::int64_t computed;
    std::int64_t net;
    std::optional<std::int64_t> override_amount;
    std::optional<std::string> note;
    // What the ledger books.
    std::string method;
    std::int64_t base;
    std::int64_t discount;
    std::int64_t gross;
    std::int64_t minutes;
  };
  std::vector<Case> const cases{
      {"amount mode", "02:5d:00:00:00:01",
       {{"data", prepaid(0, 0)}, {"tx", draft("cash", 0)}, {"prepaidInputMode", "amount"}, {"enteredAmountMinor", 700}},
       700, 700, 700, 700, "amount_based_start", "cash", 700, 0, 700, 12},
      // No fiscal device is stored: a card taken on a standalone terminal is
      // booked like cash, with the method's discount.
      {"minutes with the card's discount", "02:5d:00:00:00:02",
       {{"data", prepaid(600, 600)}, {"tx", draft("CARD", 600)}, {"prepaidInputMode", "minutes"},
        {"collectedAmountEdited", false}},
       600, 600, 540, 540, "payment_method_adjustment", "card", 600, 60, 540, 10},
      {"minutes, collection typed by the cashier", "02:5d:00:00:00:03",
       {{"data", [] {
          auto d = prepaid(600, 600);
          d["charged_amount_override"] = 450;
          return d;
        }()},
        {"tx", draft("cash", 600)},
        {"prepaidInputMode", "minutes"},
        {"collectedAmountEdited", true}},
       600, 600, 450, 450, "cashier_manual_collection", "cash", 450, 0, 450, 10},
  };
  for (auto const& c : cases) {
    auto station = cafe.reporting_station(c.mac);
    ASSERT_TRUE(station) << c.name;
    Json args = c.args;
    args["mac"] = c.mac;
    bool ok = false;
    auto const started = cafe.call("start_session", args, &ok);
    ASSERT_TRUE(ok) << c.name << ": " << started;
    EXPECT_EQ(started, STARTED) << c.name;
    auto const login = last_login(*station);
    ASSERT_TRUE(login) << c.name;
    EXPECT_EQ(login->total_seconds, c.seconds) << c.name;
    EXPECT_EQ(login->computed_amount, c.computed) << c.name;
    EXPECT_EQ(login->net_amount, c.net) << c.name;
    EXPECT_EQ(login->charged_amount_override, c.override_amount) << c.name;
    EXPECT_EQ(login->charged_override_note, c.note) << c.name;
    EXPECT_EQ(login->fraction_digits, 2) << c.name;
    auto const row = [&](std::string const& column) {
      return cafe.count("SELECT " + column + " FROM transactions WHERE mac = ?1 AND deleted = 0", c.mac);
    };
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", c.mac), 1) << c.name;
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1 AND payment_method = '" + c.method + "'",
                         c.mac),
              1)
        << c.name;
    EXPECT_EQ(row("base_amount"), c.base) << c.name;
    EXPECT_EQ(row("discount_amount"), c.discount) << c.name;
    EXPECT_EQ(row("gross_amount"), c.gross) << c.name;
    EXPECT_EQ(row("duration_minutes"), c.minutes) << c.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // A refused input sends nothing and books nothing.
  std::string const mac = "02:5d:00:00:00:04";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  EXPECT_EQ(cafe.call("start_session", {{"mac", mac},
                                        {"data", prepaid(0, 0)},
                                        {"tx", draft("cash", 0)},
                                        {"prepaidInputMode", "amount"},
                                        {"enteredAmountMinor", 0}}),
            "invalidAmount");
  EXPECT_EQ(cafe.call("start_session",
                      {{"mac", mac}, {"data", prepaid(0, 0)}, {"tx", draft("cash", 0)}, {"prepaidInputMode", "minutes"}}),
            "invalidDuration");
  EXPECT_EQ(logins(*station), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", mac), 0);
}

TEST(SessionStart, RentedEquipmentIsQuotedRecordedAndCharged) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:01:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  // The station takes the equipment of the settings while it is idle.
  ASSERT_TRUE(eventually([&] { return cafe.with_record(mac, [](auto const& r) { return r.equipment.size(); }) == 2; }));
  Json const counts = Json::array({Json::array({" HEADSET ", 2}), Json::array({"screen", 1})});

  // The quote needs the first permission of the sign-in area; a plain
  // cashier has none.
  EXPECT_EQ(cafe.call("get_session_pricing_quote", {{"mac", mac}, {"totalSeconds", 600}}), "cashierPermissionDenied");
  cafe.sign_in(cafe.add_cashier("boss", rt::Admin{}));
  bool ok = false;
  auto const quote = cafe.call("get_session_pricing_quote", {{"mac", mac}, {"totalSeconds", 600}, {"equipmentCounts", counts}},
                               &ok);
  ASSERT_TRUE(ok) << quote;
  // 600 s of time, two headsets at 360 an hour each for 600 s, one screen once.
  EXPECT_EQ(quote["computed_amount"], 600 + 120 + 200) << quote;
  EXPECT_EQ(quote["currency"], "$");
  EXPECT_EQ(quote["fraction_digits"], 2);
  // Quoting changes nothing on the station.
  EXPECT_EQ(cafe.with_record(mac, [](auto const& r) { return r.equipment[0].count + r.equipment[1].count; }), 0u);
  // A station that is not registered is quoted without surcharges.
  auto const bare = cafe.call("get_session_pricing_quote",
                              {{"mac", "02:5d:00:00:01:99"}, {"totalSeconds", 600}, {"equipmentCounts", counts}}, &ok);
  ASSERT_TRUE(ok) << bare;
  EXPECT_EQ(bare["computed_amount"], 600);

  // The start records the counts on the station; the start's pricing charges
  // them and the ledger books what the station holds.
  auto const started = cafe.call(
      "start_session",
      {{"mac", mac}, {"data", prepaid(600, 600)}, {"tx", draft("cash", 600)}, {"prepaidInputMode", "minutes"},
       {"equipmentCounts", counts}},
      &ok);
  ASSERT_TRUE(ok) << started;
  auto const chosen = cafe.with_record(mac, [](auto const& r) {
    std::map<std::string, std::uint32_t> out;
    for (auto const& e : r.equipment) out[e.item_id] = e.count;
    return out;
  });
  EXPECT_EQ(chosen, (std::map<std::string, std::uint32_t>{{"headset", 2}, {"screen", 1}}));
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE mac = ?1", mac), 920);

  // The quote is a cashier's command.
  cafe.h.server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_EQ(cafe.call("get_session_pricing_quote", {{"mac", mac}, {"totalSeconds", 600}}), "cashierRequired");
}

TEST(SessionStart, ARowThatCouldNotBeBookedIsBookedByTheNextStartOnce) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:02:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  Json const args = {{"mac", mac}, {"data", prepaid(600, 600)}, {"tx", draft("cash", 600)}};

  // The ledger refuses the row after the seat opened: the seat stays open,
  // the row waits in memory and its journal entry stays armed.
  cafe.exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'ledger down'); END");
  EXPECT_EQ(cafe.call("start_session", args), "transaction_write_failed");
  EXPECT_EQ(logins(*station), 1u);
  auto const sid = cafe.with_record(mac, [](auto const& r) { return r.session ? r.session->session_id : std::nullopt; });
  ASSERT_TRUE(sid);
  EXPECT_EQ(money::pending_monetary_transactions_snapshot().size(), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'armed'"), 1);

  // The next start on the station books the waiting row instead of starting again.
  cafe.exec("DROP TRIGGER ledger_down");
  bool ok = false;
  auto const retried = cafe.call("start_session", args, &ok);
  ASSERT_TRUE(ok) << retried;
  EXPECT_EQ(retried, STARTED);
  EXPECT_EQ(logins(*station), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1 AND gross_amount = 600", mac), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_TRUE(money::pending_monetary_transactions_snapshot().empty());
}

// The journal row, the settlement and the runtime row share the start's one
// commit: when any of them cannot be written, none is, no login goes out and
// the station is free for the next start, which books the bill once.
TEST(SessionStart, AStartWhoseCommitFailsLeavesNothingAndOpensNoSeat) {
  Cafe cafe;
  struct Case {
    char const* write;  // the table that refuses its row
    std::string mac;
    std::string error;  // the answer, or its beginning
  };
  std::vector<Case> const cases{
      {"pending_monetary_writes", "02:5d:00:00:02:11", "transaction_write_failed"},
      {"session_pricing_settlements", "02:5d:00:00:02:12", "start_session error: prepaidSettlementFailed:"},
      {"client_runtime_sessions", "02:5d:00:00:02:13", "start_session error: prepaidSettlementFailed:"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.write);
    auto station = cafe.reporting_station(c.mac);
    ASSERT_TRUE(station);
    Json const args = {{"mac", c.mac}, {"data", prepaid(600, 600)}, {"tx", draft("cash", 600)}};
    cafe.exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.write +
              " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto const refused = cafe.call("start_session", args);
    ASSERT_TRUE(refused.is_string()) << refused;
    EXPECT_TRUE(refused.get<std::string>().starts_with(c.error)) << refused;
    EXPECT_EQ(logins(*station), 0u);
    EXPECT_FALSE(cafe.with_record(c.mac, [](auto const& r) { return r.session.has_value(); }));
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", c.mac), 0);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE client_mac = ?1", c.mac), 0);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", c.mac), 0);

    cafe.exec("DROP TRIGGER refuse");
    bool ok = false;
    auto const started = cafe.call("start_session", args, &ok);
    ASSERT_TRUE(ok) << started;
    EXPECT_EQ(started, STARTED);
    EXPECT_EQ(logins(*station), 1u);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", c.mac), 1);
    EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE mac = ?1", c.mac), 600);
    EXPECT_EQ(cafe.count("SELECT charged_amount FROM session_pricing_settlements WHERE client_mac = ?1", c.mac), 600);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", c.mac), 1);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  }
}

TEST(SessionStart, AnEarlierAttemptWaitingUnderTheFinalKeyIsBookedAndTheNewJournalRowDropped) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:02:02";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  // An earlier attempt of this very start (same session id, same row) waits
  // in memory; the station does not run its session, so the retry check
  // before the start finds nothing.
  std::string const sid = "4242";
  auto const earlier = veradazud_server::models::session_road::compose_start_row(
      spr::pricing_settings_of(st::global_settings()->snapshot()), draft_of("cash", 600), mac, 600, {}, cafe.cashier,
      veradazud_server::models::session_road::station_label(*cafe.h.app->db, mac));
  money::remember_pending_monetary_tx(money::pc_start_monetary_tx_key(sid, earlier), earlier, std::nullopt, 2);

  auto data = prepaid(600, 600);
  data["session_id"] = sid;
  bool ok = false;
  auto const started = cafe.call("start_session", {{"mac", mac}, {"data", data}, {"tx", draft("cash", 600)}}, &ok);
  ASSERT_TRUE(ok) << started;
  EXPECT_EQ(started, STARTED);
  EXPECT_EQ(logins(*station), 1u);
  // One row of 600, the earlier one, and no journal entry left to book it a
  // second time. A session id that reads as a number is no archive row id:
  // the row carries none and is linked to the session by its id.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", mac), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE mac = ?1", mac), 600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1 AND session_id IS NULL", mac), 1);
  EXPECT_EQ(cafe.count("SELECT t.gross_amount FROM transactions t JOIN session_ledger_links l ON l.transaction_id = "
                       "t.id WHERE l.runtime_session_id = ?1",
                       sid),
            600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_TRUE(money::pending_monetary_transactions_snapshot().empty());
}

TEST(SessionStart, ReservationsAndAFiscalProviderStopTheStartBeforeTheSeatOpens) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:03:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  Json const args = {{"mac", mac}, {"data", prepaid(600, 600)}, {"tx", draft("cash", 600)}};

  // A reservation of this seat in five minutes, by someone else.
  auto const label = cafe.with_record(mac, [&](auto const& r) {
    return veradazud_server::models::reservation_guard::seat_label_of(r.display_name, r.hostname, r.mac_address);
  });
  veradazud_server::models::reservation_guard::ReservationLite held;
  held.kind = "pc";
  held.seat_label = label;
  held.member_ids = {"m-9"};
  held.start_epoch = veradazud_server::models::reservation_cloud::now_epoch() + 300;
  held.end_epoch = held.start_epoch + 3600;
  held.active = true;
  namespace cloud = veradazud_server::models::reservation_cloud;
  cloud::store_snapshot({held}, cloud::now_epoch());

  // With a fiscal device stored the sale needs its document, and a card the
  // provider's terminal: neither is built into this server. The refusal
  // comes after the reservation check, so it also shows the check passed.
  std::string const no_document = "fiscalProviderUnsupported:odeal";
  cafe.exec("INSERT INTO integration_devices (id, brand, active, sort_order) VALUES ('pos-1', 'odeal', 1, 0)");
  veradazud_server::models::fiscal::invalidate_provider_cache();
  cafe.change([](st::Settings& s) {
    s.payment_methods.methods.push_back(method("pos", 0, "card"));
    // The provider takes cash too: its own route for the cash method.
    for (auto& m : s.payment_methods.methods)
      if (m.id == "cash") m.pos_route = "cash";
  });
  // Reservations switched off: nothing to check.
  EXPECT_EQ(cafe.call("start_session", args), no_document);
  cafe.change([](st::Settings& s) { s.system.reservations_enabled = true; });
  // While reservations were off, any station's ping may have cleared the
  // list (nothing to keep): it is stored again now that they are on.
  cloud::store_snapshot({held}, cloud::now_epoch());
  EXPECT_EQ(cafe.call("start_session", args), "reservation_conflict_pc");
  // A list older than five minutes is not trusted.
  cloud::store_snapshot({held}, cloud::now_epoch() - 301);
  EXPECT_EQ(cafe.call("start_session", args), no_document);
  cloud::store_snapshot({held}, cloud::now_epoch());
  // The cashier's confirmation skips the check.
  Json confirmed = args;
  confirmed["confirmOverride"] = true;
  EXPECT_EQ(cafe.call("start_session", confirmed), no_document);
  Json by_card = confirmed;
  by_card["tx"] = draft("pos", 600);
  EXPECT_EQ(cafe.call("start_session", by_card), "cardTerminalUnsupported");
  EXPECT_EQ(logins(*station), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // Without the device, the cashier's confirmation starts despite the reservation.
  cafe.exec("DELETE FROM integration_devices");
  veradazud_server::models::fiscal::invalidate_provider_cache();
  bool ok = false;
  auto const started = cafe.call("start_session", confirmed, &ok);
  ASSERT_TRUE(ok) << started;
  EXPECT_EQ(logins(*station), 1u);
}
