// The frame handler on a real database file: delivered messages and their
// events, cloud commands exactly once with their money checks (the wallet
// lots and ledger rows read back), member updates, the catalogue and the
// update prompt, and the owner app's writes and figures.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "link_fixture.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/cloud_link/incoming.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/cloud_link/reports.hpp"
#include "veradazud_server/models/cloud_link/update_catalog.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"

namespace {

using namespace vz_link_test;
namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
namespace types = veradazud_types::types::cloud_link;
using Pair = std::pair<std::int64_t, std::int64_t>;

// The handler driven directly, one frame at a time, as the session does.
class Handler {
 public:
  explicit Handler(LinkDb const& db, std::optional<srv::ServerHandle> server = std::nullopt)
      : db_(db), state_(cl::new_link_state()) {
    state_->lock_blocking()->server = std::move(server);
  }
  // The answer frame, or none.
  std::optional<json> run(json const& f) {
    auto decoded = types::decode_frame(f.dump());
    if (!decoded) {
      ADD_FAILURE() << decoded.error();
      return std::nullopt;
    }
    auto fut = asio::co_spawn(io_, cl::handle_incoming(std::move(*decoded), db_.db(), state_, liveness_),
                              asio::use_future);
    io_.restart();
    io_.run();
    auto reply = fut.get();
    if (!reply || reply->empty()) return std::nullopt;
    return json::parse(*reply);
  }
  // The Ack status of a command (or delivery); "" without an Ack.
  std::string status(json const& f) {
    auto a = run(f);
    if (!a || (*a)["type"] != "Ack") return "";
    last_ack_ = *a;
    return (*a)["payload"]["status"].get<std::string>();
  }
  json const& last_ack() const { return last_ack_; }
  cl::SharedLinkState const& state() const { return state_; }

 private:
  LinkDb const& db_;
  cl::SharedLinkState state_;
  cl::CloudLiveness liveness_;
  asio::io_context io_;
  json last_ack_;
};

json message(std::string id, json payload) {
  return frame("MessageDeliver", json{{"id", id},
                                      {"message_type", "Payment"},
                                      {"title", "t"},
                                      {"body", "b"},
                                      {"payload", std::move(payload)},
                                      {"received_at", 100},
                                      {"requires_action", true}});
}

json command(std::string type, json params, std::string key, std::string id = "cmd-1") {
  return frame("CommandExecute",
               json{{"id", id}, {"command_type", type}, {"params", std::move(params)}, {"idempotency_key", key}});
}

json top_up(std::int64_t amount, json digits = 2, std::string member = "m1") {
  json p = {{"action", "wallet_top_up_paid"}, {"member_id", member}, {"amount_minor", amount}, {"payment_method", "cash"}};
  if (!digits.is_null()) p["fraction_digits"] = digits;
  return p;
}

// (lots, total of their amounts) and (ledger rows, total) of the member.
Pair lots(LinkDb const& db, std::string const& member = "m1") {
  return {db.int_of("SELECT COUNT(*) FROM member_wallet_lots WHERE member_id = '" + member + "'"),
          db.int_of("SELECT COALESCE(SUM(total_minor), 0) FROM member_wallet_lots WHERE member_id = '" + member + "'")};
}
Pair ledger(LinkDb const& db, std::string const& member = "m1") {
  return {db.int_of("SELECT COUNT(*) FROM transactions WHERE member_id = '" + member +
                    "' AND transaction_type = 'member_wallet_topup'"),
          db.int_of("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE member_id = '" + member +
                    "' AND transaction_type = 'member_wallet_topup'")};
}
std::int64_t keys(LinkDb const& db) { return db.int_of("SELECT COUNT(*) FROM processed_cloud_commands"); }

TEST(CloudMessages, DeliveredTwiceIsStoredOnceAndAcknowledgedTwice) {
  LinkDb db;
  Handler h(db);
  ui_events().take();
  auto const m = message("msg-1", json{{"event", "ai_credit_purchased"}, {"credits", 5}});
  EXPECT_EQ(h.status(m), "Success");
  EXPECT_EQ(h.last_ack()["payload"]["message_id"], "msg-1");
  EXPECT_EQ(h.status(m), "Success");
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM cloud_messages"), 1);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM cloud_messages WHERE status = 'pending'"), 1);
  auto events = ui_events().take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, cl::EVENT_AI_BALANCE_UPDATED);
  EXPECT_EQ(events[0].second["credits"], 5);
}

