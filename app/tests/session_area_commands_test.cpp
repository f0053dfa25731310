// The waiting queue, seat holds, pricing plans and the scheduled shutdown
// through the dispatcher, against a real database file and a station server
// on loopback.

#include <gtest/gtest.h>

#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_types/time.hpp"
#include "window_cafe.hpp"

namespace {

using window_cafe::Json;
using window_cafe::WindowCafe;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;

// Settings and the reservation snapshot are shared by the whole process, so the settings are
// copied before a test can change them and put back at the end, and the snapshot is cleared. Each
// test starts signed in as the admin; the clerk is there for checks that need fewer rights.
struct Desk : WindowCafe {
  st::Settings saved = st::global_settings()->snapshot();
  std::string admin = add_cashier("owner", rt::Admin{});
  std::string clerk = add_cashier("clerk", rt::Default{});
  Desk() { sign_in(admin); }
  ~Desk() {
    st::global_settings()->replace(saved);
    veradazud_server::models::reservation_cloud::clear_snapshot();
  }
  // Carries no id, as a new plan has none; updates add it themselves.
  Json plan(std::string const& name, std::int64_t minutes, std::int64_t price) {
    return Json{{"name", name}, {"duration_minutes", minutes}, {"price_minor", price}};
  }
};

}  // namespace

TEST(QueueCommands, AddedListedAndRemovedAsGiven) {
  Desk d;
  EXPECT_EQ(d.call("queue_list", Json::object()), Json::array());
  bool ok = false;
  // Neither a guest nor a member is required. The answer is the new entry's id, used below to find
  // and remove it.
  auto const first = d.call("queue_add", {{"note", "x"}}, &ok);
  ASSERT_TRUE(ok) << first;
  auto const second = d.call("queue_add", {{"guestName", "  Ann "}, {"memberId", nullptr}}, &ok);
  ASSERT_TRUE(ok) << second;
  auto const listed = d.call("queue_list", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(listed[0]["note"], "x");
  EXPECT_TRUE(listed[0]["member_id"].is_null());
  EXPECT_TRUE(listed[0]["guest_name"].is_null());
  // The guest name is kept exactly as sent, spaces included, unlike a plan's name, which is
  // trimmed.
  EXPECT_EQ(listed[1]["guest_name"], "  Ann ");
  // Removing an unknown id succeeds with null, just like a real removal, so the list size below is
  // what shows that an entry went.
  EXPECT_EQ(d.call("queue_remove", {{"id", 999}}, &ok), Json(nullptr));
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.call("queue_remove", {{"id", first}}), Json(nullptr));
  EXPECT_EQ(d.call("queue_list", Json::object()).size(), 1u);
  d.sign_in(std::nullopt);
  EXPECT_EQ(d.call("queue_add", {{"note", "y"}}), "cashierRequired");
  // Two were added and one removed; the refused add after signing out wrote nothing.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM session_queue"), 1);
}

