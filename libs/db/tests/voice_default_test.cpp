// The one-time voice default and its marker.

#include "veradazud_db/communication/voice_default.hpp"

#include <gtest/gtest.h>

#include "schema/store_tables.hpp"
#include "schema_test_support.hpp"
#include "veradazud_db/app_settings.hpp"

namespace q = veradazud_db::communication::queries;

// Each case sets the marker and the caller's voice flag, then checks two things: the returned
// value, which says whether this call switched voice on, and the flag itself, which the call
// changes in place.
TEST(VoiceDefault, SwitchesOnOnceUntilTheMarkerIsStored) {
  auto db = vz_test::memory_db();
  vz_test::must(*db, veradazud_db::schema::tables::MAIN_STORES);
  struct Case {
    std::optional<std::string> marker;
    bool voice_before;
    bool turned_on;
  };
  // "1" and "true" in either letter case count as a stored marker. "yes" and "0" do not, so voice
  // is still switched on. With voice already on, the result is false because nothing had to
  // change.
  for (auto const& k : {Case{std::nullopt, false, true}, Case{std::nullopt, true, false}, Case{"1", false, false},
                        Case{"true", false, false}, Case{"TRUE", false, false}, Case{"yes", false, true},
                        Case{"0", false, true}}) {
    // All cases share one database, so the marker of the case before must go first.
    ASSERT_TRUE(veradazud_db::app_settings::delete_(*db, q::VOICE_DEFAULT_MARKER));
    if (k.marker) {
      ASSERT_TRUE(veradazud_db::app_settings::set(*db, q::VOICE_DEFAULT_MARKER, *k.marker));
    }
    bool voice = k.voice_before;
    auto r = q::enable_voice_once(*db, voice);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, k.turned_on);
    EXPECT_EQ(voice, k.voice_before || k.turned_on);
  }
  // Storing the marker is a call of its own. Once it is there, a voice setting that is off stays
  // off.
  ASSERT_TRUE(q::mark_voice_enabled_once(*db));
  // The key is spelled out here instead of taken from the constant, so a changed key makes the
  // test fail.
  EXPECT_EQ(vz_test::text_of(*db, "SELECT value FROM app_settings WHERE key = 'communication_voice_default_on_migrated'"),
            "1");
  bool voice = false;
  EXPECT_FALSE(*q::enable_voice_once(*db, voice));
  EXPECT_FALSE(voice);
}
