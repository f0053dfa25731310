// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/remote_view.hpp"

#include <cstdio>
#include <limits>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <openssl/rand.h>

#include "veradazud_remote/frame_assembly.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_server/models/remote_management/recording.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/panic.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace rm = veradazud_types::types::remote_management;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

std::uint16_t clamp_fps(std::uint16_t v) { return v == 0 ? 1 : (v > 60 ? 60 : v); }

void random_fill(std::uint8_t* out, std::size_t n) {
  // Without a working random source no offer may be made: a predictable
  // session id or nonce would let anyone answer it.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) veradazud_types::panic("remote view: random source failed");
}

// The MP4 recorder of the recordings folder; a test may install its own.
SessionRecorder mp4_recorder() {
  return SessionRecorder{
      [](std::uint64_t sid, std::string const& mac) { return remote_management::start_recording(sid, mac); },
      [](std::uint64_t sid) { return remote_management::stop_recording(sid); },
      [](std::uint64_t sid) { return remote_management::is_recording(sid); }};
}

std::mutex recorder_mu;
SessionRecorder& recorder_slot() {
  static SessionRecorder r = mp4_recorder();
  return r;
}
SessionRecorder current_recorder() {
  std::lock_guard lk(recorder_mu);
  return recorder_slot();
}

Result<void> recorder_start(std::uint64_t sid, std::string const& mac) {
  auto r = current_recorder();
  if (!r.start) return {in_error, "recorderUnavailable"};
  return r.start(sid, mac);
}
Result<void> recorder_stop(std::uint64_t sid) {
  auto r = current_recorder();
  if (!r.stop) return {};  // nothing can be recording
  return r.stop(sid);
}
bool recorder_is_recording(std::uint64_t sid) {
  auto r = current_recorder();
  return r.is_recording && r.is_recording(sid);
}

asio::awaitable<void> request_keyframe(server::ServerHandle server, std::string mac, std::uint64_t sid) {
  rm::RemoteMgmtControl control{sid, RemoteControlMessage{RemoteControlMessage::RequestKeyframe{}}};
  cs::Command request{cs::command::RemoteMgmtControl{std::move(control)}};
  auto send = server::send_command(std::move(server), std::move(mac), std::move(request));
  auto r = co_await std::move(send);
  (void)r;
}

enum class RecordingMark { None, Start, Stop };

// Writes a stream setting into the session record; answers what the
// recording has to do.
RecordingMark apply_to_session(ActiveRemoteSession& s, RemoteControlMessage const& msg) {
  using M = RemoteControlMessage;
  return std::visit(
      [&](auto const& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::SetMode>) s.mode = m.value;
        else if constexpr (std::is_same_v<T, M::SetQuality>) s.quality = m.value;
        else if constexpr (std::is_same_v<T, M::SetAutoQuality>) s.auto_quality = m.value;
        else if constexpr (std::is_same_v<T, M::SetMaxFps>) s.max_fps = m.value;
        else if constexpr (std::is_same_v<T, M::SetBitrateKbps>) s.bitrate_kbps = m.value;
        else if constexpr (std::is_same_v<T, M::SetAutoBitrate>) s.auto_bitrate = m.value;
        else if constexpr (std::is_same_v<T, M::SetShowCursor>) s.show_cursor = m.value;
        else if constexpr (std::is_same_v<T, M::SetCursorHighlight>) s.cursor_highlight = m.value;
        else if constexpr (std::is_same_v<T, M::StartRecording>) return RecordingMark::Start;
        else if constexpr (std::is_same_v<T, M::StopRecording> || std::is_same_v<T, M::StopSession>)
          return RecordingMark::Stop;
        return RecordingMark::None;
      },
      msg.value);
}

}  // namespace

RemoteStreamPreset start_preset(veradazud_types::types::settings::RemoteManagementSettings const& s) {
  RemoteStreamPreset p;
  p.mode = s.default_mode;
  p.quality = RemoteQuality::P480;
  p.auto_quality = s.auto_quality;
  p.max_fps = clamp_fps(s.max_fps);
  p.bitrate_kbps = 1500;
  p.auto_bitrate = s.auto_bitrate;
  p.show_cursor = s.show_cursor;
  p.cursor_highlight = s.cursor_highlight;
  return p;
}

RemoteManagementOffer make_offer(std::string_view connection_key, std::uint16_t rm_port, std::uint16_t udp_port,
                                 std::string_view mac, std::uint64_t now, RemoteStreamPreset preset) {
  RemoteManagementOffer o;
  o.stream_tcp_port = rm_port;
  o.stream_udp_port = udp_port;
  std::uint8_t id[8];
  random_fill(id, sizeof id);
  for (auto b : id) o.session_id = (o.session_id << 8) | b;
  random_fill(o.nonce.data(), o.nonce.size());
  auto constexpr MAX = std::numeric_limits<std::uint64_t>::max();
  o.expires_at = now > MAX - OFFER_LIFETIME_SECS ? MAX : now + OFFER_LIFETIME_SECS;
  auto const sig = veradazud_remote::handshake::offer_signature(connection_key, rm_port, udp_port, o.session_id,
                                                                o.expires_at, o.nonce, mac);
  o.sig.assign(sig.begin(), sig.end());
  o.preset = preset;
  return o;
}