TEST(CloudMessages, EventsAreRaisedForExactlyTheirEventTexts) {
  LinkDb db;
  Handler h(db);
  ui_events().take();
  EXPECT_EQ(h.status(message("a", json{{"event", "ai_credit_purchased_x"}})), "Success");
  EXPECT_EQ(h.status(message("b", json{{"event", "paytr_application"}})), "Success");
  EXPECT_TRUE(ui_events().take().empty());
  EXPECT_EQ(h.status(message("c", json{{"event", "paytr_application_received"}})), "Success");
  auto events = ui_events().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, cl::EVENT_PAYTR_APPLICATION);
  EXPECT_EQ(events[0].second["event"], "paytr_application_received");
}

TEST(CloudMessages, AFailingStoreIsAnsweredRetryWithoutEvent) {
  LinkDb db;
  db.exec("CREATE TRIGGER fail_messages BEFORE INSERT ON cloud_messages BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  Handler h(db);
  ui_events().take();
  EXPECT_EQ(h.status(message("m", json{{"event", "ai_credit_purchased"}})), "Retry");
  EXPECT_TRUE(ui_events().take().empty());
  db.exec("DROP TRIGGER fail_messages");
  EXPECT_EQ(h.status(message("m", json{{"event", "ai_credit_purchased"}})), "Success");
}

TEST(CloudCommands, ATopUpDeliveredTwiceMakesOneLotAndOneLedgerRow) {
  LinkDb db;
  db.add_member("m1");
  Handler h(db);
  auto const c = command("MemberAction", top_up(500), "K-top-1", "cloud-id-9");
  EXPECT_EQ(h.status(c), "Success");
  EXPECT_EQ(h.last_ack()["payload"]["message_id"], "K-top-1") << "the key, not the id";
  EXPECT_EQ(h.status(c), "Success");
  EXPECT_EQ(lots(db), Pair(1, 500));
  EXPECT_EQ(ledger(db), Pair(1, 500));
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM processed_cloud_commands WHERE idempotency_key = 'K-top-1' AND "
                      "status = 'completed' AND command_type = 'MemberAction'"),
            1);
  // The same key with other params: refused, nothing more.
  EXPECT_EQ(h.status(command("MemberAction", top_up(700), "K-top-1")), "Failed");
  EXPECT_EQ(lots(db), Pair(1, 500));
  EXPECT_EQ(ledger(db), Pair(1, 500));
}

TEST(CloudCommands, MoneyAtAnotherScaleOrWithoutOneIsRefusedBeforeAnyClaim) {
  LinkDb db;
  db.add_member("m1");
  Handler h(db);
  EXPECT_EQ(h.status(command("MemberAction", top_up(500, 3), "K1")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500, 2.0), "K2")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500, 256), "K3")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500, "2"), "K4")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500, nullptr), "K5")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(10'000'001), "K6")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(0), "K7")), "Failed");
  EXPECT_EQ(keys(db), 0);
  EXPECT_EQ(lots(db).first, 0);
  // At the right scale the same key can still succeed.
  EXPECT_EQ(h.status(command("MemberAction", top_up(500), "K1")), "Success");
  EXPECT_EQ(lots(db), Pair(1, 500));
}

