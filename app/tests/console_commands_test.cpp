// The window's console session commands through the dispatcher on a real
// database file and data folder: the table of rows (decoding, sign-in), the
// money of a stop read back against its bill, the running session's rows and
// the console statistics within each cashier's report rights.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "money_app_support.hpp"
#include "session_ledger.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace cc = veradazud_server::models::console_container;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

// A fixed starting second for the test clock, so that start times and notes can be computed
// exactly.
constexpr std::int64_t T0 = 1'700'000'000;

// One console, PS-1, exists both as a database row and in the live registry under the same id. The
// tests set its clock and its running charge by hand, so the amounts do not depend on real time.
struct ConsoleDesk {
  ConsoleDesk() {
    veradazud_server::models::app_paths::init(m.home.install_root(), {});
    auto s = veradazud_types::types::settings::global_settings()->snapshot();
    // Rounding, VAT, the start-up fee and equipment would each change a computed amount. With them
    // off, an hour at 6000 costs exactly 6000.
    s.pricing.rounding = 0;
    s.pricing.vat = 0;
    s.pricing.console_startup_fee = 0;
    s.pricing.equipment_items.clear();
    s.pricing.calculate_by_minutes = false;
    veradazud_types::types::settings::global_settings()->replace(s);
    // The container has to be in the state before `*m.state` is handed to it further down.
    m.state->console_container = cc::ConsoleContainer::new_shared();
    m.state->server->lock_blocking()->app_state = m.state;
    {
      auto c = m.state->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                          "('PS-1', 'PS5', 'custom', 6000)"));
      // The row id is read on the connection that did the insert, before anything else is inserted
      // there. The registry entry below must carry the same id, or sessions would be archived for
      // another device.
      device_id = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    auto g = m.state->console_container->lock_blocking();
    g->app_state = *m.state;
    // The container asks this function for the time, so assigning to `now` moves its clock. The
    // value is atomic because it can be read from a different thread than the one that sets it.
    g->set_clock([this] { return now.load(); });
    auto d = cc::ConsoleDevice::make_new();
    d.device_id = device_id;
    d.session_info.device_id = device_id;
    d.name = "PS-1";
    d.price_per_hour = 6000;
    g->consoles.emplace("PS-1", std::move(d));
  }
  // Each test ends with this check that archived sessions and their bills agree, so a test that
  // breaks the ledger fails even without its own assertion. `m` is a member and is destroyed only
  // after this body, so the database is still there.
  ~ConsoleDesk() {
    {
      auto c = m.state->db->get_conn();
      session_ledger::expect_every_console_session_agrees_with_its_bill(*c);
    }
    // Both links set in the constructor are dropped, because the state holds the server and the
    // container while they refer back to it.
    m.state->server->lock_blocking()->app_state.reset();
    m.state->console_container->lock_blocking()->app_state.reset();
  }
  // Starts with no time bought, not prepaid and without cost or member. It goes to the container
  // directly, so no command and no ledger row is involved.
  void start_postpaid() {
    ASSERT_TRUE(m.state->console_container->lock_blocking()->start_session("PS-1", 0, false, 0, std::nullopt,
                                                                            std::nullopt, {}));
  }
  // The running charge as the loop's tick sets it.
  void bill(std::int64_t cost) { m.state->console_container->lock_blocking()->consoles.at("PS-1").cost = cost; }
  std::int64_t q(std::string const& sql) { return m.count(sql.c_str()); }

  MoneyApp m;
  std::atomic<std::int64_t> now{T0};
  std::uint32_t device_id = 0;
};

// The window's cash ledger draft, encoded as the window sends the whole record.
Json cash(std::string type, std::int64_t amount) {
  // An amount of 0 is used for stops, where the command itself works out what is left to pay.
  veradazud_types::types::general::TransactionDraft t;
  t.transaction_type = std::move(type);
  t.payment_method = "cash";
  t.currency = "$";
  t.charged_amount = amount;
  return veradazud_types::json_codec::to_json(t);
}

// A console record as the window sends it.
Json record(std::uint32_t id, std::string name, bool is_table = false, std::int64_t price = 3000) {
  // A new console is sent with id 0; the real id comes from the database and is in the answer.
  gen::ConsoleDeviceInfo r;
  r.id = id;
  r.name = std::move(name);
  r.console_type = "PS5";
  r.pricing_type = gen::ConsolePricingType::Custom;
  r.price = price;
  r.is_table = is_table;
  return veradazud_types::json_codec::to_json(r);
}