TEST(PricingPlanCommands, ChecksInOrderAndNothingWrittenOnRefusal) {
  Desk d;
  bool ok = false;
  // The name is stored trimmed, a price of 0 is allowed, and the row records the signed-in
  // cashier.
  auto const id = d.call("create_pricing_plan", {{"plan", d.plan(" Std ", 60, 0)}}, &ok);
  ASSERT_TRUE(ok) << id;
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM pricing_plans WHERE name = 'Std' AND price_minor = 0 AND cashier_id = ?1",
                    d.admin),
            1);
  struct Case {
    char const* command;
    Json plan;
    char const* error;
  };
  Json no_id = d.plan("", 0, -1);
  // Each case repairs one more field than the one before, which proves the order: a blank name
  // hides the bad duration, and a duration of 0 hides the price of -1. The update has every field
  // wrong, yet the missing id is reported first.
  for (auto const& k : {Case{"create_pricing_plan", d.plan("   ", 0, -1), "pricing_plan.name_required"},
                        Case{"create_pricing_plan", d.plan("A", 0, -1), "pricing_plan.duration_invalid"},
                        Case{"create_pricing_plan", d.plan("A", 10, -1), "pricing_plan.price_invalid"},
                        Case{"update_pricing_plan", no_id, "pricing_plan.id_required"}}) {
    EXPECT_EQ(d.call(k.command, {{"plan", k.plan}}, &ok), k.error) << k.command;
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM pricing_plans"), 1);
  auto updated = d.plan("Gold", 90, 500);
  updated["id"] = id;
  updated["active"] = false;
  // The answer is the number of plans changed, so an unknown id gives 0 rather than an error.
  EXPECT_EQ(d.call("update_pricing_plan", {{"plan", updated}}), 1);
  updated["id"] = "ghost";
  EXPECT_EQ(d.call("update_pricing_plan", {{"plan", updated}}), 0);
  // Gold was made inactive by the update, so it is listed just because inactive plans are asked
  // for.
  auto const all = d.call("list_pricing_plans", {{"includeInactive", true}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["name"], "Gold");
  EXPECT_EQ(all[0]["price_minor"], 500);
  d.sign_in(d.clerk);
  // A clerk may list plans, and the sole one is inactive, so the list is empty; asking for
  // inactive ones takes an admin.
  EXPECT_EQ(d.call("list_pricing_plans", Json::object()), Json::array());
  EXPECT_EQ(d.call("list_pricing_plans", {{"includeInactive", true}}), "adminRequired");
  EXPECT_EQ(d.call("create_pricing_plan", {{"plan", d.plan("B", 1, 1)}}), "adminRequired");
}

TEST(SeatHold, ReservationWithinHalfAnHourHoldsTheSeat) {
  namespace rg = veradazud_server::models::reservation_guard;
  Desk d;
  auto doc = d.saved;
  doc.system.reservations_enabled = true;
  st::global_settings()->replace(doc);
  auto const mac = std::string("02:00:00:00:0a:01");
  auto s = d.h.reporting_station(mac);
  ASSERT_TRUE(s);
  (*d.h.record(mac))->lock_blocking()->display_name = "PC-7";
  std::int64_t now = 0;
  // Captures now by reference, so the start time follows whatever the caller last stored there.
  auto reserve = [&](std::int64_t ahead) {
    rg::ReservationLite r;
    r.kind = "pc";
    // Differs from the display name PC-7 in case and outer spaces, so a hold shows that neither
    // matters in the match.
    r.seat_label = " pc-7 ";
    r.member_ids = {"m-1"};
    r.holder_name = "Bo";
    r.start_epoch = now + ahead;
    r.active = true;
    veradazud_server::models::reservation_cloud::store_snapshot({r}, now);
  };
  // The hold is decided to the second (1,800 s ahead holds, 1,801 s does
  // not): each case is stored and asked within one second of the clock,
  // and tried again when a second boundary fell between the two.
  auto hold_within_one_second = [&](std::int64_t ahead, Json const& args) {
    Json out;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Set before reserve, which adds the lead time to it, and left in place so the caller can
      // work out the expected end.
      now = veradazud_types::time::now_secs();
      reserve(ahead);
      out = d.call("reservation_hold_for_seat", args);
      // The same second before and after means the command saw that second too. After five tries
      // the last answer is returned as it is.
      if (veradazud_types::time::now_secs() == now) break;
    }
    return out;
  };
  auto const hold = hold_within_one_second(1800, {{"mac", mac}});
  ASSERT_TRUE(hold.is_object()) << hold;
  EXPECT_EQ(hold["startsInMinutes"], 30);
  EXPECT_EQ(hold["holderName"], "Bo");
  // The reservation sets no end, and the hold then ends 3,600 seconds after the start.
  EXPECT_EQ(hold["endEpoch"], now + 1800 + 3600);
  // The member who made the reservation is not held off their own seat, and the id is matched
  // without its leading space.
  EXPECT_EQ(hold_within_one_second(1800, {{"mac", mac}, {"memberId", " m-1"}}), Json(nullptr));
  EXPECT_EQ(hold_within_one_second(1801, {{"mac", mac}}), Json(nullptr));
  now = veradazud_types::time::now_secs();
  // A start 60 seconds ahead is well within the half hour, so the null below is due to
  // reservations being switched off.
  reserve(60);
  doc.system.reservations_enabled = false;
  st::global_settings()->replace(doc);
  EXPECT_EQ(d.call("reservation_hold_for_seat", {{"mac", mac}}), Json(nullptr));
}

TEST(ScheduledShutdownCommands, SetReadReplacedAndCancelled) {
  Desk d;
  bool ok = true;
  EXPECT_EQ(d.call("set_scheduled_shutdown", {{"afterMinutes", 0}, {"target", "IdleOnly"}}, &ok), "invalidDuration");
  EXPECT_FALSE(ok);
  // A negative number, a fraction, an unknown target and a missing duration. Just the failure is
  // checked, not its text.
  for (auto bad : {Json{{"afterMinutes", -1}, {"target", "IdleOnly"}}, Json{{"afterMinutes", 1.5}, {"target", "IdleOnly"}},
                   Json{{"afterMinutes", 5}, {"target", "Everyone"}}, Json{{"target", "IdleOnly"}}}) {
    d.call("set_scheduled_shutdown", bad, &ok);
    EXPECT_FALSE(ok) << bad;
  }
  EXPECT_EQ(d.call("get_scheduled_shutdown", Json::object()), Json(nullptr));
  // Read before scheduling, so the fire time must lie between this plus 2,700 seconds (45 × 60)
  // and the later clock reading plus 2,700. The first schedule's 30 minutes would give 1,800 and
  // fall short.
  auto const before = veradazud_types::time::now_secs();
  EXPECT_EQ(d.call("set_scheduled_shutdown", {{"afterMinutes", 30}, {"target", "IdleOnly"}}), Json(nullptr));
  EXPECT_EQ(d.call("set_scheduled_shutdown", {{"afterMinutes", 45}, {"target", "AllConnected"}}), Json(nullptr));
  // An invalid duration leaves the schedule in place.
  d.call("set_scheduled_shutdown", {{"afterMinutes", 0}, {"target", "IdleOnly"}});
  // Reading the schedule works with nobody signed in, while cancelling it needs a cashier.
  d.sign_in(std::nullopt);
  auto const got = d.call("get_scheduled_shutdown", Json::object());
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_GE(got["fire_at"].get<std::int64_t>(), before + 2700);
  EXPECT_LE(got["fire_at"].get<std::int64_t>(), veradazud_types::time::now_secs() + 2700);
  EXPECT_EQ(got["target"], "AllConnected");
  EXPECT_EQ(d.call("cancel_scheduled_shutdown", Json::object()), "cashierRequired");
  d.sign_in(d.admin);
  EXPECT_EQ(d.call("cancel_scheduled_shutdown", Json::object()), Json(nullptr));
  // Cancelling when nothing is scheduled succeeds as well.
  EXPECT_EQ(d.call("cancel_scheduled_shutdown", Json::object()), Json(nullptr));
  EXPECT_EQ(d.call("get_scheduled_shutdown", Json::object()), Json(nullptr));
}