TEST(CloudCommands, WithdrawalsBadParamsAndBlankKeysAreRefusedWithoutAKey) {
  LinkDb db;
  db.add_member("m1");
  Handler h(db);
  json w = {{"action", "withdraw_wallet_cash"}, {"member_id", "m1"}, {"amount_minor", 100}, {"fraction_digits", 2}};
  EXPECT_EQ(h.status(command("MemberAction", w, "W1")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", json{{"action", "no_such"}}, "W2")), "Failed");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500), "   ")), "Failed");
  EXPECT_EQ(keys(db), 0);
  // A command that is not carried out releases its claim.
  EXPECT_EQ(h.status(command("SyncPricing", nullptr, "S1")), "Failed");
  EXPECT_EQ(keys(db), 0);
}

TEST(CloudCommands, ALockedDatabaseIsAnsweredRetryAndLeavesNothing) {
  LinkDb db;
  db.add_member("m1");
  db.exec("CREATE TRIGGER locked BEFORE INSERT ON member_wallet_lots BEGIN SELECT RAISE(ABORT, 'database is locked'); "
          "END");
  Handler h(db);
  EXPECT_EQ(h.status(command("MemberAction", top_up(500), "L1")), "Retry");
  EXPECT_EQ(keys(db), 0);
  EXPECT_EQ(lots(db).first, 0);
  EXPECT_EQ(ledger(db).first, 0);
  db.exec("DROP TRIGGER locked");
  db.exec("CREATE TRIGGER broken BEFORE INSERT ON member_wallet_lots BEGIN SELECT RAISE(ABORT, 'constraint broken'); "
          "END");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500), "L1")), "Failed");
  EXPECT_EQ(keys(db), 0);
  db.exec("DROP TRIGGER broken");
  EXPECT_EQ(h.status(command("MemberAction", top_up(500), "L1")), "Success");
  EXPECT_EQ(lots(db), Pair(1, 500));
  EXPECT_EQ(ledger(db), Pair(1, 500));
}

TEST(CloudCommands, UpdateMemberByEmailCreatesOneMemberAndFindsItLater) {
  LinkDb db;
  Handler h(db);
  auto const before = db.int_of("SELECT COUNT(*) FROM members");
  EXPECT_EQ(h.status(command("UpdateMember", json{{"email", "ada@example.com"}, {"display_name", "Ada"}}, "U1")),
            "Success");
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM members"), before + 1);
  EXPECT_EQ(h.status(command("UpdateMember", json{{"email", "ada@example.com"}, {"tier", "gold"}}, "U2")), "Success");
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM members"), before + 1);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM members WHERE email = 'ada@example.com' AND tier = 'gold'"), 1);
  EXPECT_EQ(h.status(command("UpdateMember", json::object(), "U3")), "Failed");
  EXPECT_EQ(h.status(command("UpdateMember", json{{"member_discount_bps", 12.5}}, "U4")), "Failed");
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM members"), before + 1);
  // Completed keys stay; the failed ones were released.
  EXPECT_EQ(keys(db), 2);
}

TEST(CloudCommands, ReservationsForceLogoutAndProvidersReachTheWindow) {
  LinkDb db;
  Handler h(db);
  ui_events().take();
  EXPECT_EQ(h.status(command("reservation_created", json{{"id", 4}}, "R1")), "Success");
  EXPECT_EQ(h.status(command("ForceLogout", nullptr, "F1")), "Success");
  EXPECT_EQ(h.status(command("ForceLogout", json{{"reason", ""}}, "F2")), "Success");
  EXPECT_EQ(h.status(command("payment_providers_changed", nullptr, "P1")), "Success");
  auto events = ui_events().take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (std::pair<std::string, json>{"reservations://new", json{{"id", 4}}}));
  EXPECT_EQ(events[1], (std::pair<std::string, json>{"cloud-force-logout", json("session_superseded")}));
  EXPECT_EQ(events[2], (std::pair<std::string, json>{"cloud-force-logout", json("")}));
  EXPECT_EQ(events[3].first, "online-pay://providers-changed");
}

TEST(CloudCommands, SessionCommandsWithoutAStationServerAskForARetry) {
  LinkDb db;
  Handler h(db);
  EXPECT_EQ(h.status(command("SessionControl", json{{"mac", "AA"}, {"action", "lock"}}, "SC1")), "Retry");
  EXPECT_EQ(h.status(command("SessionAddCredit", json{{"mac", "AA"}, {"minutes", 10}, {"charge_minor", 0}}, "SA1")),
            "Retry");
  EXPECT_EQ(keys(db), 0) << "a safe failure releases its claim";
  EXPECT_EQ(h.status(command("SessionAddCredit", json{{"mac", "AA"}, {"minutes", 10}, {"charge_minor", 500}}, "SA2")),
            "Failed")
      << "a charge without a money scale";
}