// Nobody is signed in for the loop. Complete arguments reach the access check and give
// "cashierRequired", while a missing key is reported first, so decoding comes before the access
// check.
TEST(ConsoleCommands, EveryRowDecodesItsKeysAndWantsACashier) {
  ConsoleDesk d;
  struct Row {
    char const* command;
    Json args;
    char const* first_key;  // none for a command without arguments
  };
  Row const rows[] = {
      {"get_console_count", Json::object(), nullptr},
      {"get_all_consoles_count", Json::object(), nullptr},
      {"get_console_types", Json::object(), nullptr},
      {"get_console", {{"name", "PS-1"}}, "name"},
      {"set_console_floor", {{"id", 1}, {"floorId", 2}}, "id"},
      {"set_console_table_label", {{"id", 1}, {"label", "A"}}, "id"},
      {"start_console_session", {{"name", "PS-1"}, {"minutes", 60}, {"prepaid", true}, {"cost", 600}}, "name"},
      {"stop_console_session", {{"name", "PS-1"}}, "name"},
      {"collect_console_partial_payment", {{"name", "PS-1"}, {"paidAmount", 100}, {"paymentMethod", "cash"}}, "name"},
      {"get_console_partial_paid_total", {{"name", "PS-1"}}, "name"},
      {"add_time_console_session", {{"name", "PS-1"}, {"minute", 30}}, "name"},
      {"cancel_console_session", {{"name", "PS-1"}}, "name"},
      {"pause_console_session", {{"name", "PS-1"}}, "name"},
      {"resume_console_session", {{"name", "PS-1"}}, "name"},
      {"set_console_equipment_count", {{"name", "PS-1"}, {"key", "controller"}, {"count", 2}}, "name"},
      {"set_console_session_start_time", {{"name", "PS-1"}, {"startTime", T0}, {"reason", "late start"}}, "name"},
      {"get_add_time_quote_console", {{"name", "PS-1"}, {"addSeconds", 60}}, "name"},
      {"get_console_stats", {{"filter", {{"date_key", "today"}}}, {"weekDay", 1}}, "filter"},
      {"get_consoles", Json::object(), nullptr},
      {"add_console", {{"console", record(0, "PS-2")}}, "console"},
      {"update_console", {{"console", record(1, "PS-2")}}, "console"},
      {"delete_console", {{"id", 1}}, "id"},
      {"delete_consoles", {{"ids", {1}}}, "ids"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.command);
    bool ok = true;
    EXPECT_EQ(d.m.call(r.command, r.args, &ok), "cashierRequired");
    EXPECT_FALSE(ok);
    // A command without arguments has no key that could be missing.
    if (!r.first_key) continue;
    // Only the first key is taken out, so the message has to name exactly that one.
    auto missing = r.args;
    missing.erase(r.first_key);
    EXPECT_EQ(d.m.call(r.command, missing, &ok),
              std::string("invalid args `") + r.first_key + "` for command `" + r.command + "`: command " + r.command +
                  " missing required key " + r.first_key);
    EXPECT_FALSE(ok);
  }
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  bool ok = true;
  // The value is case sensitive: "Tip" is refused and the message names the key, whereas "tip" is
  // accepted in the overpay test.
  auto const tip = d.m.call("stop_console_session", {{"name", "PS-1"}, {"overpayResolution", "Tip"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(tip.get<std::string>().find("overpayResolution"), std::string::npos) << tip;
  // 300 does not fit a week day and has to be refused, not cut down to some smaller number.
  d.m.call("get_console_stats", {{"filter", {{"date_key", "today"}}}, {"weekDay", 300}}, &ok);
  EXPECT_FALSE(ok);
  // None of the refused calls, the starts and payments among them, may have left a money row.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 0);
}

TEST(ConsoleCommands, AStopOfAPartPaidSessionBooksTheRestAndTheLedgerMatchesTheBill) {
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  d.start_postpaid();
  // The charge is set by hand to 5000; no loop runs here that would work it out.
  d.bill(5000);
  // The answer is the total paid so far and not the single payment: 500 first, then 500 + 1500 =
  // 2000.
  EXPECT_EQ(d.m.call("collect_console_partial_payment", {{"name", "PS-1"}, {"paidAmount", 500}, {"paymentMethod", "cash"}}),
            500);
  EXPECT_EQ(d.m.call("collect_console_partial_payment", {{"name", "PS-1"}, {"paidAmount", 1500}, {"paymentMethod", "cash"}}),
            2000);
  EXPECT_EQ(d.m.call("get_console_partial_paid_total", {{"name", "PS-1"}}), 2000);
  // The draft says 0 and the stop books the difference itself: 5000 less the 2000 already paid is
  // 3000.
  EXPECT_EQ(d.m.call("stop_console_session", {{"name", "PS-1"}, {"tx", cash("consoles", 0)}}),
            (Json{{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(d.q("SELECT amount FROM console_sessions"), 5000);
  // Refunds count as negative, so this is the net takings. They must equal the archived amount,
  // 500 + 1500 + 3000 = 5000.
  EXPECT_EQ(d.q("SELECT SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END) FROM transactions "
                "WHERE transaction_type = 'consoles'"),
            d.q("SELECT amount FROM console_sessions"));
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consoleStopSession'"), 1);
  EXPECT_EQ(d.m.call("stop_console_session", {{"name", "PS-1"}, {"tx", cash("consoles", 0)}}),
            "console_session_not_active");
  // Two part payments and the rest make three rows; the second stop added none.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 3);
}

TEST(ConsoleCommands, ACancelNeedsTheCancelRightWithTheReadBit) {
  ConsoleDesk d;
  // The bit 0x100000 alone is not enough. The role "both" adds 0x1, and only then is the cancel
  // allowed.
  auto const role = d.m.add_role("canceller", [](gen::CashierRole& r) { r.auth_mask = 0x100000; });
  d.m.sign_in(d.m.add_cashier("cathy", rt::Role{role}));
  d.start_postpaid();
  EXPECT_EQ(d.m.call("cancel_console_session", {{"name", "PS-1"}}), "cashierPermissionDenied");
  auto const both = d.m.add_role("both", [](gen::CashierRole& r) { r.auth_mask = 0x100001; });
  d.m.sign_in(d.m.add_cashier("bob", rt::Role{both}));
  // A name of blanks is empty after trimming and matches no console, while the padded " PS-1 " on
  // the next line is found.
  EXPECT_EQ(d.m.call("cancel_console_session", {{"name", "  "}}), "consoleStateError");
  EXPECT_EQ(d.m.call("cancel_console_session", {{"name", " PS-1 "}}), Json());
  // The cancel leaves a ledger row of its own type, so the stopped session stays traceable.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_cancel'"), 1);
}

TEST(ConsoleCommands, TheRunningSessionIsCorrectedAndQuoted) {
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  d.now = T0;
  d.start_postpaid();
  // The clock now stands 100 minutes after the start, so the corrected start times below all lie
  // in the past.
  d.now = T0 + 100 * 60;
  // A reason of two letters is too short, and the start time stays as it was.
  EXPECT_EQ(d.m.call("set_console_session_start_time", {{"name", "PS-1"}, {"startTime", T0 - 90 * 60}, {"reason", "ab"}}),
            "consoleStartTimeReasonRequired");
  EXPECT_EQ(d.m.call("set_console_session_start_time",
                     {{"name", "PS-1"}, {"startTime", T0 - 90 * 60}, {"reason", "came in earlier"}}),
            Json());
  // The log keeps the shift with its sign: from T0 back to T0 - 90 minutes is -90, followed by the
  // reason.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consoleStartTimeChanged' AND message LIKE "
                "'%delta_minutes=-90 note=came in earlier'"),
            1);
  {
    // An archived session of the same device with start and end both at T0 - 30 minutes. Moving
    // the running session to that very second would give one console two sessions with the same
    // start.
    auto c = d.m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO console_sessions (device_id, start_time, end_time) VALUES (?1, ?2, ?2)",
                        d.device_id, T0 - 30 * 60));
  }
  EXPECT_EQ(d.m.call("set_console_session_start_time",
                     {{"name", "PS-1"}, {"startTime", T0 - 30 * 60}, {"reason", "came in earlier"}}),
            "consoleStartTimeCollidesWithArchive");

  // 3600 seconds at 6000 an hour quote 6000, all of it in the first segment.
  auto const quote = d.m.call("get_add_time_quote_console", {{"name", "PS-1"}, {"addSeconds", 3600}});
  EXPECT_EQ(quote["computed_amount"], 6000) << quote;
  EXPECT_EQ(quote["segments"][0]["calculated_amount"], 6000) << quote;
  EXPECT_EQ(d.m.call("get_add_time_quote_console", {{"name", "nope"}, {"addSeconds", 3600}}), "consoleStateError");

  EXPECT_EQ(d.m.call("pause_console_session", {{"name", "PS-1"}}), true);
  // The answer tells whether anything changed: pausing a paused session gives false and writes no
  // log line, so only two lines are counted below.
  EXPECT_EQ(d.m.call("pause_console_session", {{"name", "PS-1"}}), false);
  EXPECT_EQ(d.m.call("resume_console_session", {{"name", "PS-1"}}), true);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action IN ('consolePauseSession', 'consoleResumeSession')"), 2);
  // The equipment list was emptied by the desk, so no key can be known.
  EXPECT_EQ(d.m.call("set_console_equipment_count", {{"name", "PS-1"}, {"key", "controller"}, {"count", 2}}),
            "equipmentNotConfigured");
}

TEST(ConsoleCommands, ConsoleStatisticsStayWithinTheCashiersReportRights) {
  ConsoleDesk d;
  // The bit 0x1 opens the reports and 0x4 adds today's. The role further down has only 0x1 and is
  // refused.
  auto const today_only = d.m.add_role("today", [](gen::CashierRole& r) { r.report_mask = 0x1 | 0x4; });
  d.m.sign_in(d.m.add_cashier("tina", rt::Role{today_only}));
  bool ok = false;
  // Asking for a wider period than allowed is not an error. The call succeeds and gives the same
  // answer as asking for today.
  auto const week = d.m.call("get_console_stats", {{"filter", {{"date_key", "thisWeek"}}}, {"weekDay", 1}}, &ok);
  EXPECT_TRUE(ok) << week;
  auto const today = d.m.call("get_console_stats", {{"filter", {{"date_key", "today"}}}, {"weekDay", 1}}, &ok);
  EXPECT_EQ(week, today);
  auto const view_only = d.m.add_role("view", [](gen::CashierRole& r) { r.report_mask = 0x1; });
  d.m.sign_in(d.m.add_cashier("vera", rt::Role{view_only}));
  EXPECT_EQ(d.m.call("get_console_stats", {{"filter", {{"date_key", "thisWeek"}}}, {"weekDay", 1}}),
            "cashierPermissionDenied");
}

TEST(ConsoleCommands, TheRecordsAreReadFromTheLiveRegistryAndTheFloorAndTableLabelChangeInPlace) {
  ConsoleDesk d;
  {
    auto c = d.m.state->db->get_conn();
    // The table is inserted only in the database and not in the live registry. The count of 1 and
    // the single type "PS5" below show that these commands read the registry.
    ASSERT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price, is_table) VALUES "
                        "('Table-1', 'Bar table', 'custom', 0, 1)"));
    ASSERT_TRUE(c->exec("INSERT INTO floors (id, name) VALUES (2, 'Upstairs')"));
  }
  auto const reader = d.m.add_role("reader", [](gen::CashierRole& r) { r.console_mask = 0x1; });
  d.m.sign_in(d.m.add_cashier("rita", rt::Role{reader}));
  EXPECT_EQ(d.m.call("get_console_count", Json::object()), 1);
  // The pair is running and idle: [0, 1] now, and [1, 0] once the session has started.
  EXPECT_EQ(d.m.call("get_all_consoles_count", Json::object()), Json::array({0, 1}));
  EXPECT_EQ(d.m.call("get_console_types", Json::object()), Json::array({"PS5"}));
  EXPECT_EQ(d.m.call("get_console", {{"name", "PS-1"}})["name"], "PS-1");
  // An unknown name gives null here, not an error text.
  EXPECT_EQ(d.m.call("get_console", {{"name", "nope"}}), Json());
  // The right to read does not include changing the floor, and the database must show that nothing
  // was written.
  EXPECT_EQ(d.m.call("set_console_floor", {{"id", d.device_id}, {"floorId", 2}}), "cashierPermissionDenied");
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE floor_id IS NOT NULL"), 0);

  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(d.m.call("set_console_floor", {{"id", d.device_id}, {"floorId", 2}}), Json());
  EXPECT_EQ(d.q("SELECT floor_id FROM consoles WHERE name = 'PS-1'"), 2);
  EXPECT_EQ(d.m.call("get_console", {{"name", "PS-1"}})["floor_id"], 2);
  // Leaving out floorId clears the floor; it does not mean "keep the old one".
  EXPECT_EQ(d.m.call("set_console_floor", {{"id", d.device_id}}), Json());
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE floor_id IS NOT NULL"), 0);
  EXPECT_EQ(d.m.call("set_console_floor", {{"id", 999}, {"floorId", 2}}), "Console not found");
  // There is no floor 7, so SQLite refuses the write and its text becomes the answer. The next
  // line checks that the live entry did not take the refused floor either.
  EXPECT_EQ(d.m.call("set_console_floor", {{"id", d.device_id}, {"floorId", 7}}), "FOREIGN KEY constraint failed");
  EXPECT_EQ(d.m.call("get_console", {{"name", "PS-1"}})["floor_id"], Json());
  // Setting and clearing are logged; the calls that were refused leave no line.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consoleFloorChanged'"), 2);

  // An Idle console keeps no label; a blank one clears it; a running one keeps it.
  EXPECT_EQ(d.m.call("set_console_table_label", {{"id", d.device_id}, {"label", "Window"}}), Json());
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE table_label IS NOT NULL"), 0);
  d.start_postpaid();
  EXPECT_EQ(d.m.call("get_all_consoles_count", Json::object()), Json::array({1, 0}));
  // The blanks around the label are trimmed before it goes to the database and to the live entry.
  EXPECT_EQ(d.m.call("set_console_table_label", {{"id", d.device_id}, {"label", " Window "}}), Json());
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE table_label = 'Window'"), 1);
  EXPECT_EQ(d.m.call("get_console", {{"name", "PS-1"}})["table_label"], "Window");
  EXPECT_EQ(d.m.call("set_console_table_label", {{"id", d.device_id}, {"label", "  "}}), Json());
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE table_label IS NOT NULL"), 0);
  EXPECT_EQ(d.m.call("set_console_table_label", {{"id", 999}, {"label", "X"}}), "console_not_found");
}

