// Remote management over loopback: the handshake on the remote-management
// port, the live view's datagrams through receiver, assembler and emitter to
// the window's subscriptions, and the end of sessions.

#include "ffmpeg_streams.hpp"
#include "harness.hpp"
#include "local_ports.hpp"

#include <nlohmann/json.hpp>

#include "fake_station/rm_station.hpp"
#include "veradazud_capture_engine/annexb.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_remote/udp_packet.hpp"
#include <future>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/recording.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

using namespace e2e;
namespace rmm = veradazud_server::models::remote_management;
namespace rms = fake_station::rm;
namespace up = veradazud_remote::udp_packet;
namespace hs = veradazud_remote::handshake;
namespace dc = veradazud_types::network::datagram_crypto;
namespace cs = veradazud_types::types::client_server;

namespace {

constexpr char MAC[] = "AA:BB:CC:DD:EE:FF";

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A server with the remote-management listeners on loopback ports.
struct RmCafe {
  Harness h{Harness::fast_timings(), 15s, 0, false};
  std::uint16_t rm_port = free_port();
  std::uint16_t udp_port = 0;

  RmCafe() {
    h.set_network([&](auto& n) {
      n.rm_port = rm_port;
      n.udp_port = 0;
      n.file_port = 0;
    });
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    rmm::install_rm_handlers(*handlers);
    h.server->lock_blocking()->side_listener_handlers = handlers;
    h.start();
    EXPECT_TRUE(eventually([&] { return accepts(rm_port) && rmm::rm_udp_bound_port() != 0; }));
    udp_port = rmm::rm_udp_bound_port();
  }

  rms::RmStation offer(std::uint64_t sid, std::uint64_t expires_at, std::string mac = MAC,
                       rmm::RemoteMode mode = rmm::RemoteMode::FullControl) {
    rmm::RmOfferState o;
    o.mac = mac;
    o.nonce.fill(static_cast<std::uint8_t>(sid));
    o.expires_at = expires_at;
    o.preset.mode = mode;
    o.preset.bitrate_kbps = 100;
    h.run(rmm::add_rm_offer(h.server, sid, o));
    rms::RmStation st;
    st.mac = mac;
    st.connection_key = KEY;
    st.session_id = sid;
    st.offer_nonce = o.nonce;
    st.client_nonce.fill(0x5A);
    return st;
  }
  std::optional<rmm::RmOfferState> find_offer(std::uint64_t sid) { return h.run(rmm::find_rm_offer(h.server, sid)); }
  std::optional<rmm::ActiveRemoteSession> find_session(std::uint64_t sid) {
    return h.run(rmm::find_rm_session(h.server, sid));
  }
};

// An H.264 access unit: SPS, PPS and an IDR slice (keyframe) or a plain
// slice, padded to `size` bytes.
rms::Bytes access_unit(bool idr, std::size_t size) {
  rms::Bytes au = idr ? rms::Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65}
                      : rms::Bytes{0, 0, 0, 1, 0x41};
  au.resize(size, 0xAB);
  return au;
}

struct Packets {
  std::mutex m;
  std::vector<rms::Bytes> got;
  void add(rms::Bytes b) {
    std::lock_guard lk(m);
    got.push_back(std::move(b));
  }
  std::size_t size() {
    std::lock_guard lk(m);
    return got.size();
  }
  rms::Bytes at(std::size_t i) {
    std::lock_guard lk(m);
    return got.at(i);
  }
};

}  // namespace