std::string catalog(std::string linux_version) {
  return json{{"client", json{{"windows", json{{"version", "5.3.0"}, {"url", "https://dl.veradazud.com/releases/client/5.3.0/setup.exe"}}}}},
              {"server", json{{"linux", json{{"version", linux_version},
                                             {"url", "https://dl.veradazud.com/releases/server/x/server.deb"}}}}}}
      .dump();
}

TEST(CloudCommands, CheckForUpdatesFetchesTheCatalogueAndPromptsOncePerRun) {
  LinkDb db;
  LoopbackCloud cloud;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  cloud.serve_http("/v1/updates/catalog?channel=stable", 200, catalog("99.0.0"));
  cl::reset_server_update_notified_for_tests();
  Handler h(db, srv::Server::new_shared());
  ui_events().take();
  EXPECT_EQ(h.status(command("check_for_updates", nullptr, "CU1")), "Success");
  EXPECT_EQ(h.status(command("check_for_updates", nullptr, "CU2")), "Success");
  auto c = db.conn();
  auto get = [&](char const* k) { return *veradazud_db::app_settings::get(*c, k); };
  EXPECT_EQ(get(cl::UPDATE_TARGET_VERSION_KEY), std::optional<std::string>("99.0.0"));
  EXPECT_EQ(get(cl::UPDATE_CLIENT_BASE_URL_KEY), std::optional<std::string>("https://dl.veradazud.com/releases/client"));
  EXPECT_EQ(get(cl::UPDATE_SERVER_BASE_URL_KEY), std::optional<std::string>("https://dl.veradazud.com/releases/server"));
  EXPECT_EQ(get(cl::UPDATE_CLIENT_PLATFORMS_KEY), std::optional<std::string>("windows"));
  EXPECT_EQ(ui_events().count(cl::EVENT_SERVER_UPDATE_AVAILABLE), 1u);
}

TEST(CloudCommands, AnUnpublishedServerPackageIsNotOffered) {
  LinkDb db;
  cl::reset_server_update_notified_for_tests();
  db.exec("INSERT INTO app_settings (key, value) VALUES ('update.target_version', '99.0.0'), "
          "('update.server_base_url', 'https://dl.veradazud.com/releases/server'), ('update.server_package_ok', '0')");
  ui_events().take();
  asio::io_context io;
  auto f = asio::co_spawn(io, cl::run_update_orchestration(db.db()), asio::use_future);
  io.run();
  f.get();
  EXPECT_EQ(ui_events().count(cl::EVENT_SERVER_UPDATE_AVAILABLE), 0u);
  db.exec("UPDATE app_settings SET value = '1' WHERE key = 'update.server_package_ok'");
  io.restart();
  auto g = asio::co_spawn(io, cl::run_update_orchestration(db.db()), asio::use_future);
  io.run();
  g.get();
  EXPECT_EQ(ui_events().count(cl::EVENT_SERVER_UPDATE_AVAILABLE), 1u);
}

TEST(Catalogue, RepeatedKeysAndBlankVersionsAreRefusedAndWriteNothing) {
  EXPECT_FALSE(cl::decode_update_catalog(R"({"client":{},"client":{}})"));
  EXPECT_FALSE(cl::decode_update_catalog(R"({"server":{"linux":{"version":"1","version":"2","url":"u"}}})"));
  EXPECT_FALSE(cl::decode_update_catalog(R"({"server":{"linux":{"url":"u"}}})"));
  auto last = cl::decode_update_catalog(R"({"client":{"a":{"version":"1","url":"u"},"a":{"version":"2","url":"v"}}})");
  ASSERT_TRUE(last);
  ASSERT_EQ(last->client.size(), 1u);
  EXPECT_EQ(last->client[0].second.version, "2") << "a repeated platform keeps its last value";

  LinkDb db;
  LoopbackCloud cloud;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  cloud.serve_http("/v1/updates/catalog?channel=stable", 200, catalog("  "));
  asio::io_context io;
  auto f = asio::co_spawn(io, cl::fetch_update_catalog_target(db.db()), asio::use_future);
  io.run();
  EXPECT_FALSE(f.get());
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'update.%'"), 0);
}