TEST(ConsoleCommands, ConsolesAreAddedChangedAndDeletedInTheDatabaseAndTheLiveRegistry) {
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  auto count = [&] { return d.m.call("get_console_count", Json::object()); };

  // The name is trimmed and cut to 255 characters; a second console of that name is the database's refusal.
  std::string const long_name(300, 'X');
  // Trimming comes before the cut: the 300 letters remain and become 255. Cutting first would have
  // counted the two leading blanks and left 253 letters.
  auto const added = d.m.call("add_console", {{"console", record(0, "  " + long_name + " ")}});
  ASSERT_TRUE(added.is_object()) << added;
  EXPECT_EQ(added["name"], long_name.substr(0, 255));
  auto const new_id = added["id"].get<std::uint32_t>();
  // The desk's own console has the lowest id, so leaving that one out selects the new row.
  EXPECT_EQ(d.q("SELECT length(name) FROM consoles WHERE id <> (SELECT MIN(id) FROM consoles)"), 255);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(d.m.call("get_console", {{"name", long_name.substr(0, 255)}})["price_per_hour"], 3000);
  // The 300 letters are cut to the same 255, so the clash shows up only after the cut.
  auto const again = d.m.call("add_console", {{"console", record(0, long_name)}});
  ASSERT_TRUE(again.is_string()) << again;
  EXPECT_NE(again.get<std::string>().find("UNIQUE constraint failed"), std::string::npos) << again;
  EXPECT_EQ(d.m.call("add_console", {{"console", record(0, "PS-9", false, -1)}}), "invalidAmount");
  EXPECT_EQ(count(), 2);
  // The registry and the database must agree after a refusal: the two failed adds left neither a
  // live entry nor a row.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles"), 2);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consoleAdded'"), 1);

  // A running console keeps its table mode; a rename takes the live session along.
  d.start_postpaid();
  // The record differs from the stored one by the table flag, and the session is running. The
  // refusal comes before any write, as the count below shows.
  EXPECT_EQ(d.m.call("update_console", {{"console", record(d.device_id, "PS-1", true)}}),
            "console_table_mode_change_requires_idle");
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles WHERE is_table = 1"), 0);
  // Name and price may change during a session. The live entry moves to the new key, so the old
  // name finds nothing and the new one is still Online.
  EXPECT_EQ(d.m.call("update_console", {{"console", record(d.device_id, " PS-Front ", false, 4000)}})["name"],
            "PS-Front");
  EXPECT_EQ(d.m.call("get_console", {{"name", "PS-1"}}), Json());
  auto const moved = d.m.call("get_console", {{"name", "PS-Front"}});
  EXPECT_EQ(moved["status"], "Online");
  EXPECT_EQ(moved["price_per_hour"], 4000);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(d.m.call("update_console", {{"console", record(999, "Ghost")}}), "console_not_found");
  // Only the change that went through is logged, not the refused one or the unknown id.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consoleUpdated'"), 1);

  // A live bill is never dropped: a running session or open orders refuse the whole delete.
  {
    // Orders refer to a console through its station key in the `mac` column, so the key is built
    // from the id by the same function the program uses.
    auto c = d.m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', 250)",
                        cc::console_station_key(new_id)));
  }
  EXPECT_EQ(d.m.call("get_consoles", Json::object())[long_name.substr(0, 255)]["open_orders_total"], 250);
  EXPECT_EQ(d.m.call("delete_console", {{"id", d.device_id}}), "consoleHasOpenSession");
  // The new console has no session, but its open order of 250 blocks it just as well. Nothing at
  // all is deleted, although the other id does not even exist.
  EXPECT_EQ(d.m.call("delete_consoles", {{"ids", {new_id, 99}}}), "consoleHasOpenSession");
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles"), 2);
  EXPECT_EQ(count(), 2);
  {
    auto c = d.m.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE orders SET status = 'closed'"));
  }
  // The answer lists the ids really deleted: 99 is unknown and left out without failing the call.
  // If no id matches, as in the next call, it becomes an error.
  EXPECT_EQ(d.m.call("delete_consoles", {{"ids", {new_id, 99}}}), Json::array({new_id}));
  EXPECT_EQ(d.m.call("delete_consoles", {{"ids", {99}}}), "No consoles were deleted");
  EXPECT_EQ(d.m.call("delete_console", {{"id", 99}}), "Console not found");
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM consoles"), 1);
  // A delete of several consoles writes one audit entry without a target id, its snapshots kept as
  // an array with one element here. The single delete below stores its id and a plain object
  // instead.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM audit_log WHERE action = 'console.delete' AND target_id IS NULL AND "
                "json_array_length(before_value) = 1 AND json_extract(before_value, '$[0].id') = " +
                std::to_string(new_id)),
            1);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM logs WHERE action = 'consolesDeleted'"), 1);

  // Once the session is stopped the console goes, with its snapshot in the audit entry.
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->stop_session("PS-Front"));
  // A session that ran out and waits for its settlement holds the console too.
  d.m.state->console_container->lock_blocking()->pending_prepaid_archives[{d.device_id, T0}] = {};
  // The registry entry is idle by now, so the refusal comes from the pending archive alone. That
  // entry was put in by hand and is cleared by hand.
  EXPECT_EQ(d.m.call("delete_console", {{"id", d.device_id}}), "consoleHasOpenSession");
  d.m.state->console_container->lock_blocking()->pending_prepaid_archives.clear();
  // The single delete answers with the id itself, where the delete of several answers with a list.
  EXPECT_EQ(d.m.call("delete_console", {{"id", d.device_id}}), d.device_id);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM audit_log WHERE action = 'console.delete' AND target_id = '" +
                std::to_string(d.device_id) + "' AND json_extract(before_value, '$.name') = 'PS-Front'"),
            1);
}

}  // namespace

