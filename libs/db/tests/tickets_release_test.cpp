// Releasing a ticket at the end of the station session that used it.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/tickets/queries.hpp"

namespace {

using namespace vz_test;
namespace tk = veradazud_db::tickets::queries;

void add_ticket(Connection& c, std::string const& kind, std::int64_t minutes, std::int64_t price,
                std::optional<std::string> session = "rt-1") {
  must(c.exec("INSERT INTO tickets (id, ticket_kind, duration_minutes, price_minor, status, active_session_id) "
              "VALUES ('t-1', ?1, ?2, ?3, 'active', ?4)",
              kind, minutes, price, session));
}

void add_closed_session(Connection& c, std::string const& runtime_id, std::optional<std::int64_t> start,
                        std::optional<std::int64_t> end, std::optional<std::int64_t> minutes,
                        std::optional<std::int64_t> amount) {
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time, end_time, "
              "duration_minutes, amount) VALUES (?1, 'pc', 'AA', 't-1', 0, COALESCE(?2, 0), ?3, ?4, ?5)",
              runtime_id, start, end, minutes, amount));
}

TEST(TicketRelease, SpentAllowanceMakesTheTicketUsed) {
  struct Case {
    char const* name;
    std::string kind;
    std::int64_t minutes, price;
    std::int64_t span;                       // seconds of the closed session
    std::optional<std::int64_t> settled;     // stop settlement's charge
    std::int64_t amount;                     // archived amount
    char const* status;
  };
  Case const cases[] = {
      {"minutes spent exactly", "minutes", 60, 0, 3600, {}, 0, "used"},
      {"minutes one second short", "minutes", 60, 0, 3599, {}, 0, "active"},
      {"amount spent by the stop settlement", "amount", 0, 1000, 60, 1000, 10, "used"},
      {"amount short by settlement, archived amount ignored", "amount", 0, 1000, 60, 999, 5000, "active"},
      {"amount spent by the archived amount", "amount", 0, 1000, 60, {}, 1200, "used"},
      {"wifi tickets are not used up here", "wifi", 60, 1000, 7200, {}, 5000, "active"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    auto& c = db.c();
    add_ticket(c, k.kind, k.minutes, k.price);
    add_closed_session(c, "rt-1", 1000, 1000 + k.span, std::nullopt, k.amount);
    if (k.settled) {
      must(c.exec("INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, "
                  "computed_amount, charged_amount, currency, payment_method) "
                  "VALUES ('rt-1', 'PrePaid', 'stop', ?1, ?1, 'EUR', 'cash')",
                  *k.settled));
    }
    auto r = tk::release_session(c, "t-1", "rt-1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(text_of(c, "SELECT status || '/' || COALESCE(active_session_id, '-') FROM tickets"),
              std::string(k.status) + "/-");
  }
}

TEST(TicketRelease, OnlyTheBoundSessionReleases) {
  SettlementDb db;
  auto& c = db.c();
  add_ticket(c, "minutes", 10, 0);
  // Sessions without both ends count their own minutes.
  add_closed_session(c, "rt-0", std::nullopt, std::nullopt, 10, std::nullopt);
  auto other = tk::release_session(c, "t-1", "rt-other");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 0);
  EXPECT_EQ(text_of(c, "SELECT status || '/' || active_session_id FROM tickets"), "active/rt-1");
  auto mine = tk::release_session(c, "t-1", "rt-1");
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, 1);
  EXPECT_EQ(text_of(c, "SELECT status FROM tickets"), "used");
  auto again = tk::release_session(c, "t-1", "rt-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

}  // namespace