// ---- the owner app ----

asio::awaitable<veradazud_types::Result<json>> mobile(std::string kind, json params,
                                                      std::shared_ptr<veradazud_db::DbConn> db,
                                                      std::optional<srv::ServerHandle> server = std::nullopt) {
  auto run = cl::handle_mobile_request(std::move(kind), std::move(params), std::move(db), std::move(server));
  co_return co_await std::move(run);
}

veradazud_types::Result<json> ask(LinkDb const& db, std::string kind, json params,
                                  std::optional<srv::ServerHandle> server = std::nullopt) {
  asio::io_context io;
  auto f = asio::co_spawn(io, mobile(std::move(kind), std::move(params), db.db(), std::move(server)), asio::use_future);
  io.run();
  return f.get();
}

json credit(std::int64_t amount, std::string key) {
  json p = {{"member_id", "m1"}, {"amount_minor", amount}, {"fraction_digits", 2}};
  if (!key.empty()) p["idempotency_key"] = key;
  return p;
}

TEST(OwnerApp, MemberCreditRunsOncePerKeyAndReplaysItsAnswer) {
  LinkDb db;
  db.add_member("m1");
  auto first = ask(db, "member_credit", credit(10'000'000, "K"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (json{{"ok", true}}));
  auto again = ask(db, "member_credit", credit(10'000'000, "K"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (json{{"ok", true}}));
  EXPECT_EQ(lots(db), Pair(1, 10'000'000));
  EXPECT_EQ(ledger(db), Pair(1, 10'000'000));
  auto over = ask(db, "member_credit", credit(10'000'001, "K-over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "moneyAmountExceedsLimit");
  // The same key on another kind.
  auto conflict = ask(db, "stock_adjust", json{{"product_id", 1}, {"qty_change", 1}, {"idempotency_key", "K"}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "idempotencyKeyConflict");
  EXPECT_EQ(lots(db).first, 1);
  // Another scale is refused.
  auto scale = ask(db, "member_credit", json{{"member_id", "m1"}, {"amount_minor", 5}, {"fraction_digits", 2.0}});
  ASSERT_FALSE(scale);
  EXPECT_EQ(scale.error(), "moneyScaleMismatch");
}

TEST(OwnerApp, TwoCreditsWithOneKeyAtOnceCreditOnce) {
  LinkDb db;
  db.add_member("m1");
  asio::thread_pool pool(4);
  std::vector<std::future<veradazud_types::Result<json>>> answers;
  for (int i = 0; i < 2; ++i)
    answers.push_back(asio::co_spawn(pool, mobile("member_credit", credit(2500, "K2"), db.db()), asio::use_future));
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"ok", true}}));
  }
  pool.join();
  EXPECT_EQ(lots(db), Pair(1, 2500));
  EXPECT_EQ(ledger(db), Pair(1, 2500));
}