namespace {

TEST(ConsoleCommands, AddedTimeIsBookedUnderItsNoteOnceAndNeverSoldToAMemberOrAnIdleConsole) {
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  // Each call asks for 30 minutes, which are 1800 seconds in the checks below.
  auto add = [&](std::string const& name, Json tx) {
    return d.m.call("add_time_console_session", {{"name", name}, {"minute", 30}, {"tx", std::move(tx)}});
  };
  auto seconds = [&] { return d.m.state->console_container->lock_blocking()->get_console("PS-1")->total_seconds; };

  // Refused before any money step: an unknown console, a console without a session.
  EXPECT_EQ(add("nope", cash("consoles", 500)), "consoleStateError");
  EXPECT_EQ(add("PS-1", cash("consoles", 500)), "console_session_not_active");
  // A refusal at this stage must leave neither a ledger row nor a remembered write that could be
  // booked later.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // A post-paid session: the ledger is down, the time is added once and the row remembered;
  // the same call again books that row and adds nothing.
  d.start_postpaid();
  // Taken before the failing call, so both later checks can show that the time was added exactly
  // once.
  auto const before = seconds();
  {
    auto c = d.m.state->db->get_conn();
    // The trigger aborts every insert into the ledger. This way the time is added while the
    // booking fails, which is the state the retry has to repair.
    ASSERT_TRUE(c->exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); "
                        "END"));
  }
  EXPECT_EQ(add("PS-1", cash("consoles", 500)), "transaction_write_failed");
  EXPECT_EQ(seconds(), before + 1800);
  {
    auto c = d.m.state->db->get_conn();
    ASSERT_TRUE(c->exec("DROP TRIGGER ledger_down"));
  }
  // The same call again finds the remembered row and books it. Time is not added a second time, so
  // the total stays at 1800 above the start.
  EXPECT_EQ(add("PS-1", cash("consoles", 500)), (Json{{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(seconds(), before + 1800);
  // The note joins the device id and the start of the session. That ties the 500 to this session,
  // so it counts as a part payment of it and not of a later one.
  auto const start = d.m.state->console_container->lock_blocking()->get_console("PS-1")->session_start();
  auto const part_note = "partial_payment:console:" + std::to_string(d.device_id) + ":" + std::to_string(start);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions WHERE note = '" + part_note + "' AND gross_amount = 500"), 1);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(d.m.call("get_console_partial_paid_total", {{"name", "PS-1"}}), 500);
  // The stop counts the paid time against the bill of 1500: 1000 more, the ledger equals the bill.
  d.bill(1500);
  EXPECT_EQ(d.m.call("stop_console_session", {{"name", "PS-1"}, {"tx", cash("consoles", 0)}}),
            (Json{{"fiscal_receipt_printing", false}}));
  // The archived amount is the full bill of 1500, not just the 1000 taken at the stop.
  EXPECT_EQ(d.q("SELECT amount FROM console_sessions"), 1500);
  EXPECT_EQ(d.q("SELECT SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END) FROM transactions "
                "WHERE transaction_type = 'consoles'"),
            1500);

  // A prepaid session keeps the draft's own note.
  d.now = T0 + 7200;
  // One hour is bought for 6000, so the half hour added below costs 3000.
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->start_session("PS-1", 3600, true, 6000, std::nullopt,
                                                                          std::nullopt, {}));
  auto draft = cash("consoles", 3000);
  // For a prepaid session the draft's note is kept and not replaced by the part payment note.
  draft["note"] = "Add Time 30";
  EXPECT_EQ(add("PS-1", draft), (Json{{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions WHERE note = 'Add Time 30' AND gross_amount = 3000"), 1);
  EXPECT_EQ(seconds(), 3600u + 1800u);
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->stop_session("PS-1"));

  // A member's console takes no paid time.
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->start_session("PS-1", 0, false, 0, std::string("m-1"),
                                                                          std::string("ann"), {}));
  // The number of rows is taken first, because rows of the earlier sessions are still there and
  // only a change would be wrong.
  auto const rows = d.q("SELECT COUNT(*) FROM transactions");
  EXPECT_EQ(add("PS-1", cash("consoles", 500)), "consoleMemberAddTimeNotAllowed");
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), rows);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->stop_session("PS-1"));
}

}  // namespace

