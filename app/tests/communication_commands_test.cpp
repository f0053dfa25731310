// The chat and voice commands through the dispatcher, against the station
// server on loopback with simulated stations, a real database file and an
// ALSA configuration written by the test (a null device), so no sound card
// is needed.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sndfile.h>

#include "veradazud_db/communication/queries.hpp"
#include "veradazud_remote/voice/audio_form.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/communication/voice_files.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace fs = std::filesystem;
namespace q = veradazud_db::communication::queries;

namespace {

// The live communication section for one test, put back afterwards.
struct Section {
  // The initializer runs before the constructor body, so this copy is taken before `f` changes
  // anything.
  vs::CommunicationSettings saved = vs::global_settings()->lock()->communication;
  // The temporary lock lives until the end of the full expression, so `f` runs with the settings
  // locked. It should touch only the section it is given and not take the settings lock again.
  explicit Section(std::function<void(vs::CommunicationSettings&)> f) { f(vs::global_settings()->lock()->communication); }
  // Being a destructor, this also puts the section back when an ASSERT leaves the test early, so
  // later tests do not inherit the change.
  ~Section() { vs::global_settings()->lock()->communication = saved; }
};

// Points ALSA at a file that defines only null devices. It must be built before the code under
// test opens a device, which is why tests declare it first.
struct NullAlsa {
  // In the system folder: a test home may point TMPDIR elsewhere meanwhile.
  fs::path conf = fs::path("/tmp") / ("vz-alsa-" + std::to_string(::getpid()) + ".conf");
  NullAlsa() {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // environment variable names it. The process id in its name keeps parallel test processes
    // apart.
    std::ofstream(conf) << "pcm.!default { type null }\npcm.null { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  ~NullAlsa() {
    ::unsetenv("ALSA_CONFIG_PATH");
    // The overload with an error code does not throw when the file is already gone, which matters
    // inside a destructor.
    std::error_code ec;
    fs::remove(conf, ec);
  }
};

// A cafe with an admin signed in, so the commands under test are not stopped by access rights.
struct ChatWindow : WindowCafe {
  ChatWindow() { sign_in(add_cashier("boss", rt::Admin{})); }

