// The reservation guard: reading the cloud's list and the seat decisions.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/reservation_guard.hpp"

namespace {

namespace rg = veradazud_server::models::reservation_guard;
using nlohmann::json;

constexpr std::int64_t T = 1'700'000'000;
// The cases below take this to be 1800: a start at T + 1800 is inside the window and one at T +
// 1801 is outside.
constexpr std::int64_t W = rg::LOOK_AHEAD_SECS;

// The fields are filled by position, so a change in the order of ReservationLite's members must be
// followed here. An end of 0 lies before the start, and the guard then counts the reservation as
// one hour long.
rg::ReservationLite pc(std::string label, std::int64_t start, std::int64_t end = 0,
                       std::vector<std::string> members = {}) {
  return rg::ReservationLite{"pc", std::move(label), std::move(members), std::nullopt, start, end, true};
}

// The seat label stays blank because a general reservation asks for some free seat and not for a
// certain one.
rg::ReservationLite general(std::int64_t start, std::vector<std::string> members = {}) {
  return rg::ReservationLite{"general", "", std::move(members), std::nullopt, start, start + 3600, true};
}

TEST(ReservationGuard, ParsesTheCloudDocument) {
  // The value under "reservations" is not an array, so the search moves on to "items". Of its six
  // entries three are kept: a blank kind, a missing kind and a non-object are dropped without
  // failing the rest.
  auto const doc = json::parse(R"({
    "reservations": {"not": "an array"},
    "items": [
      {"kind": "pc", "seatLabel": "  PC-1 ", "startTime": 100, "endTime": "200", "status": "Active",
       "memberId": " m-1 ", "localMemberId": "  ", "memberName": " Ann "},
      {"kind": "PC", "startTime": "+100", "status": " active", "guestName": "Bob"},
      {"kind": "general", "startTime": 1.5, "endTime": "12a", "status": "pending", "localMemberId": "l-2"},
      {"kind": "", "status": "active"},
      {"status": "active"},
      "not an object"
    ],
    "data": []
  })");
  auto const list = rg::parse_reservations(doc);
  ASSERT_EQ(list.size(), 3u);
  // Texts are trimmed, the blank localMemberId adds no member, "200" reads as a number, and
  // "Active" matches whatever its capitals.
  EXPECT_EQ(list[0], (rg::ReservationLite{"pc", "PC-1", {"m-1"}, "Ann", 100, 200, true}));
  // The kind keeps its capitals, and evaluate later passes over a "PC" entry for that reason.
  EXPECT_EQ(list[1].kind, "PC");
  EXPECT_EQ(list[1].start_epoch, 100);
  EXPECT_FALSE(list[1].active);  // the status is not trimmed
  EXPECT_EQ(list[1].holder_name, "Bob");
  EXPECT_EQ(list[2].start_epoch, 0);  // a fraction
  EXPECT_EQ(list[2].end_epoch, 0);    // not a decimal text
  EXPECT_EQ(list[2].member_ids, std::vector<std::string>{"l-2"});
  // A bare array is taken as the list itself, and an entry with nothing but a kind is still kept.
  EXPECT_TRUE(rg::parse_reservations(json::parse(R"([{"kind": "pc"}])")).size() == 1);
  EXPECT_TRUE(rg::parse_reservations(json::parse(R"({"other": []})")).empty());
  EXPECT_TRUE(rg::parse_reservations(json::parse(R"("text")")).empty());
}

TEST(ReservationGuard, LabelsAndSeatLabel) {
  EXPECT_TRUE(rg::labels_match("  PC-1 ", "pc-1"));
  // Case is folded beyond ASCII, so a byte-wise lower-casing would break this match.
  EXPECT_TRUE(rg::labels_match("ÉCRAN Ä", "écran ä"));
  EXPECT_FALSE(rg::labels_match("PC-1", "PC-2"));
  // The first text that is not blank wins, in the order label, host, MAC, and it is returned
  // trimmed.
  EXPECT_EQ(rg::seat_label_of("  ", " host ", "aa"), "host");
  EXPECT_EQ(rg::seat_label_of(" Desk 3 ", "host", "aa"), "Desk 3");
  EXPECT_EQ(rg::seat_label_of("", "", "aa:bb"), "aa:bb");
}

TEST(ReservationGuard, SeatHold) {
  std::vector<rg::ReservationLite> const list = {pc(" PC-1 ", T + 600, T + 4200), pc("pc-1", T + 300, 0, {"m-1"}),
                                                 pc("PC-1", T + 1801), pc("PC-2", T)};
  // The earliest matching start wins, not the first in the list: T + 300 stands second but beats T
  // + 600. T + 1801 is outside the window and PC-2 is another seat.
  auto hold = rg::seat_hold_against(T, W, list, "pc-1", std::nullopt);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->start_epoch, T + 300);
  EXPECT_EQ(hold->end_epoch, T + 3900);  // end not after start: one hour
  EXPECT_EQ(hold->starts_in_secs, 300);
  hold = rg::seat_hold_against(T, W, list, "PC-1", std::string_view("m-1"));  // the member's own is skipped
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->start_epoch, T + 600);
  EXPECT_FALSE(rg::seat_hold_against(T, W, list, "  ", std::nullopt));
  // The end is exclusive: a reservation that ends at T no longer holds the seat at T.
  EXPECT_FALSE(rg::seat_hold_against(T, W, {pc("PC-1", T - 7200, T)}, "PC-1", std::nullopt));  // ended now
  // One that has begun holds the seat until its end, and its wait of -60 s is raised to 0.
  EXPECT_EQ(rg::seat_hold_against(T, W, {pc("PC-1", T - 60, T + 60)}, "PC-1", std::nullopt)->starts_in_secs, 0);
}