namespace {

// Part payments of 7000 (4000 cash, 3000 card) on a bill of 5000: the 2000
// beyond it goes back as one refund on the stop's method, is kept as a tip
// on the time row, or the bill goes on a guest tab with nothing booked.
TEST(ConsoleCommands, AnOverpayIsRefundedKeptAsATipOrTheBillPutOnATab) {
  // The sessions run on one desk, so the rows of earlier rounds stay in the ledger and the checks
  // work with differences or with the newest row.
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  // Refunds count as negative and deleted rows are left out. COALESCE gives 0 instead of NULL
  // before the first row exists.
  auto const takings = [&] {
    return d.q("SELECT COALESCE(SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END), 0) FROM "
               "transactions WHERE deleted = 0 AND transaction_type = 'consoles'");
  };
  struct Case {
    char const* resolution;
    char const* back_note;
    std::int64_t tip;
  };
  for (auto const& c : {Case{"refund", "overpay_refund", 0}, Case{"tip", "overpay_tip", 2000}}) {
    SCOPED_TRACE(c.resolution);
    // Ten minutes more give each session its own start time, so its part payments are not mixed
    // with those of the session before.
    d.now = d.now + 600;
    d.start_postpaid();
    d.bill(5000);
    auto const before = takings();
    // The answers are running totals again: 4000, then 4000 + 3000 = 7000, which is 2000 more than
    // the bill.
    ASSERT_EQ(d.m.call("collect_console_partial_payment", {{"name", "PS-1"}, {"paidAmount", 4000}, {"paymentMethod", "cash"}}),
              4000);
    ASSERT_EQ(d.m.call("collect_console_partial_payment", {{"name", "PS-1"}, {"paidAmount", 3000}, {"paymentMethod", "card"}}),
              7000);
    EXPECT_EQ(d.m.call("stop_console_session",
                       {{"name", "PS-1"}, {"tx", cash("consoles", 0)}, {"overpayResolution", c.resolution}}),
              (Json{{"fiscal_receipt_printing", false}}));
    // The 2000 go back in cash, the method of the stop's draft, although the last payment was by
    // card. Only the note tells a refund from a tip.
    EXPECT_EQ(d.q(std::string("SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND note = '") + c.back_note +
                  "' AND gross_amount = 2000 AND payment_method = 'cash'"),
              1);
    // Part payments and refunds carry a note, so the newest row without one is the time row. It
    // holds the tip of 2000, or 0 for the refund.
    EXPECT_EQ(d.q("SELECT tip_amount FROM transactions WHERE transaction_type = 'consoles' AND note IS NULL "
                  "ORDER BY id DESC LIMIT 1"),
              c.tip);
    // 7000 paid, 2000 of it back: the bill of 5000 stays.
    EXPECT_EQ(takings() - before, 5000);
    EXPECT_EQ(d.q("SELECT amount FROM console_sessions ORDER BY id DESC LIMIT 1"), 5000);
  }

  d.now = d.now + 600;
  d.start_postpaid();
  d.bill(5000);
  auto const rows = d.q("SELECT COUNT(*) FROM transactions");
  // A bill goes on a tab or is paid, not both: a payment draft together with a tab is refused, and
  // the session runs on for the next call.
  EXPECT_EQ(d.m.call("stop_console_session",
                     {{"name", "PS-1"}, {"chargeToTab", {{"new_tab_name", " "}}}, {"tx", cash("consoles", 0)}}),
            "billChargeWithPayment");
  // The tab's name is blank, so the console's name takes its place, as the query for 'PS-1' shows.
  EXPECT_EQ(d.m.call("stop_console_session", {{"name", "PS-1"}, {"chargeToTab", {{"new_tab_name", " "}}}}),
            (Json{{"fiscal_receipt_printing", false}}));
  // Nothing was paid, so no money row may appear. The debt is found through the archived session,
  // which points to the tab.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), rows);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM guest_tabs WHERE name = 'PS-1'"), 1);
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM console_sessions WHERE tab_id = (SELECT id FROM guest_tabs WHERE name = 'PS-1')"),
            1);
}

}  // namespace