TEST(RemoteHandshake, OffersProofsAndReplies) {
  RmCafe c;
  auto st = c.offer(1001, now_secs() + 120);

  // An empty proof is refused and the offer stays for another try.
  auto bad = st.handshake(c.rm_port, rms::Bytes{});
  EXPECT_TRUE(bad.replied);
  EXPECT_FALSE(bad.accepted);
  EXPECT_EQ(bad.text, "BADPROOF");
  EXPECT_TRUE(c.find_offer(1001));

  auto ok = st.handshake(c.rm_port);
  EXPECT_EQ(ok.raw, (rms::Bytes{0, 0, 0, 3, 1, 'O', 'K'}));
  EXPECT_FALSE(c.find_offer(1001));
  auto session = c.find_session(1001);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->mac, MAC);
  EXPECT_EQ(session->bitrate_kbps, 350u);
  EXPECT_EQ(session->max_fps, 1);
  ASSERT_TRUE(session->udp_key && st.session_key);
  EXPECT_EQ(*session->udp_key, *st.session_key);

  EXPECT_EQ(st.handshake(c.rm_port).text, "NOSESSION");

  // An offer that expired a second ago is purged before the lookup.
  auto old = c.offer(1002, now_secs() - 1);
  EXPECT_EQ(old.handshake(c.rm_port).text, "NOSESSION");
  EXPECT_FALSE(c.find_offer(1002));

  // A length beyond the cap: closed without a reply.
  auto big = rms::send_handshake_bytes(c.rm_port, rms::Bytes{0x00, 0x10, 0x00, 0x01});
  EXPECT_FALSE(big.replied);
}

TEST(RemoteHandshake, KeyAgreementAndTheAllZeroKey) {
  RmCafe c;
  auto st = c.offer(2001, now_secs() + 120);
  auto ok = st.handshake(c.rm_port, std::nullopt, true);
  ASSERT_TRUE(ok.accepted);
  ASSERT_TRUE(ok.server_public);
  EXPECT_EQ(ok.raw.size(), 4u + 1 + 2 + 37);
  auto session = c.find_session(2001);
  ASSERT_TRUE(session && session->udp_key && st.session_key);
  EXPECT_EQ(*session->udp_key, *st.session_key);
  EXPECT_NE(*st.session_key, up::udp_session_key(dc::bytes_of(KEY), 2001, st.offer_nonce));

  // A non-contributory key: accepted without the server's extension, under
  // the plain key.
  auto zero = c.offer(2002, now_secs() + 120);
  auto plain = zero.handshake(c.rm_port, std::nullopt, true, up::Key32{});
  EXPECT_EQ(plain.raw, (rms::Bytes{0, 0, 0, 3, 1, 'O', 'K'}));
  auto s2 = c.find_session(2002);
  ASSERT_TRUE(s2 && s2->udp_key);
  EXPECT_EQ(*s2->udp_key, up::udp_session_key(dc::bytes_of(KEY), 2002, zero.offer_nonce));
}