// Without a duration the request is marked as having no planned end, and the look-ahead decides
// instead. With one, the planned end is T plus that duration.
rg::SeatRequest start_on(std::string label, std::optional<std::int64_t> duration = {},
                         std::optional<std::string> member = {}, bool idle = true) {
  return rg::SeatRequest{duration.has_value(), T + duration.value_or(0), std::move(label), std::move(member), idle};
}

TEST(ReservationGuard, ThisSeat) {
  struct Case {
    char const* name;
    std::vector<rg::ReservationLite> list;
    rg::SeatRequest request;
    std::optional<std::string_view> code;
  };
  // The two limits differ at the edge. Without a planned end, a reservation at T + 1800 still
  // conflicts, as the look-ahead includes its last second. With a planned end of T + 1800 the same
  // reservation does not, since the session is over when it starts; T + 1799 overlaps by one
  // second and is refused.
  std::vector<Case> const cases = {
      {"starts within the look-ahead", {pc("PC-1", T + 1800)}, start_on("pc-1"), rg::CONFLICT_PC},
      {"starts after the look-ahead", {pc("PC-1", T + 1801)}, start_on("pc-1"), std::nullopt},
      {"has begun", {pc("PC-1", T)}, start_on("PC-1"), rg::CONFLICT_PC_ACTIVE},
      {"after the planned end", {pc("PC-1", T + 1800)}, start_on("PC-1", 1800), std::nullopt},
      {"before the planned end", {pc("PC-1", T + 1799)}, start_on("PC-1", 1800), rg::CONFLICT_PC},
      {"the member's own", {pc("PC-1", T + 60, 0, {"m-1"})}, start_on("PC-1", {}, "m-1"), std::nullopt},
      {"another member's", {pc("PC-1", T + 60, 0, {"m-1"})}, start_on("PC-1", {}, "m-2"), rg::CONFLICT_PC},
      {"kind in capitals", {rg::ReservationLite{"PC", "PC-1", {}, {}, T, T + 60, true}}, start_on("PC-1"),
       std::nullopt},
      {"inactive", {rg::ReservationLite{"pc", "PC-1", {}, {}, T, T + 60, false}}, start_on("PC-1"), std::nullopt},
  };
  std::vector<rg::SeatLite> const seats = {{"PC-1", {}, true}, {"PC-2", {}, true}, {"PC-3", {}, true}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(rg::evaluate(T, W, k.list, seats, k.request), k.code);
  }
}

// A start uses up a free seat, so it is refused when the seats left over cannot cover the general
// reservations that are due.
TEST(ReservationGuard, PoolOfFreeSeats) {
  // PC-3 is occupied by m-1, which leaves two free seats to count.
  std::vector<rg::SeatLite> const two_free = {{"PC-1", {}, true}, {"PC-2", {}, true}, {"PC-3", "m-1", false}};
  struct Case {
    char const* name;
    std::vector<rg::ReservationLite> list;
    rg::SeatRequest request;
    std::optional<std::string_view> code;
  };
  // Starting on PC-1 leaves 2 - 1 = 1 seat, enough for one general reservation but not for two. A
  // reservation whose member is seated or is starting now needs no further seat. A starting seat
  // that is not idle was not in the count, so both free seats remain. A pc reservation on free
  // PC-2 takes that seat as well: 2 - 1 - 1 = 0. One on occupied PC-3 takes nothing. A begun pc
  // reservation is enough to turn the code into the active one.
  std::vector<Case> const cases = {
      {"one general for two free", {general(T + 600)}, start_on("PC-1"), std::nullopt},
      {"two general for two free", {general(T + 600), general(T + 900)}, start_on("PC-1"), rg::CONFLICT_GENERAL},
      {"one has begun", {general(T - 10), general(T + 900)}, start_on("PC-1"), rg::CONFLICT_GENERAL_ACTIVE},
      {"member already seated", {general(T + 600, {"m-1"}), general(T + 900)}, start_on("PC-1"), std::nullopt},
      {"member starting now", {general(T + 600, {"m-7"}), general(T + 900)}, start_on("PC-1", {}, "m-7"),
       std::nullopt},
      {"starting seat not idle", {general(T + 600), general(T + 900)}, start_on("PC-1", {}, {}, false),
       std::nullopt},
      {"two pc reservations of one other free seat", {pc("PC-2", T + 60), pc(" pc-2", T + 90), general(T + 600)},
       start_on("PC-1"), rg::CONFLICT_GENERAL},
      {"reserved seat occupied", {pc("PC-3", T + 60), general(T + 600)}, start_on("PC-1"), std::nullopt},
      {"reserved free seat has begun", {pc("PC-2", T - 5), general(T + 600)}, start_on("PC-1"),
       rg::CONFLICT_GENERAL_ACTIVE},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(rg::evaluate(T, W, k.list, two_free, k.request), k.code);
  }
}

}  // namespace