  // Connects a simulated station and returns a null pointer when that fails, so callers must
  // assert on the result. With an empty `session` the station stays connected but idle.
  std::shared_ptr<fake_station::FakeStation> station(std::string const& mac, std::string const& session,
                                                     std::string const& version = "5.1.1") {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.version = version;
    auto st = h.station(o);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    // The ping reports the station as idle; a session wanted by the test is written into the
    // server's record only after that.
    EXPECT_TRUE(h.run(st->ping_with(info)));
    if (!session.empty()) {
      auto rec = h.record(mac);
      EXPECT_TRUE(rec);
      // The session is put straight into the record under its lock instead of being sold through a
      // command. Both the session and the record carry a status, and the two have to agree.
      auto g = (*rec)->lock_blocking();
      cs::SessionInfo si;
      si.mac_address = mac;
      si.session_id = session;
      si.status = cs::ClientStatus::Online;
      g->session = si;
      g->status = cs::ClientStatus::Online;
    }
    return st;
  }
  // Picks the commands of one type out of everything the station received and keeps their order,
  // so index 0 is the earliest.
  template <class C>
  static std::vector<C> got(fake_station::FakeStation const& st) {
    std::vector<C> out;
    for (auto const& c : st.received())
      if (auto const* v = c.get_if<C>()) out.push_back(*v);
    return out;
  }
};

// Writes a constant level of 0.25 as one channel; the length is what matters. The frame count is
// seconds times rate, so 2.0 s at 44,100 gives 88,200 frames. An ASSERT in here only leaves this
// helper, not the calling test.
void write_tone(fs::path const& p, int format, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  std::vector<float> buf(static_cast<std::size_t>(seconds * rate), 0.25f);
  sf_writef_float(f, buf.data(), static_cast<sf_count_t>(buf.size()));
  sf_close(f);
}

// Binary mode keeps the bytes exact for the size and hash comparisons. A file that cannot be
// opened yields an empty string.
std::string file_text(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CommunicationCommands, TheCashiersMessagesAreStoredDeliveredAndListed) {
  Section section([](auto& c) { c = vs::CommunicationSettings{}; });
  ChatWindow cafe;
  std::string const mac = "02:c6:00:00:00:01";
  auto st = cafe.station(mac, "sess-1");
  ASSERT_TRUE(st);
  // The spaces around the body are trimmed before it is stored and sent, so the answer, the
  // station and the database all hold "hello".
  auto const m = cafe.call("send_chat_message", {{"mac", mac}, {"body", " hello "}});
  EXPECT_EQ(m["delivery_status"], "delivered");
  EXPECT_EQ(m["body"], "hello");
  EXPECT_EQ(m["sender"], "server");
  EXPECT_EQ(m["target_session_id"], "sess-1");
  ASSERT_EQ(ChatWindow::got<cs::command::ChatDeliver>(*st).size(), 1u);
  EXPECT_EQ(ChatWindow::got<cs::command::ChatDeliver>(*st)[0].value.body, "hello");
  std::string const conv = m["conversation_id"];
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM communication_messages WHERE body = 'hello' AND "
                       "delivery_status = 'delivered' AND delivered_at IS NOT NULL"),
            1);

  // Into the open conversation of the station's session, and refusals.
  vs::global_settings()->lock()->communication.server_can_start = false;
  struct Case {
    Json args;
    std::string answer;
  };
  // The first case names no conversation and would have to start one, which is switched off. The
  // others use an unknown conversation, a body of blanks only and a station that is not connected.
  Case const cases[] = {
      {{{"mac", mac}, {"body", "again"}}, "communicationServerStartDisabled"},
      {{{"mac", mac}, {"body", "x"}, {"conversationId", "never-stored"}}, "communicationConversationSessionChanged"},
      {{{"mac", mac}, {"body", "   "}}, "communicationEmptyMessage"},
      {{{"mac", "02:c6:00:00:00:99"}, {"body", "x"}, {"conversationId", conv}}, "clientNotConnected"},
  };
  for (auto const& c : cases) EXPECT_EQ(cafe.call("send_chat_message", c.args), c.answer) << c.args.dump();
  // Writing into a conversation that already exists still works while starting new ones is
  // disabled.
  auto const more = cafe.call("send_chat_message", {{"mac", mac}, {"body", "more"}, {"conversationId", conv}});
  EXPECT_EQ(more["conversation_id"], conv);
  vs::global_settings()->lock()->communication.server_can_start = true;

  // 250 more messages: a page is at most 200, oldest first.
  {
    auto c = cafe.h.app->db->get_conn();
    // Numbering from 1000 gives every id four digits, bulk-1000 to bulk-1249. The last argument
    // rises with `i` and sets their order.
    for (int i = 0; i < 250; ++i)
      ASSERT_TRUE(q::insert_message_if_new(*c, "bulk-" + std::to_string(1000 + i), conv, "text", "server",
                                           std::nullopt, std::nullopt, "b", 2'000'000'000 + i));
  }
  // The limit of 500 is cut to 200, and the page holds the newest ones: 250 less 200 skips the
  // first 50, so it runs from bulk-1050 to bulk-1249.
  auto const page = cafe.call("get_chat_history", {{"conversationId", conv}, {"limit", 500}});
  ASSERT_EQ(page.size(), 200u);
  EXPECT_EQ(page[0]["id"], "bulk-1050");
  EXPECT_EQ(page[199]["id"], "bulk-1249");
  EXPECT_EQ(page[0]["sender"], "server");
  // A limit of 0 is raised to 1 instead of giving an empty page.
  auto const one = cafe.call("get_chat_history", {{"conversationId", conv}, {"limit", 0}});
  EXPECT_EQ(one.size(), 1u);

  // Without a conversationId a new conversation is started although one is open, which is why two
  // are listed below.
  auto const other = cafe.call("send_chat_message", {{"mac", mac}, {"body", "another conversation"}});
  // The message belongs to the other conversation, so it cannot move the read mark of this one.
  // The answer is false and not an error.
  EXPECT_EQ(cafe.call("mark_chat_conversation_read", {{"conversationId", conv}, {"messageId", other["id"]}}), false);
  EXPECT_EQ(cafe.call("mark_chat_conversation_read", {{"conversationId", conv}, {"messageId", m["id"]}}), true);
  auto const listed = cafe.call("list_server_conversations", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["clientMac"], mac);
  auto const of_station = cafe.call("get_client_conversations", {{"mac", mac}, {"sessionId", "sess-1"}});
  EXPECT_EQ(of_station.size(), 2u);
  // The address is compared as written: the same one in capitals finds nothing and gives an empty
  // list.
  EXPECT_EQ(cafe.call("get_client_conversations", {{"mac", "02:C6:00:00:00:01"}, {"sessionId", "sess-1"}}),
            Json::array());
}

TEST(CommunicationCommands, RecordingMakesA48kMonoDraft) {
  // Locals are destroyed in reverse order, so the cafe goes before the temporary home and the ALSA
  // file it works with.
  NullAlsa alsa;
  vz_test::TempHome const home;  // the voice work folder goes under its TMPDIR
  Section section([](auto& c) { c = vs::CommunicationSettings{}; });
  ChatWindow cafe;
  auto const id = cafe.call("start_voice_recording", Json::object());
  ASSERT_TRUE(id.is_string());
  // Only one recording runs at a time. The refused start leaves the first one going, as the stop
  // below shows.
  EXPECT_EQ(cafe.call("start_voice_recording", Json::object()), "communicationVoiceRecordingActive");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // About 50 ms is too short for a draft. The refusal still ends the recording, so the next stop
  // finds none.
  EXPECT_EQ(cafe.call("stop_voice_recording", Json::object()), "voiceDraftTooShort");
  EXPECT_EQ(cafe.call("stop_voice_recording", Json::object()), "communicationVoiceRecordingMissing");

  auto const id2 = cafe.call("start_voice_recording", {{"deviceName", "default"}});
  ASSERT_TRUE(id2.is_string());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto const draft = cafe.call("stop_voice_recording", Json::object());
  ASSERT_TRUE(draft.is_object()) << draft.dump();
  EXPECT_EQ(draft["id"], id2);
  // The bound is 900 and not 1000 because opening the device takes part of the second slept.
  EXPECT_GE(draft["durationMs"].get<int>(), 900);
  auto const folder = veradazud_server::models::communication::voice::voice_work_folder_path();
  // The id returned at the start is also the draft's id and its file name.
  auto const file = folder / (id2.get<std::string>() + ".wav");
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  EXPECT_EQ(info.samplerate, 48'000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // At 48,000 frames a second one millisecond is 48 frames, so 48,000 frames give 1000. The
  // integer division has to drop a partial millisecond just as the command does.
  EXPECT_EQ(info.frames / 48, draft["durationMs"].get<int>());
  sf_close(f);
  // A recording is private speech: the folder is 0700 and the file 0600, whatever the umask of the
  // process would have given.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto const devices = cafe.call("list_voice_input_devices", Json::object());
  EXPECT_EQ(devices["default"], "default");
  // Cancelling also works on a recording that was already stopped, and it removes the file along
  // with the draft.
  EXPECT_EQ(cafe.call("cancel_voice_recording", {{"draftId", id2}}), Json());
  EXPECT_FALSE(fs::exists(file));
}

TEST(CommunicationCommands, ADraftIsOfferedToEveryStationOnce) {
  NullAlsa alsa;
  vz_test::TempHome const home;  // the voice work folder goes under its TMPDIR
  Section section([](auto& c) { c = vs::CommunicationSettings{}; });
  ChatWindow cafe;
  // One station is connected without a session and one has a session. The list of targets below
  // adds a third that is not connected at all.
  auto idle = cafe.station("02:c6:00:00:01:01", "");
  auto live = cafe.station("02:c6:00:00:01:02", "sess-live");
  ASSERT_TRUE(idle && live);
  ASSERT_TRUE(cafe.call("start_voice_recording", Json::object()).is_string());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto const draft = cafe.call("stop_voice_recording", Json::object());
  ASSERT_TRUE(draft.is_object()) << draft.dump();
  auto const file = veradazud_server::models::communication::voice::voice_work_folder_path() /
                    (draft["id"].get<std::string>() + ".wav");
  Json const macs = {"02:c6:00:00:01:99", "02:c6:00:00:01:01", "02:c6:00:00:01:02"};

  // Both refusals have to leave the draft in place, because the same draft is sent right after
  // them.
  vs::global_settings()->lock()->communication.voice_enabled = false;
  EXPECT_EQ(cafe.call("send_voice_draft", {{"draftId", draft["id"]}, {"macs", macs}}), "communicationVoiceDisabled");
  vs::global_settings()->lock()->communication.voice_enabled = true;
  EXPECT_EQ(cafe.call("send_voice_draft", {{"draftId", draft["id"]}, {"macs", Json::array()}}),
            "communicationTargetsRequired");

  // There is one result for each address, in the order given. The two failures come first and do
  // not keep the third station from getting its offer.
  auto const results = cafe.call("send_voice_draft", {{"draftId", draft["id"]}, {"macs", macs}});
  ASSERT_EQ(results.size(), 3u) << results.dump();
  EXPECT_EQ(results[0], (Json{{"error", "clientNotConnected"}, {"mac", "02:c6:00:00:01:99"}, {"message_id", nullptr},
                              {"status", "failed"}}));
  EXPECT_EQ(results[1], (Json{{"error", "communicationTargetOffline"}, {"mac", "02:c6:00:00:01:01"},
                              {"message_id", nullptr}, {"status", "failed"}}));
  EXPECT_EQ(results[2]["status"], "offered");
  EXPECT_EQ(results[2]["error"], nullptr);
  auto const offers = ChatWindow::got<cs::command::VoiceMessageAvailable>(*live);
  ASSERT_EQ(offers.size(), 1u);
  auto const& offer = offers[0].value;
  EXPECT_EQ(offer.message_id, results[2]["message_id"]);
  EXPECT_EQ(offer.target_session_id, "sess-live");
  // The file is still in the work folder after the send, since the station has yet to fetch it.
  // The offered size and hash must describe exactly these bytes.
  auto const bytes = file_text(file);
  EXPECT_EQ(offer.file_size, bytes.size());
  EXPECT_EQ(offer.sha256, veradazud_types::crypto::sha256_hex(bytes));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM communication_messages WHERE message_type = 'voice' AND "
                       "delivery_status = 'offered'"),
            1);
  // The draft went with the send.
  EXPECT_EQ(cafe.call("send_voice_draft", {{"draftId", draft["id"]}, {"macs", macs}}),
            "communicationVoiceDraftMissing");
}

