// Voice presets keep their trimmed names in insertion order; a voice message
// only moves forward through its delivery states.

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/communication/voice.hpp"

namespace {

namespace q = veradazud_db::communication::queries;

// Creates a message to work on. The conversation must exist first, and asking for the same c1
// again for a later message has to succeed. The insert reports whether the id was new, so a
// repeated id fails here.
void voice_message(veradazud_db::Connection& c, std::string const& id, std::string const& type = "voice") {
  auto const ps = std::vector<q::CommunicationParticipant>{{"server", "", ""}, {"client", "aa", "s1"}};
  ASSERT_TRUE(q::ensure_conversation(c, "c1", "server_client", "server", std::nullopt, std::nullopt, ps, 1));
  ASSERT_TRUE(*q::insert_message_if_new(c, id, "c1", type, "server", std::nullopt, std::nullopt, "", 1));
}

struct State {
  std::string status;
  std::optional<std::int64_t> delivered_at;
  std::optional<std::string> failure_code;
  bool operator==(State const&) const = default;
};
// Unwraps the result and then the optional row, so the id must belong to a stored message.
State state(veradazud_db::Connection& c, std::string const& id) {
  auto m = **q::get_message(c, id);
  return {m.delivery_status, m.delivered_at, m.failure_code};
}

TEST(VoiceStore, ReceiptsOnlyMoveForward) {
  struct Step {
    char const* status;
    bool applied;
  };
  // A case is a run of receipts for one fresh message, each with the answer expected from the
  // store, and the state left at the end.
  struct Case {
    char const* what;
    std::vector<Step> steps;
    State end;
  };
  // The first "downloaded" or "played" sets the delivery time, and later receipts leave it alone;
  // "offered" does not set it. After a download, "failed" is still accepted and adds its code, but
  // "expired" and "rejected" are refused. A repeated "played" is answered with true although the
  // time stays.
  std::vector<Case> const cases = {
      {"played from offered sets delivered_at", {{"offered", true}, {"played", true}}, {"played", 2, {}}},
      {"expired after downloaded refused", {{"downloaded", true}, {"expired", false}}, {"downloaded", 1, {}}},
      {"failed after downloaded applied", {{"downloaded", true}, {"failed", true}}, {"failed", 1, "E1"}},
      {"played twice keeps the download time", {{"downloaded", true}, {"played", true}, {"played", true}},
       {"played", 1, {}}},
      {"offered after played refused", {{"played", true}, {"offered", false}}, {"played", 1, {}}},
      {"rejected after downloaded refused", {{"downloaded", true}, {"rejected", false}}, {"downloaded", 1, {}}},
      {"nothing after rejected", {{"rejected", true}, {"played", false}}, {"rejected", {}, {}}},
  };
  money_test::TempDb t;
  auto c = t.conn();
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    // The description doubles as the message id, so no two cases may have the same text.
    std::string const id = cs.what;
    voice_message(*c, id);
    // The clock goes up by one per receipt, refused ones included, so the delivery time tells
    // which step set it. A message offered at 1 and played at 2 ends with 2.
    std::int64_t now = 1;
    for (auto const& s : cs.steps) {
      std::optional<std::string_view> code;
      if (std::string_view(s.status) == "failed") code = "E1";
      EXPECT_EQ(*q::update_voice_receipt(*c, id, s.status, code, now++), s.applied) << s.status;
    }
    EXPECT_EQ(state(*c, id), cs.end);
  }
}

TEST(VoiceStore, TheOfferOutcomeOnlySettlesAPendingVoiceMessage) {
  money_test::TempDb t;
  auto c = t.conn();
  voice_message(*c, "v1");
  voice_message(*c, "v2");
  voice_message(*c, "t1", "text");
  EXPECT_EQ(*q::settle_voice_offer(*c, "v1", "offered", std::nullopt), true);
  // Here the client's receipt arrives before the outcome of the offer is stored. The late failure
  // must not replace "downloaded" or leave its error code behind.
  ASSERT_TRUE(*q::update_voice_receipt(*c, "v2", "downloaded", std::nullopt, 5));
  EXPECT_EQ(*q::settle_voice_offer(*c, "v2", "failed", std::string_view("communicationDeliveryFailed")), false);
  EXPECT_EQ(state(*c, "v2"), (State{"downloaded", 5, {}}));
  // A text message is pending as well, but neither of the two voice calls may touch it, and its
  // state is checked unchanged below.
  EXPECT_EQ(*q::settle_voice_offer(*c, "t1", "offered", std::nullopt), false);
  EXPECT_EQ(*q::update_voice_receipt(*c, "t1", "played", std::nullopt, 5), false);
  EXPECT_EQ(state(*c, "t1"), (State{"pending", {}, {}}));
  // An unknown id gives false, the same answer as a refused receipt, and not an error.
  EXPECT_EQ(*q::update_voice_receipt(*c, "none", "played", std::nullopt, 5), false);
}

TEST(VoiceStore, PresetsAreTrimmedCheckedAndListedInInsertionOrder) {
  money_test::TempDb t;
  auto c = t.conn();
  // A name of blanks is refused with a message key of the application. The zero length below
  // passes the name check and is stopped by the table's CHECK constraint, so that error is
  // SQLite's own text.
  auto blank = q::insert_voice_preset(*c, "p0", "   ", 1000);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "communicationVoicePresetNameRequired");
  auto zero = q::insert_voice_preset(*c, "p0", "Zero", 0);
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().find("CHECK constraint failed"), std::string::npos) << zero.error();
  // Trimming removes blanks and the tab at the ends but keeps the double space inside the name.
  ASSERT_TRUE(q::insert_voice_preset(*c, "p2", "  Closing  time \t", 1500));
  ASSERT_TRUE(q::insert_voice_preset(*c, "p1", "Welcome", 800));
  auto dup = q::insert_voice_preset(*c, "p1", "Again", 800);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos) << dup.error();
  // With equal creation times the list cannot be ordered by time, and p2 was stored before p1, so
  // ordering by id would show as well. What remains is the order of insertion.
  ASSERT_TRUE(c->execute("UPDATE communication_voice_presets SET created_at = 1000"));
  auto l = q::list_voice_presets(*c);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(*l, (std::vector<q::VoicePresetRow>{{"p2", "Closing  time", 1500, 1000}, {"p1", "Welcome", 800, 1000}}));
  EXPECT_EQ(*q::get_voice_preset(*c, "p1"), (std::optional<q::VoicePresetRow>{{"p1", "Welcome", 800, 1000}}));
  EXPECT_EQ(*q::delete_voice_preset(*c, "p1"), true);
  // The second delete finds no row and returns false, so the result says whether something was
  // removed.
  EXPECT_EQ(*q::delete_voice_preset(*c, "p1"), false);
  EXPECT_EQ(*q::get_voice_preset(*c, "p1"), std::nullopt);
}

}  // namespace