TEST(OwnerApp, AClaimedStockAdjustWhoseWriteFailsLeavesItsKeyRefused) {
  LinkDb db;
  auto failed = ask(db, "stock_adjust", json{{"product_id", 999}, {"qty_change", 2}, {"idempotency_key", "S"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "mobileWriteOutcomeUnknown");
  auto again = ask(db, "stock_adjust", json{{"product_id", 999}, {"qty_change", 2}, {"idempotency_key", "S"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "mobileWriteOutcomeUnknown");
  // Without a key the store's own text is the answer.
  auto plain = ask(db, "stock_adjust", json{{"product_id", 999}, {"qty_change", 2}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "productNotFound");
  for (auto const& bad : {json{{"product_id", 1}, {"qty_change", 0}}, json{{"product_id", 1}, {"qty_change", "5"}},
                          json{{"product_id", 1}, {"qty_change", 2}, {"reason", "Waste"}}}) {
    auto r = ask(db, "stock_adjust", bad);
    ASSERT_FALSE(r) << bad.dump();
  }
  EXPECT_EQ(ask(db, "stock_adjust", json{{"product_id", 1}, {"qty_change", 0}}).error(), "invalidQtyChange");
  EXPECT_EQ(ask(db, "stock_adjust", json{{"product_id", 1}, {"qty_change", "5"}}).error(),
            "stock_adjust: qty_change required");
  EXPECT_EQ(keys(db), 1);
}

TEST(OwnerApp, UnknownKindsAndKindsInAnotherCaseAreRefused) {
  LinkDb db;
  EXPECT_EQ(ask(db, "Reports", json::object()).error(), "unknown mobile request kind: Reports");
  EXPECT_EQ(ask(db, "dashboard", json::object()).error(), "unknown mobile request kind: dashboard");
}

std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned min = 0) {
  return *veradazud_db::local_date_to_utc_timestamp(
      std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}, h, min, 0);
}

void add_row(LinkDb const& db, std::int64_t at, std::string type, std::int64_t amount, bool refund = false) {
  auto c = db.conn();
  auto r = c->exec("INSERT INTO transactions (timestamp, transaction_type, base_amount, vat_amount, gross_amount, "
                   "net_amount, amount, currency, payment_method, is_refund) VALUES (?1, ?2, ?3, 0, ?3, ?3, ?3, 'TRY', "
                   "'cash', ?4)",
                   at, type, amount, refund ? 1 : 0);
  if (!r) ADD_FAILURE() << r.error().message;
}

TEST(OwnerApp, EarningsCountTheBusinessDayThatBeganBeforeMidnight) {
  LinkDb db;
  // Day start 6; now 03:00 on 12 March: the business day is 11 March.
  auto const now = local(2026, 3, 12, 3);
  add_row(db, local(2026, 3, 11, 10), "sessions", 3000);
  add_row(db, local(2026, 3, 12, 2), "member_wallet_topup", 1000);
  add_row(db, local(2026, 3, 11, 20), "sessions", 500, true);
  add_row(db, local(2026, 3, 12, 7), "sessions", 9999);  // the next business day
  add_row(db, local(2026, 3, 10, 12), "sessions", 7777);  // the one before
  db.exec("INSERT INTO expenses (title, amount, paid_at) VALUES ('rent', 800, " + std::to_string(local(2026, 3, 11, 12)) +
          ")");
  auto out = cl::build_mobile_earnings_at(*db.db(), json{{"business_days", 1}}, 6, now, 2, "TRY");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["total_minor"], 3000 + 1000 - 500);
  EXPECT_EQ((*out)["sessions_minor"], 3000 - 500);
  EXPECT_EQ((*out)["topups_minor"], 1000);
  EXPECT_EQ((*out)["refunds_minor"], 500);
  EXPECT_EQ((*out)["expenses_minor"], 800);
  EXPECT_EQ((*out)["net_minor"], 3000 + 1000 - 500 - 800);
  ASSERT_EQ((*out)["per_day"].size(), 1u);
  EXPECT_EQ((*out)["per_day"][0]["day"], "2026-03-11");
  EXPECT_EQ((*out)["expenses_per_day"][0], (json{{"day", "2026-03-11"}, {"value", 800}}));
  EXPECT_EQ((*out)["fraction_digits"], 2);
  EXPECT_EQ((*out)["currency"], "TRY");
  auto range = cl::mobile_report_epoch_range_at(json{{"business_days", 1}}, 6, *cl::business_date_at(now, 6));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, local(2026, 3, 11, 6));
  EXPECT_EQ(range->second, local(2026, 3, 12, 6) - 1);
  for (auto const& bad : {json{{"business_days", 0}}, json{{"business_days", 367}}, json{{"business_days", 2.5}},
                          json{{"business_days", -1}}, json{{"business_days", "3"}},
                          json{{"from", "2026-03-10"}, {"to", "2026-03-09"}},
                          json{{"from", "2026-03-10T00"}, {"to", "2026-03-11"}}, json::object()}) {
    auto r = cl::build_mobile_earnings_at(*db.db(), bad, 6, now, 2, "TRY");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error(), "invalidDateRange") << bad.dump();
  }
  EXPECT_TRUE(cl::mobile_report_epoch_range_at(json{{"from", "2025-03-12"}, {"to", "2026-03-12"}}, 6,
                                               *cl::business_date_at(now, 6)))
      << "366 days inclusive";
  EXPECT_FALSE(cl::mobile_report_epoch_range_at(json{{"from", "2025-03-11"}, {"to", "2026-03-12"}}, 6,
                                                *cl::business_date_at(now, 6)));
}