TEST(RemoteView, TaggedFramesReachTheSubscriberWithFlowControl) {
  RmCafe c;
  auto st = c.offer(42, now_secs() + 120);
  ASSERT_TRUE(st.handshake(c.rm_port, std::nullopt, true).accepted);
  auto packets = std::make_shared<Packets>();
  // The first subscription of the process has id 1.
  auto id = rmm::subscribe_frames("main", MAC, [packets](std::vector<std::uint8_t> p) {
    packets->add(std::move(p));
    return true;
  });
  EXPECT_EQ(id, 1u);
  rms::RmStreamer streamer(c.udp_port);

  // A keyframe in three chunks, tagged.
  auto key_au = access_unit(true, 3000);
  streamer.send_frame(42, 1, 1000, key_au, true, st.session_key);
  ASSERT_TRUE(eventually([&] { return packets->size() == 1; }));
  auto p = packets->at(0);
  EXPECT_EQ((rms::Bytes{p[0], p[1], p[2], p[3]}), (rms::Bytes{0, 0, 0, 0}));
  std::uint32_t n = p[4] | (p[5] << 8) | (p[6] << 16) | (std::uint32_t{p[7]} << 24);
  auto header = nlohmann::ordered_json::parse(std::string(p.begin() + 8, p.begin() + 8 + n));
  std::vector<std::string> keys;
  for (auto const& [k, v] : header.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "session_id_str", "mac", "seq", "timestamp_ms", "mode",
                                            "quality", "auto_quality", "max_fps", "bitrate_kbps", "auto_bitrate",
                                            "packet_drop_rate_pct", "is_keyframe", "codec", "hevc_capable",
                                            "fps_in_place", "queue_delay_ms"}));
  EXPECT_EQ(header["is_keyframe"], true);
  EXPECT_EQ(header["mode"], "FullControl");
  EXPECT_EQ(rms::Bytes(p.begin() + 8 + n, p.end()), key_au);
  auto ack = streamer.receive(2s);
  ASSERT_TRUE(ack);
  ASSERT_EQ(ack->size(), 28u);
  auto ah = up::UdpPacketHeader::from_bytes(*ack);
  ASSERT_TRUE(ah);
  EXPECT_EQ(ah->kind, up::KIND_ACK);
  EXPECT_EQ(ah->flags, up::FLAG_KEY_PRESENT);
  EXPECT_EQ(ah->frame_seq, 1u);
  EXPECT_EQ(ah->timestamp_ms, 1000u);

  // A wrong tag, and an untagged datagram after a tagged one, are ignored.
  up::Key32 wrong{};
  wrong[0] = 1;
  streamer.send_frame(42, 2, 1040, access_unit(false, 100), false, wrong);
  streamer.send_frame(42, 2, 1040, access_unit(false, 100), false, std::nullopt);
  // Then seven tagged delta frames: eight frames outstanding with no
  // acknowledgement, and the next delta frames are withheld.
  for (std::uint32_t seq = 2; seq <= 12; ++seq)
    streamer.send_frame(42, seq, 1000 + 40 * seq, access_unit(false, 200), false, st.session_key);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(streamer.receive(2s)) << i;  // every passed frame is acknowledged
  ASSERT_TRUE(eventually([&] { return packets->size() >= 8; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(packets->size(), 8u);
  auto third = packets->at(2);
  EXPECT_EQ((rms::Bytes{third[0], third[1], third[2], third[3]}), (rms::Bytes{2, 0, 0, 0}));
  // A keyframe still reaches the window at eight outstanding frames.
  streamer.send_frame(42, 13, 1600, key_au, true, st.session_key);
  ASSERT_TRUE(eventually([&] { return packets->size() == 9; }));

  // A second subscription of the page gets the next id; the page's reload
  // drops both, and the frames go out as "remote-frame" events.
  auto id2 = rmm::subscribe_frames("main", MAC, [](std::vector<std::uint8_t>) { return true; });
  EXPECT_EQ(id2, id + 1);
  rmm::unsubscribe_frames_of("main");
  streamer.send_frame(42, 14, 1640, access_unit(false, 50), false, st.session_key);
  ASSERT_TRUE(eventually([&] { return c.h.events->count("remote-frame") == 1; }));
  EXPECT_EQ(packets->size(), 9u);
  for (auto const& [name, payload] : c.h.events->events())
    if (name == "remote-frame") {
      EXPECT_EQ(payload["seq"], 14);
      EXPECT_TRUE(payload.contains("h264_base64"));
    }
}

TEST(RemoteView, BadDatagramsAreIgnored) {
  RmCafe c;
  auto st = c.offer(77, now_secs() + 120);
  ASSERT_TRUE(st.handshake(c.rm_port).accepted);
  rms::RmStreamer streamer(c.udp_port);
  auto good = [&](std::uint32_t seq) {
    up::UdpPacketHeader h;
    h.kind = up::KIND_KEYFRAME_CHUNK;
    h.session_id = 77;
    h.frame_seq = seq;
    h.chunk_count = 1;
    return h;
  };
  std::vector<rms::Bytes> bad;
  auto h = good(1);
  bad.push_back(rms::Bytes(28, 0));                                      // header only
  { auto x = h; x.magic = 0x474D434D; bad.push_back(up::seal_datagram(*st.session_key, x, rms::Bytes{1})); }
  { auto x = h; x.version = 2; bad.push_back(up::seal_datagram(*st.session_key, x, rms::Bytes{1})); }
  { auto d = up::seal_datagram(*st.session_key, h, rms::Bytes{1}); d[5] = 7; bad.push_back(d); }
  { auto x = h; x.chunk_count = 1025; bad.push_back(up::seal_datagram(*st.session_key, x, rms::Bytes{1})); }
  bad.push_back(up::seal_datagram(*st.session_key, h, rms::Bytes(1401, 1)));
  { auto x = h; x.kind = up::KIND_CURSOR_SHAPE; bad.push_back(up::seal_datagram(*st.session_key, x, rms::Bytes(49'167, 1))); }
  { auto x = h; x.kind = up::KIND_DISPLAYS; rms::Bytes p(1 + 17 * 17, 0); p[0] = 17; bad.push_back(up::seal_datagram(*st.session_key, x, p)); }
  for (auto const& d : bad) streamer.send(d);
  // Partial frames beyond the limit only evict one another.
  for (std::uint32_t seq = 100; seq < 700; ++seq) {
    auto x = good(seq);
    x.chunk_count = 4;
    streamer.send(up::seal_datagram(*st.session_key, x, rms::Bytes(10, 1)));
  }
  EXPECT_FALSE(streamer.receive(300ms));
  EXPECT_EQ(c.h.events->count("remote-frame"), 0u);
  EXPECT_EQ(c.h.events->count("remote-displays"), 0u);
  EXPECT_EQ(c.h.events->count("remote-cursor-shape"), 0u);
  // The session still works.
  streamer.send_frame(77, 1, 0, access_unit(true, 100), true, st.session_key);
  EXPECT_TRUE(streamer.receive(2s));
  EXPECT_TRUE(eventually([&] { return c.h.events->count("remote-frame") == 1; }));
}

TEST(RemoteView, StopAndDisconnectForgetSessions) {
  RmCafe c;
  auto st = c.offer(501, now_secs() + 120);
  ASSERT_TRUE(st.handshake(c.rm_port).accepted);
  (void)c.offer(502, now_secs() + 120);
  c.h.run(srv::stop_remote_session(c.h.server, MAC, 501));
  EXPECT_FALSE(c.find_session(501));
  c.h.run(srv::stop_remote_session(c.h.server, MAC, 502));
  EXPECT_FALSE(c.find_offer(502));

  // A connected station's sessions go with its link.
  auto station = c.h.reporting_station("02:00:00:00:00:09");
  ASSERT_TRUE(station);
  auto mine = c.offer(503, now_secs() + 120, "02:00:00:00:00:09");
  ASSERT_TRUE(mine.handshake(c.rm_port).accepted);
  EXPECT_TRUE(c.find_session(503));
  station->close();
  EXPECT_TRUE(eventually([&] { return !c.find_session(503); }));
}

TEST(RemoteView, AViewerThatFallsBehindAsksForKeyframesAtMostEveryTwoSeconds) {
  // The flow control's clock moves only when the test moves it, so the
  // spacing of the requests does not depend on how fast this machine is.
  struct HeldClock {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    HeldClock() { rmm::hold_flow_clock(t); }
    ~HeldClock() { rmm::hold_flow_clock(std::nullopt); }
    void advance(std::chrono::milliseconds d) {
      t += d;
      rmm::hold_flow_clock(t);
    }
  } clock;
  RmCafe c;
  auto station = c.h.reporting_station(MAC);
  ASSERT_TRUE(station);
  auto st = c.offer(61, now_secs() + 120);
  ASSERT_TRUE(st.handshake(c.rm_port).accepted);
  // A second station's viewer keeps up: once it has a frame sent after
  // others, the emitter has handled those others, requests included.
  constexpr char OTHER[] = "02:00:00:00:00:62";
  auto marker_st = c.offer(62, now_secs() + 120, OTHER);
  ASSERT_TRUE(marker_st.handshake(c.rm_port).accepted);
  auto packets = std::make_shared<Packets>();
  auto id = rmm::subscribe_frames("slow", MAC, [packets](std::vector<std::uint8_t> p) {
    packets->add(std::move(p));
    return true;
  });
  auto markers = std::make_shared<Packets>();
  auto marker_id = std::make_shared<std::uint64_t>(0);
  auto const marker_sub = rmm::subscribe_frames("fast", OTHER, [markers, marker_id](std::vector<std::uint8_t> p) {
    std::uint32_t seq = 0;
    for (int b = 0; b < 4; ++b) seq |= std::uint32_t{p[b]} << (8 * b);
    rmm::ack_frames("fast", *marker_id, seq + 1);
    markers->add(std::move(p));
    return true;
  });
  *marker_id = marker_sub;
  rms::RmStreamer streamer(c.udp_port);
  rms::RmStreamer marker_streamer(c.udp_port);
  std::uint32_t marker_seq = 0;
  auto handled = [&] {
    ++marker_seq;
    marker_streamer.send_frame(62, marker_seq, 40 * marker_seq, access_unit(true, 100), true, marker_st.session_key);
    return eventually([&] { return markers->size() == marker_seq; });
  };
  auto frame = [&](std::uint32_t seq, bool key) {
    streamer.send_frame(61, seq, 40 * seq, access_unit(key, 100), key, st.session_key);
  };
  // The server's own account of the requests it makes, written before each is sent.
  testing::internal::CaptureStdout();
  std::string out;
  auto requests_made = [&] {
    out += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    std::size_t n = 0;
    for (auto at = out.find("session=61 reason=viewer_behind"); at != std::string::npos;
         at = out.find("session=61 reason=viewer_behind", at + 1))
      ++n;
    return n;
  };

  frame(1, true);
  for (std::uint32_t seq = 2; seq <= 8; ++seq) frame(seq, false);
  ASSERT_TRUE(eventually([&] { return packets->size() == 8; }));
  ASSERT_TRUE(handled());
  // Eight frames out and no progress for just under two seconds: not behind yet.
  clock.advance(1999ms);
  frame(9, false);
  ASSERT_TRUE(handled());
  EXPECT_EQ(requests_made(), 0u);
  // Two seconds: behind, and the withheld delta frames ask for one keyframe, not more.
  clock.advance(1ms);
  for (std::uint32_t seq = 10; seq <= 13; ++seq) frame(seq, false);
  ASSERT_TRUE(handled());
  EXPECT_EQ(requests_made(), 1u);
  clock.advance(1999ms);
  frame(14, false);
  ASSERT_TRUE(handled());
  EXPECT_EQ(requests_made(), 1u);
  // Two seconds after the first request, the next.
  clock.advance(1ms);
  frame(15, false);
  frame(16, false);
  ASSERT_TRUE(handled());
  EXPECT_EQ(requests_made(), 2u);
  EXPECT_EQ(packets->size(), 8u);
  // Both reached the station.
  auto keyframe_requests = [&] {
    std::size_t n = 0;
    for (auto const& cmd : station->received())
      if (auto const* m = cmd.get_if<cs::command::RemoteMgmtControl>())
        if (std::holds_alternative<veradazud_types::types::remote_management::RemoteControlMessage::RequestKeyframe>(
                m->value.msg.value))
          ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return keyframe_requests() == 2; }));
  // The keyframe the station then sends reaches the viewer.
  frame(17, true);
  EXPECT_TRUE(eventually([&] { return packets->size() == 9; }));
  EXPECT_EQ(requests_made(), 2u);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keyframe_requests(), 2u);
  rmm::unsubscribe_frames(id);
  rmm::unsubscribe_frames(marker_sub);
}

namespace {

// Streams `aus` as frames seq 1.. of `sid`, 40 ms apart, and waits for every
// acknowledgement.
void stream_all(rms::RmStreamer& streamer, std::uint64_t sid, std::optional<up::Key32> const& key,
                std::vector<rms::Bytes> const& aus, std::uint32_t first_seq = 1) {
  for (std::size_t i = 0; i < aus.size(); ++i) {
    auto const seq = first_seq + static_cast<std::uint32_t>(i);
    bool const idr = veradazud_capture_engine::annexb::annexb_has_idr(aus[i]);
    streamer.send_frame(sid, seq, 40 * seq, aus[i], idr, key);
    ASSERT_TRUE(streamer.receive(2s)) << "no ack for frame " << seq;
  }
}

}  // namespace

TEST(RemoteRecording, FramesOfARecordedSessionBecomeAnMp4File) {
  RmCafe c;
  veradazud_server::models::app_paths::init(c.h.dir, {});
  auto const folder = veradazud_server::models::app_paths::paths()->recordings_dir;
  auto aus = vz_test_streams::encode(c.h.dir, false, 320, 240, 10, 5);
  ASSERT_EQ(aus.size(), 10u);
  auto st = c.offer(42, now_secs() + 120);
  ASSERT_TRUE(st.handshake(c.rm_port, std::nullopt, true).accepted);
  ASSERT_TRUE(rmm::start_recording(42, MAC));
  ASSERT_TRUE(rmm::start_recording(42, "other"));  // the running recording goes on
  EXPECT_TRUE(rmm::is_recording(42));
  EXPECT_EQ(rmm::active_recording_count(), 1u);
  rms::RmStreamer streamer(c.udp_port);
  // Delta frames before the first keyframe are not recorded.
  std::vector<rms::Bytes> before(aus.begin() + 1, aus.begin() + 3);
  stream_all(streamer, 42, st.session_key, before, 1);
  stream_all(streamer, 42, st.session_key, aus, 3);
  ASSERT_TRUE(eventually([&] { return c.h.events->count("remote-frame") == 12; }));
  // The emitter writes a frame to the recording after its event.
  std::this_thread::sleep_for(300ms);

  // The window's stop forgets the session, its offer and its recording.
  c.h.run(rmm::add_rm_offer(c.h.server, 42, rmm::RmOfferState{MAC, {}, now_secs() + 60, {}}));
  testing::internal::CaptureStdout();
  c.h.run(srv::stop_remote_session(c.h.server, MAC, 42));
  auto const out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(c.find_session(42));
  EXPECT_FALSE(c.find_offer(42));
  EXPECT_FALSE(rmm::is_recording(42));
  auto const file = folder / "record-AA_BB_CC_DD_EE_FF-42.mp4";
  EXPECT_NE(out.find("[rm] recording stopped session=42 path=" + file.string()), std::string::npos) << out;
  ASSERT_TRUE(std::filesystem::exists(file));
  auto p = vz_test_streams::probe(file);
  ASSERT_EQ(p.rc, 0) << p.raw;
  EXPECT_EQ(p.stream["codec_name"], "h264");
  EXPECT_EQ(p.stream["width"], "320");
  EXPECT_EQ(p.stream["nb_read_frames"], "10");

  // Again for the same session: the next free name.
  ASSERT_TRUE(rmm::start_recording(42, MAC));
  EXPECT_TRUE(rmm::stop_recording(42));
  // Nothing was written the second time, so its name is still free.
  EXPECT_FALSE(std::filesystem::exists(folder / "record-AA_BB_CC_DD_EE_FF-42_1.mp4"));
  EXPECT_EQ(rmm::recording_file_path(folder, MAC, 42).filename(), "record-AA_BB_CC_DD_EE_FF-42_1.mp4");
  std::ofstream(folder / "record-PC1-7.mp4").put('x');
  std::ofstream(folder / "record-PC1-7_1.mp4").put('x');
  EXPECT_EQ(rmm::recording_file_path(folder, "PC1", 7).filename(), "record-PC1-7_2.mp4");
  EXPECT_EQ(rmm::recording_file_path(folder, "Stat:ion 7/\u00fc", 7).filename(), "record-Stat_ion_7__-7.mp4");
  EXPECT_EQ(rmm::recording_file_path(folder, "", 42).filename(), "record-unknown-42.mp4");
}

TEST(RemoteRecording, StopBeforeAKeyframeWritesNoFileAndADisconnectFinishesTheRecording) {
  RmCafe c;
  veradazud_server::models::app_paths::init(c.h.dir, {});
  auto const folder = veradazud_server::models::app_paths::paths()->recordings_dir;
  auto aus = vz_test_streams::encode(c.h.dir, false, 160, 120, 4, 25);
  ASSERT_EQ(aus.size(), 4u);
  constexpr char THEIRS[] = "02:00:00:00:00:0A";
  auto station = c.h.reporting_station(THEIRS);
  ASSERT_TRUE(station);
  auto st = c.offer(43, now_secs() + 120, THEIRS);
  ASSERT_TRUE(st.handshake(c.rm_port).accepted);
  rms::RmStreamer streamer(c.udp_port);

  // Only delta frames: stopping leaves no file.
  ASSERT_TRUE(rmm::start_recording(43, THEIRS));
  std::vector<rms::Bytes> deltas(aus.begin() + 1, aus.end());
  stream_all(streamer, 43, st.session_key, deltas);
  ASSERT_TRUE(eventually([&] { return c.h.events->count("remote-frame") == 3; }));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rmm::stop_recording(43));
  auto const out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[rm] recording stopped session=43 (no frames received, no file written)"), std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(folder / "record-02_00_00_00_00_0A-43.mp4"));
  // Stopping what is not recorded succeeds.
  EXPECT_TRUE(rmm::stop_recording(43));

  // Recorded again; the station's link drops: the session and its
  // recording end, the file is finished.
  ASSERT_TRUE(rmm::start_recording(43, THEIRS));
  stream_all(streamer, 43, st.session_key, aus, 10);
  ASSERT_TRUE(eventually([&] { return c.h.events->count("remote-frame") == 7; }));
  std::this_thread::sleep_for(300ms);
  station->close();
  EXPECT_TRUE(eventually([&] { return !c.find_session(43) && !rmm::is_recording(43); }));
  auto p = vz_test_streams::probe(folder / "record-02_00_00_00_00_0A-43.mp4");
  ASSERT_EQ(p.rc, 0) << p.raw;
  EXPECT_EQ(p.stream["nb_read_frames"], "4");
  EXPECT_EQ(rmm::active_recording_count(), 0u);
}

TEST(RemoteClipboard, ItemsNeedFullControlAndTheirAcknowledgement) {
  namespace rc = veradazud_server::models::remote_clipboard;
  using Item = cs::RemoteClipboardItem;
  RmCafe c;
  fake_station::StationOptions so;
  so.key = KEY;
  so.mac = MAC;
  so.version = "5.2.11";
  auto station = c.h.station(so);
  ASSERT_TRUE(station);
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  ASSERT_TRUE(c.h.run(station->ping_with(info)));
  auto other = c.h.reporting_station("02:00:00:00:00:0B");
  ASSERT_TRUE(other);
  auto view = c.offer(300, now_secs() + 120, MAC, rmm::RemoteMode::ViewOnly);
  ASSERT_TRUE(view.handshake(c.rm_port).accepted);
  auto full = c.offer(301, now_secs() + 120);
  ASSERT_TRUE(full.handshake(c.rm_port).accepted);

  auto text = [](std::size_t n) { return Item{Item::Text{std::string(n, 'x')}}; };
  // The mode is checked before the size; the size before anything is sent.
  EXPECT_EQ(c.h.run(rc::set_item(c.h.server, MAC, 300, text(2'000'000))).error(), "notFullControl");
  EXPECT_EQ(c.h.run(rc::set_item(c.h.server, MAC, 999, text(1))).error(), "noSession");
  EXPECT_EQ(c.h.run(rc::set_item(c.h.server, "02:00:00:00:00:0B", 301, text(1))).error(), "noSession");
  EXPECT_EQ(c.h.run(rc::set_item(c.h.server, MAC, 301, text(1'048'577))).error(), "tooLarge");

  // The largest text is sent; the station's acknowledgement ends the wait.
  auto setting = std::async(std::launch::async, [&] { return c.h.run(rc::set_item(c.h.server, MAC, 301, text(1'048'576))); });
  std::string id;
  ASSERT_TRUE(eventually([&] {
    for (auto const& cmd : station->received())
      if (auto const* m = cmd.get_if<cs::command::RemoteClipboardSetData>()) id = m->value.id;
    return !id.empty();
  }));
  cs::RemoteClipboardAck ack{id, "", ""};
  // Another station's acknowledgement with the right id is ignored.
  ASSERT_TRUE(c.h.run(other->request(srv::Command{cs::command::RemoteClipboardAck{ack}})));
  EXPECT_EQ(setting.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(c.h.run(station->request(srv::Command{cs::command::RemoteClipboardAck{ack}})));
  auto done = setting.get();
  EXPECT_TRUE(done) << done.error();

  // No acknowledgement from the station itself in time: "ackTimeout".
  cs::RemoteClipboardSetData data{"req-timeout", 301, text(3)};
  auto waiting = std::async(std::launch::async, [&] {
    return c.h.run(rc::request_ack(c.h.server, MAC, srv::Command{cs::command::RemoteClipboardSetData{data}},
                                   "req-timeout", 600ms));
  });
  cs::RemoteClipboardAck foreign{"req-timeout", "", ""};
  ASSERT_TRUE(eventually([&] {
    auto n = 0;
    for (auto const& cmd : station->received())
      if (auto const* m = cmd.get_if<cs::command::RemoteClipboardSetData>()) n += m->value.id == "req-timeout";
    return n == 1;
  }));
  ASSERT_TRUE(c.h.run(other->request(srv::Command{cs::command::RemoteClipboardAck{foreign}})));
  auto timed_out = waiting.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "ackTimeout");
  // The station's failure text comes back as it is.
  auto failing = std::async(std::launch::async, [&] {
    return c.h.run(rc::request_ack(c.h.server, MAC, srv::Command{cs::command::RemoteClipboardSetData{data}},
                                   "req-fail", 5s));
  });
  std::this_thread::sleep_for(200ms);
  cs::RemoteClipboardAck refused{"req-fail", "", "clipboardBusy"};
  ASSERT_TRUE(c.h.run(station->request(srv::Command{cs::command::RemoteClipboardAck{refused}})));
  EXPECT_EQ(failing.get().error(), "clipboardBusy");
}

TEST(RemoteClipboard, StationItemsWithinTheirLimitsReachTheWindow) {
  namespace rc = veradazud_server::models::remote_clipboard;
  using Item = cs::RemoteClipboardItem;
  RmCafe c;
  auto station = c.h.reporting_station(MAC);
  ASSERT_TRUE(station);
  auto view = c.offer(310, now_secs() + 120, MAC, rmm::RemoteMode::ViewOnly);
  ASSERT_TRUE(view.handshake(c.rm_port).accepted);
  auto full = c.offer(311, now_secs() + 120);
  ASSERT_TRUE(full.handshake(c.rm_port).accepted);
  auto sync = [&](std::uint64_t sid, Item item) {
    cs::RemoteClipboardSyncV2 m{sid, std::move(item)};
    auto r = c.h.run(station->request(srv::Command{cs::command::RemoteClipboardSyncV2{m}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<cs::ResponseStatus::Ok>(r->status.value));
  };
  sync(311, Item{Item::Text{std::string(65'537, 'y')}});
  sync(311, Item{Item::Text{""}});
  sync(310, Item{Item::Text{"view only"}});
  sync(311, Item{Item::Text{std::string(65'536, 'z')}});
  ASSERT_TRUE(eventually([&] { return c.h.events->count("remote-clipboard") == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c.h.events->count("remote-clipboard"), 1u);
  for (auto const& [name, payload] : c.h.events->events())
    if (name == "remote-clipboard") {
      EXPECT_EQ(payload["session_id"], 311);
      EXPECT_EQ(payload["session_id_str"], "311");
      EXPECT_EQ(payload["mac"], MAC);
      EXPECT_EQ(payload["text"].get<std::string>().size(), 65'536u);
    }
  // HTML and images go to the desktop side's sink, installed once.
  EXPECT_FALSE(rc::deliver(rc::ArrivedItem{MAC, Item{Item::Html{"<b>x</b>", ""}}, 311}));
  auto arrived = std::make_shared<std::vector<rc::ArrivedItem>>();
  rc::set_arrival_sink(std::make_shared<std::function<void(rc::ArrivedItem)>>(
      [arrived](rc::ArrivedItem a) { arrived->push_back(std::move(a)); }));
  rc::set_arrival_sink(std::make_shared<std::function<void(rc::ArrivedItem)>>([](rc::ArrivedItem) {}));
  sync(311, Item{Item::Html{"<b>x</b>", ""}});
  sync(311, Item{Item::Image{std::vector<std::uint8_t>(2'097'152, 1)}});
  sync(311, Item{Item::Image{std::vector<std::uint8_t>(2'097'153, 1)}});
  ASSERT_EQ(arrived->size(), 2u);
  EXPECT_EQ((*arrived)[0].session_id, 311u);
  EXPECT_EQ((*arrived)[0].mac, MAC);

  // Offers: stored for the session that made them, at most 16 per station.
  for (int i = 0; i < 17; ++i) {
    cs::RemoteClipboardFilesOffer o;
    o.session_id = 311;
    o.offer_id = "offer-" + std::to_string(i);
    o.paths = {"C:/f" + std::to_string(i)};
    o.count = 1;
    rc::store_offer(MAC, o);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(rc::find_offer("offer-0", MAC, 311));
  EXPECT_TRUE(rc::find_offer("offer-1", MAC, 311));
  EXPECT_FALSE(rc::find_offer("offer-1", MAC, 312));
  EXPECT_FALSE(rc::find_offer("offer-1", "02:00:00:00:00:0B", 311));
  EXPECT_TRUE(rc::find_offer("offer-16", MAC, 311));
}