TEST(CommunicationCommands, PresetsAreImportedNamedSentAndPreviewed) {
  NullAlsa alsa;
  // The limit of 30 seconds is set explicitly because the file of 30.5 seconds below has to exceed
  // it.
  Section section([](auto& c) {
    c = vs::CommunicationSettings{};
    c.voice_max_seconds = 30;
  });
  ChatWindow cafe;
  auto live = cafe.station("02:c6:00:00:02:01", "sess-p");
  ASSERT_TRUE(live);
  vz_test::TempHome const scratch;
  struct Case {
    char const* name;
    int format;
    int rate;
  };
  // Four containers at three sample rates, so the import has to decode and convert and cannot just
  // copy the file.
  Case const formats[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44'100},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48'000},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22'050},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44'100},
  };
  std::vector<std::string> ids;
  for (auto const& c : formats) {
    auto const p = scratch.root() / (std::string("tone.") + c.name);
    write_tone(p, c.format, c.rate, 2.0);
    auto const info = cafe.call("import_voice_preset_file", {{"path", p.string()}, {"name", c.name}});
    ASSERT_TRUE(info.is_object()) << c.name << ": " << info.dump();
    // The tolerance of 100 ms leaves room for lossy codecs, which may pad the start or the end.
    EXPECT_NEAR(info["durationMs"].get<double>(), 2000.0, 100.0) << c.name;
    ids.push_back(info["id"]);
  }
  write_tone(scratch.root() / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8'000, 30.5);
  std::ofstream(scratch.root() / "words.wav") << "not a sound\n";
  struct Bad {
    Json args;
    std::string prefix;
  };
  // Only the start of the answer is compared, because the decode failure is followed by a detail
  // text. The name "WAV" is taken by "wav", so names are compared without regard to case.
  Bad const bad[] = {
      {{{"path", (scratch.root() / "long.wav").string()}, {"name", "long"}}, "communicationVoiceDurationInvalid"},
      {{{"path", (scratch.root() / "words.wav").string()}, {"name", "words"}}, "voiceDecodeFailed:"},
      {{{"path", (scratch.root() / "tone.wav").string()}, {"name", "WAV"}}, "communicationVoicePresetNameTaken"},
      {{{"path", (scratch.root() / "tone.wav").string()}, {"name", "  \t "}}, "communicationVoicePresetNameRequired"},
  };
  for (auto const& b : bad) {
    auto const r = cafe.call("import_voice_preset_file", b.args);
    ASSERT_TRUE(r.is_string()) << r.dump();
    EXPECT_EQ(r.get<std::string>().rfind(b.prefix, 0), 0u) << r;
  }
  // The name is trimmed first and cut afterwards. A space and 61 letters become 61 letters and
  // then 60; cutting first would leave only 59.
  auto const named = cafe.call("import_voice_preset_file",
                               {{"path", (scratch.root() / "tone.wav").string()}, {"name", " " + std::string(61, 'n')}});
  EXPECT_EQ(named["name"], std::string(60, 'n'));
  // Four formats and the long name make five, so the four refused imports left nothing behind.
  EXPECT_EQ(cafe.call("list_voice_presets", Json::object()).size(), 5u);

  // Two sends: two copies, the preset itself unchanged.
  auto const preset_file = veradazud_server::models::app_paths::paths()->assets_dir / "voice_presets" / (ids[0] + ".wav");
  // Read before the sends, so that the later comparison proves the sends did not alter the
  // preset's own file.
  auto const before = file_text(preset_file);
  for (int i = 0; i < 2; ++i) {
    auto const r = cafe.call("send_voice_preset", {{"id", ids[0]}, {"macs", {"02:c6:00:00:02:01"}}});
    ASSERT_EQ(r.size(), 1u) << r.dump();
    EXPECT_EQ(r[0]["status"], "offered");
  }
  auto const offers = ChatWindow::got<cs::command::VoiceMessageAvailable>(*live);
  ASSERT_EQ(offers.size(), 2u);
  // Each send gets its own token, even for the same preset and the same station.
  EXPECT_NE(offers[0].value.asset_token, offers[1].value.asset_token);
  EXPECT_EQ(offers[0].value.sha256, veradazud_types::crypto::sha256_hex(before));
  EXPECT_EQ(file_text(preset_file), before);
  std::size_t copies = 0;
  for (auto const& e : fs::directory_iterator(veradazud_server::models::communication::voice::voice_work_folder_path()))
    copies += e.path().filename().string().rfind("voice-preset-send-", 0) == 0 ? 1 : 0;
  // Counting by file name prefix, with "at least", lets other files lie in the work folder.
  EXPECT_GE(copies, 2u);

  // Deleting the preset that plays ends its preview.
  std::promise<Json> previewed;
  // The preview command answers only when playback ends, so it needs its own thread while this one
  // deletes the preset.
  std::thread t([&] { previewed.set_value(cafe.call("preview_voice_preset", {{"id", ids[0]}})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto done = previewed.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still playing";
  EXPECT_EQ(cafe.call("delete_voice_preset", {{"id", ids[0]}}), true);
  // The tone lasts 2 s and about 0.3 s have passed, so some 1.7 s are left. An answer within 1 s
  // can only come from the delete cutting it short.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  t.join();
  EXPECT_EQ(done.get(), Json());
  EXPECT_FALSE(fs::exists(preset_file));
  EXPECT_EQ(cafe.call("delete_voice_preset", {{"id", ids[0]}}), false);
  EXPECT_EQ(cafe.call("preview_voice_preset", {{"id", ids[0]}}), "communicationVoicePresetMissing");
}

TEST(CommunicationCommands, StaffCardLoginFollowsTheSavedSettings) {
  ChatWindow cafe;
  // Both values are saved in turn, so a command that always gave the same answer would fail one of
  // the rounds.
  for (bool on : {true, false}) {
    Json doc = cafe.call("load_settings", Json::object());
    doc["member_cards"]["staff_login"] = on;
    doc["network"]["connection_key"] = e2e::KEY;
    ASSERT_EQ(cafe.call("save_settings", {{"settings", doc}}), Json());
    // The command takes no arguments, and an unknown key is ignored instead of refused.
    EXPECT_EQ(cafe.call("staff_card_login_enabled", {{"ignored", 1}}), on);
  }
}