TEST(OwnerApp, ActiveSessionsWarnNearTheirLimit) {
  EXPECT_TRUE(cl::near_limit(true, 3600, 3001));
  EXPECT_FALSE(cl::near_limit(true, 3600, 3000));
  EXPECT_TRUE(cl::near_limit(true, 3600, 4000));
  EXPECT_FALSE(cl::near_limit(true, 0, 3599));
  EXPECT_FALSE(cl::near_limit(false, 3600, 3599));

  LinkDb db;
  EXPECT_EQ(*ask(db, "active", json::object()), json::array()) << "no station server";
  auto server = srv::Server::new_shared();
  // A session whose clock runs on the station (no server-issued id): the
  // seconds it reported count as they are.
  auto add = [&](std::string mac, bool member, std::uint32_t used, std::uint32_t limit) {
    auto station = std::make_shared<veradazud_server::sync::AsyncMutex<client::Client>>();
    auto r = station->lock_blocking();
    r->mac_address = mac;
    r->display_name = "PC " + mac;
    r->status = client::ClientStatus::Online;
    r->time_limited = limit > 0;
    r->hour_price = 3600;
    veradazud_types::types::client_server::SessionInfo s;
    s.mac_address = mac;
    s.start_time = 1000;
    s.used_seconds = used;
    s.total_seconds = limit;
    r->session = s;
    if (member) {
      veradazud_types::types::general::Member m;
      m.username = "ada";
      r->member = m;
    }
    server->lock_blocking()->add_client(mac, station);
    return station;
  };
  auto a = add("A1", true, 3001, 3600);
  auto b = add("B2", false, 3000, 3600);
  auto c = add("C3", false, 3000, 0);
  auto out = ask(db, "active", json::object(), server);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 3u);
  std::map<std::string, json> by_id;
  for (auto const& e : *out) by_id[e["id"].get<std::string>()] = e;
  ASSERT_EQ(by_id.size(), 3u) << "a session without id is named by its MAC";
  EXPECT_EQ(by_id["A1"]["near_limit"], true) << "599 s left";
  EXPECT_EQ(by_id["A1"]["member_name"], "ada") << "the username when the display name is empty";
  EXPECT_TRUE(by_id["B2"]["member_name"].is_null());
  EXPECT_EQ(by_id["B2"]["near_limit"], false) << "600 s left";
  EXPECT_EQ(by_id["C3"]["near_limit"], false) << "no limit";
  EXPECT_EQ(by_id["A1"]["pc_name"], "PC A1");
  EXPECT_EQ(by_id["A1"]["started_at"], 1000);
  EXPECT_EQ(by_id["A1"]["currency"], "---");
  EXPECT_EQ(by_id["B2"]["current_cost_minor"], 3000) << "3600 an hour for 3000 s";
  (void)a;
  (void)b;
  (void)c;
}

TEST(OwnerApp, ResponsesCarryNullWithoutError) {
  auto r = cl::build_mobile_response("r-1", true, json{{"a", 1}}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"type":"MobileResponse","payload":{"request_id":"r-1","ok":true,"payload":{"a":1},"error":null}})");
  cl::set_mobile_audit_key(cl::AuditKeyBytes{1});
  cl::set_mobile_audit_key(cl::AuditKeyBytes{2});
  EXPECT_EQ((*cl::mobile_audit_key())[0], 1) << "the first key stays";
}

}  // namespace