asio::awaitable<Result<OfferSent>> start_remote_management(server::ServerHandle server, std::string mac) {
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  // The key signs exactly as stored; blanks only decide whether one is set.
  if (veradazud_types::text::trim(settings.network.connection_key).empty())
    co_return Result<OfferSent>{in_error, "connection_key_required"};
  bool connected = false;
  {
    auto g = co_await server->lock();
    connected = g->get_client(mac).has_value();
  }
  if (!connected) co_return Result<OfferSent>{in_error, "Client not found"};
  auto offer = make_offer(settings.network.connection_key, settings.network.rm_port, settings.network.udp_port, mac,
                          veradazud_remote::frame_assembly::now_epoch(), start_preset(settings.remote_management));
  RmOfferState pending{mac, offer.nonce, offer.expires_at, offer.preset};
  auto const sid = offer.session_id;
  auto add = add_rm_offer(server, sid, std::move(pending));
  co_await std::move(add);
  cs::Command request{cs::command::RemoteManagement{std::move(offer)}};
  auto send = server::send_command(server, mac, std::move(request));
  auto reply = co_await std::move(send);
  std::fprintf(stdout, "✅ RM offer sent to %s\n", mac.c_str());
  std::fflush(stdout);
  if (!reply) co_return Result<OfferSent>{in_error, reply.error()};
  co_return OfferSent{std::move(*reply), sid};
}

RemoteControlMessage normalize_control(RemoteControlMessage msg) {
  if (auto* m = std::get_if<RemoteControlMessage::SetMaxFps>(&msg.value)) m->value = clamp_fps(m->value);
  if (auto* m = std::get_if<RemoteControlMessage::SetBitrateKbps>(&msg.value))
    m->value = veradazud_remote::handshake::clamp_remote_bitrate_kbps(m->value);
  return msg;
}

void install_session_recorder(SessionRecorder recorder) {
  auto const d = mp4_recorder();
  if (!recorder.start) recorder.start = d.start;
  if (!recorder.stop) recorder.stop = d.stop;
  if (!recorder.is_recording) recorder.is_recording = d.is_recording;
  std::lock_guard lk(recorder_mu);
  recorder_slot() = std::move(recorder);
}

asio::awaitable<Result<ServerResponse>> send_remote_control(server::ServerHandle server, std::string mac,
                                                           std::uint64_t session_id, RemoteControlMessage msg) {
  msg = normalize_control(std::move(msg));
  std::string target = std::move(mac);
  auto mark = RecordingMark::None;
  {
    auto sessions = rm_registries(server).sessions;
    auto g = co_await sessions->lock();
    if (auto it = g->find(session_id); it != g->end()) {
      target = it->second.mac;
      mark = apply_to_session(it->second, msg);
      if (std::holds_alternative<RemoteControlMessage::StopSession>(msg.value)) g->erase(it);
    }
  }
  auto const sid_text = std::to_string(session_id);
  if (mark == RecordingMark::Start) {
    if (auto r = recorder_start(session_id, target); r) {
      std::fprintf(stdout, "[rm] server recording command start session=%s mac=%s\n", sid_text.c_str(),
                   target.c_str());
    } else {
      std::fprintf(stderr, "❌ RM start_recording failed for session %s: %s\n", sid_text.c_str(), r.error().c_str());
    }
  } else if (mark == RecordingMark::Stop) {
    if (auto r = recorder_stop(session_id); r) {
      std::fprintf(stdout, "[rm] server recording command stop session=%s\n", sid_text.c_str());
    } else {
      std::fprintf(stderr, "❌ RM stop_recording failed for session %s: %s\n", sid_text.c_str(), r.error().c_str());
    }
  }
  std::fflush(stdout);
  bool const recording_msg = std::holds_alternative<RemoteControlMessage::StartRecording>(msg.value) ||
                             std::holds_alternative<RemoteControlMessage::StopRecording>(msg.value);
  if (recording_msg) {
    if (mark == RecordingMark::Start && recorder_is_recording(session_id)) {
      auto ask = request_keyframe(server, target, session_id);
      asio::co_spawn(co_await asio::this_coro::executor, std::move(ask), asio::detached);
    }
    co_return ServerResponse{{}, cs::ResponseStatus{cs::ResponseStatus::Ok{}}, std::nullopt};
  }
  rm::RemoteMgmtControl control{session_id, std::move(msg)};
  cs::Command request{cs::command::RemoteMgmtControl{std::move(control)}};
  auto send = server::send_command(std::move(server), std::move(target), std::move(request));
  co_return co_await std::move(send);
}

}  // namespace veradazud_server::models::remote_management