namespace {

TEST(ConsoleCommands, APrepaidStartIsBookedOnceAndAnAmountBuysTimeAboveTheStartUpFeeAndFlatEquipment) {
  ConsoleDesk d;
  d.m.sign_in(d.m.add_cashier("boss", rt::Admin{}));
  // Returns a copy made while the container is locked, so the checks read it without holding the
  // lock.
  auto const console = [&] { return *d.m.state->console_container->lock_blocking()->get_console("PS-1"); };
  // Kept as one value because the retry has to send exactly the same request.
  Json const start{{"name", "PS-1"}, {"minutes", 60}, {"prepaid", true}, {"cost", 600}, {"tx", cash("consoles", 600)}};
  EXPECT_EQ(d.m.call("start_console_session", start), (Json{{"started", true}, {"fiscal_receipt_printing", false}}));
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'consoles' AND mac = 'PS-1' AND "
                "gross_amount = 600"),
            1);
  // The remembered write is gone once its row is booked; one left behind could book the 600 a
  // second time.
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_EQ(console().status, gen::ConsoleStatus::Online);
  EXPECT_EQ(console().total_seconds, 3600u);
  // The window's retry within the minute: answered as started, nothing more booked.
  d.now = T0 + 30;
  // The same request comes 30 seconds later while the session is running. It gets the first answer
  // again and not a refusal, since the window may have missed that answer.
  EXPECT_EQ(d.m.call("start_console_session", start), (Json{{"started", true}, {"fiscal_receipt_printing", false}}));
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 1);
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->stop_session("PS-1"));

  // By amount: a start-up fee of 500 and a second controller at a flat 200, at 3600 an hour.
  {
    // The prices are changed on the live entry only. The lock is released at the end of this
    // block, before the commands need it.
    auto g = d.m.state->console_container->lock_blocking();
    auto& dev = g->consoles.at("PS-1");
    dev.price_per_hour = 3600;
    dev.startup_fee = 500;
    veradazud_types::types::general::ConsoleEquipmentState pad;
    pad.item_id = "controller";
    pad.name = "Controller";
    pad.kind = "controller";
    // One controller is already there and included, and two are allowed. Asking for two therefore
    // charges one extra at the flat 200.
    pad.count = 1;
    pad.included = 1;
    pad.max = 2;
    pad.mode = veradazud_types::types::settings::EquipmentChargeMode::Flat;
    pad.price_minor = 200;
    dev.equipment = {pad};
  }
  // Minutes and cost are 0 because in this mode the entered amount decides both. The draft's 0 is
  // replaced by that amount when the row is booked.
  auto by_amount = [&](std::int64_t amount) {
    return d.m.call("start_console_session", {{"name", "PS-1"},
                                              {"minutes", 0},
                                              {"prepaid", true},
                                              {"cost", 0},
                                              {"prepaidInputMode", "amount"},
                                              {"enteredAmountMinor", amount},
                                              {"equipmentCounts", {{{"key", "controller"}, {"count", 2}}}},
                                              {"tx", cash("consoles", 0)}});
  };
  // Two minutes after the first start this is past the window for a retry, so it counts as a new
  // start.
  d.now = T0 + 120;
  struct Refused {
    std::int64_t amount;
    char const* code;
  };
  // The smallest amount is the fee of 500 plus the flat 200, so 699 is one short. Zero and a value
  // just over ten billion are refused as invalid before prices matter.
  for (auto const& r : {Refused{699, "amountBelowStartupFee"}, Refused{0, "invalidAmount"},
                        Refused{10'000'000'001, "invalidAmount"}}) {
    SCOPED_TRACE(r.amount);
    EXPECT_EQ(by_amount(r.amount), r.code);
  }
  EXPECT_EQ(d.q("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(console().status, gen::ConsoleStatus::Idle);
  // Exactly 700 is accepted. The fee is a lower bound here and is not taken off the time: if it
  // were, 700 - 200 - 500 would leave 0 seconds.
  EXPECT_EQ(by_amount(700), (Json{{"started", true}, {"fiscal_receipt_printing", false}}));
  // 700 less the flat 200 buys 500 s at 3600 an hour; the row charges the amount.
  EXPECT_EQ(console().total_seconds, 500u);
  EXPECT_EQ(d.q("SELECT gross_amount FROM transactions ORDER BY id DESC LIMIT 1"), 700);
  // The refused amounts booked nothing, so the takings are just the two starts, 1300 in all.
  EXPECT_EQ(d.q("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE transaction_type = 'consoles'"),
            600 + 700);
  ASSERT_TRUE(d.m.state->console_container->lock_blocking()->stop_session("PS-1"));
}

}  // namespace
