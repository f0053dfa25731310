// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "models/remote_management/recording_pool.hpp"
#include "models/server/link/internal.hpp"
#include "veradazud_capture_engine/annexb.hpp"
#include "veradazud_remote/frame_assembly.hpp"
#include "veradazud_remote/udp_packet.hpp"
#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/recording.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace fa = veradazud_remote::frame_assembly;
namespace up = veradazud_remote::udp_packet;
namespace rm = veradazud_types::types::remote_management;
namespace vzlog = veradazud_types::log;
using asio::ip::udp;
using server::ServerHandle;
using veradazud_types::in_error;
using veradazud_types::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char LOG[] = "remote_management";
constexpr std::size_t RECV_BUFFER = 65'535;
// Datagrams taken one after another without waiting before the loop yields.
constexpr std::uint32_t DRAIN_RUN = 64;
constexpr int REQUESTED_RCVBUF = 4'194'304;
constexpr auto TICK = std::chrono::milliseconds(500);
constexpr auto TELEMETRY_WINDOW = std::chrono::seconds(15);
constexpr auto SATURATION_WARNING_EVERY = std::chrono::seconds(5);

std::atomic<std::uint16_t> BOUND_UDP_PORT{0};

struct PipelineDropState {
  std::uint64_t dropped_frames = 0;
  bool dropping = false;
};

void sat_inc(std::uint64_t& v, std::uint64_t by = 1) { v = v > UINT64_MAX - by ? UINT64_MAX : v + by; }

// Sends an event whose JSON text is already written, keeping its key order
// for the desktop window.
void emit_text(ui_handle::UiHandle const* ui, std::string_view name, std::string const& text) {
  if (!ui) return;
  if (ui->is_desktop()) {
    (void)ui->as_desktop().emit_event(name, text);
    return;
  }
  (void)ui->emit_json(name, nlohmann::json::parse(text, nullptr, false));
}

Result<udp::socket> bind_rm_udp_socket(asio::any_io_executor ex, std::uint16_t port) {
  auto const text = "0.0.0.0:" + std::to_string(port);
  boost::system::error_code ec;
  udp::endpoint ep(asio::ip::address_v4::any(), port);
  udp::socket sock(ex);
  sock.open(ep.protocol(), ec);
  if (ec) return {in_error, "rm udp socket create: " + ec.message()};
  sock.set_option(asio::socket_base::receive_buffer_size(REQUESTED_RCVBUF), ec);
  if (ec) vzlog::warn(LOG, "RM UDP set_recv_buffer_size failed; using OS default", {{"error", ec.message()}});
  asio::socket_base::receive_buffer_size granted;
  sock.get_option(granted, ec);
  int const granted_size = ec ? 0 : granted.value();
  sock.bind(ep, ec);
  if (ec) return {in_error, "rm udp bind " + text + ": " + ec.message()};
  sock.non_blocking(true, ec);
  if (ec) return {in_error, "rm udp set_nonblocking: " + ec.message()};
  BOUND_UDP_PORT.store(sock.local_endpoint(ec).port());
  vzlog::info(LOG, "RM UDP listener started",
              {{"address", text}, {"requested_rcvbuf", REQUESTED_RCVBUF}, {"granted_rcvbuf", granted_size}});
  vzlog::info("listener", "listener bound", {{"address", text}, {"kind", "rm_udp"}});
  return sock;
}

struct Receiver {
  udp::socket sock;
  ServerHandle server;
  RmRegistries regs;
  server::FrameChannel::Sender frames;
  ui_handle::UiHandle const* ui = nullptr;
  fa::FrameAssembler assembler;
  std::unordered_map<std::uint64_t, PipelineDropState> drops;
  std::unordered_map<std::uint64_t, fa::SessionTelemetry> telemetry;
  std::unordered_map<std::uint64_t, std::uint32_t> last_seq;
  std::unordered_map<std::uint64_t, fa::DelayTracker> delays;
  Clock::time_point last_saturation_warning = Clock::now();
  Clock::time_point telemetry_start = Clock::now();
  bool channel_closed = false;

  void send_ack(udp::endpoint const& to, up::UdpPacketHeader const& h, bool key_present) {
    auto ack = std::make_shared<std::array<std::uint8_t, up::HEADER_LEN>>(
        up::frame_ack(h.session_id, h.frame_seq, h.timestamp_ms, key_present));
    sock.async_send_to(asio::buffer(*ack), to, [ack](boost::system::error_code, std::size_t) {});
  }

  asio::awaitable<void> tick() {
    assembler.cleanup_into(telemetry);
    auto now = Clock::now();
    if (now - telemetry_start < TELEMETRY_WINDOW) co_return;
    telemetry_start = now;
    for (auto& [sid, t] : telemetry) {
      if (t.frames == 0 && t.incomplete_frames == 0 && t.queue_dropped_frames == 0) continue;
      vzlog::info(LOG, "RM assembler telemetry (15s window)",
                  {{"session_id", sid},
                   {"frames", t.frames},
                   {"idr_frames", t.idr_frames},
                   {"idr_avg_bytes", t.idr_frames ? t.idr_bytes / t.idr_frames : 0},
                   {"idr_max_bytes", t.idr_max_bytes},
                   {"idr_max_chunks", t.idr_max_chunks},
                   {"delta_avg_bytes", t.delta_frames ? t.delta_bytes / t.delta_frames : 0},
                   {"incomplete_frames", t.incomplete_frames},
                   {"queue_dropped_frames", t.queue_dropped_frames},
                   {"drop_rate_pct", std::to_string(assembler.drop_rate_pct(sid))}});
      t = fa::SessionTelemetry{};
    }
    std::vector<std::uint64_t> live;
    {
      auto g = co_await regs.sessions->lock();
      for (auto const& [id, s] : *g) live.push_back(id);
    }
    auto gone = [&](std::uint64_t id) { return std::find(live.begin(), live.end(), id) == live.end(); };
    std::erase_if(telemetry, [&](auto const& kv) { return gone(kv.first); });
    std::erase_if(drops, [&](auto const& kv) { return gone(kv.first); });
    std::erase_if(last_seq, [&](auto const& kv) { return gone(kv.first); });
    std::erase_if(delays, [&](auto const& kv) { return gone(kv.first); });
  }

  asio::awaitable<void> handle(std::span<std::uint8_t const> d, udp::endpoint const& from) {
    if (d.size() <= up::HEADER_LEN) co_return;
    auto h = up::UdpPacketHeader::from_bytes(d);
    if (!h || h->magic != up::MAGIC || h->version != up::VERSION) co_return;
    bool const tagged = (h->flags & up::FLAG_AUTHENTICATED) != 0;
    std::string mac;
    RemoteMode mode{};
    RemoteQuality quality{};
    std::uint32_t bitrate = 0;
    std::uint16_t max_fps = 0;
    bool auto_quality = false, auto_bitrate = false, key_present = false;
    {
      auto g = co_await regs.sessions->lock();
      auto it = g->find(h->session_id);
      if (it == g->end()) co_return;
      auto& s = it->second;
      if (tagged) {
        if (!s.udp_key || !up::open_datagram(*s.udp_key, d)) co_return;
        s.authenticated = true;
      } else if (s.authenticated) {
        co_return;
      }
      s.last_packet_at = fa::now_epoch();
      s.peer = PeerAddress{from.address().to_string(), from.port()};
      mac = s.mac;
      mode = s.mode;
      quality = s.quality;
      bitrate = s.bitrate_kbps;
      max_fps = s.max_fps;
      auto_quality = s.auto_quality;
      auto_bitrate = s.auto_bitrate;
      key_present = s.udp_key.has_value();
    }
    auto payload = d.subspan(up::HEADER_LEN, d.size() - up::HEADER_LEN - (tagged ? up::TAG_LEN : 0));
    auto const sid_text = std::to_string(h->session_id);
    switch (h->kind) {
      case up::KIND_KEYFRAME_CHUNK:
      case up::KIND_FRAME_CHUNK: {
        auto data = assembler.push(h->session_id, h->frame_seq, h->timestamp_ms, h->chunk_index, h->chunk_count, payload);
        if (!data) co_return;
        bool const hevc = (h->flags & up::FLAG_HEVC) != 0;
        bool const key = h->kind == up::KIND_KEYFRAME_CHUNK ||
                         (hevc ? veradazud_capture_engine::hevc::has_irap(*data)
                               : veradazud_capture_engine::annexb::annexb_has_idr(*data));
        auto delay = delays[h->session_id].observe(h->timestamp_ms, fa::now_millis_u32(), Clock::now());
        auto prev = last_seq.find(h->session_id);
        bool const after_gap = prev == last_seq.end() ? !key : h->frame_seq != prev->second + 1;
        last_seq[h->session_id] = h->frame_seq;
        auto& t = telemetry[h->session_id];
        sat_inc(t.frames);
        if (key) {
          sat_inc(t.idr_frames);
          sat_inc(t.idr_bytes, data->size());
          t.idr_max_bytes = std::max<std::uint64_t>(t.idr_max_bytes, data->size());
          t.idr_max_chunks = std::max<std::uint64_t>(t.idr_max_chunks, h->chunk_count);
        } else {
          sat_inc(t.delta_frames);
          sat_inc(t.delta_bytes, data->size());
        }
        if (frames.receiver_gone()) {
          vzlog::error(LOG, "RM frame channel closed; UDP listener stopping");
          channel_closed = true;
          co_return;
        }
        auto& drop = drops[h->session_id];
        auto f = std::make_shared<AssembledFrame>();
        f->mac = mac;
        f->data = std::move(*data);
        f->session_id = h->session_id;
        f->seq = h->frame_seq;
        f->timestamp_ms = h->timestamp_ms;
        f->bitrate_kbps = bitrate;
        f->packet_drop_rate_pct = drop.dropping ? 100.0f : assembler.drop_rate_pct(h->session_id);
        f->queue_delay_ms = delay;
        f->max_fps = max_fps;
        f->auto_quality = auto_quality;
        f->auto_bitrate = auto_bitrate;
        f->is_keyframe = key;
        f->hevc = hevc;
        f->hevc_capable = (h->flags & up::FLAG_HEVC_CAPABLE) != 0;
        f->fps_in_place = (h->flags & (up::FLAG_FPS_IN_PLACE | up::FLAG_AUTHENTICATED)) != 0;
        f->after_gap = after_gap;
        f->mode = mode;
        f->quality = quality;
        server::AssembledFramePtr item = f;
        if (!frames.try_send(item)) {
          if (frames.receiver_gone()) {
            vzlog::error(LOG, "RM frame channel closed; UDP listener stopping");
            channel_closed = true;
            co_return;
          }
          sat_inc(drop.dropped_frames);
          drop.dropping = true;
          sat_inc(t.queue_dropped_frames);
          if (Clock::now() - last_saturation_warning >= SATURATION_WARNING_EVERY) {
            vzlog::warn(LOG, "RM frame queue saturated; dropping frames without blocking UDP",
                        {{"dropped_frames", drop.dropped_frames}, {"session_id", h->session_id}});
            drop.dropped_frames = 0;
            last_saturation_warning = Clock::now();
          }
          co_return;
        }
        drop.dropping = false;
        send_ack(from, *h, key_present);
        co_return;
      }
      case up::KIND_CURSOR: {
        auto c = up::decode_cursor_payload(payload);
        if (!c) co_return;
        nlohmann::ordered_json j;
        j["session_id_str"] = sid_text;
        j["mac"] = mac;
        j["x"] = c->x;
        j["y"] = c->y;
        j["visible"] = c->visible;
        j["shape_id"] = std::to_string(c->shape_id);
        emit_text(ui, "remote-cursor", j.dump());
        co_return;
      }
      case up::KIND_CURSOR_SHAPE: {
        auto s = up::decode_cursor_shape_payload(payload);
        if (!s) co_return;
        nlohmann::ordered_json j;
        j["session_id_str"] = sid_text;
        j["mac"] = mac;
        j["id"] = std::to_string(s->shape_id);
        j["hot_x"] = s->hot_x;
        j["hot_y"] = s->hot_y;
        j["display_width"] = s->display_width;
        j["png_base64"] = fa::base64(s->png);
        emit_text(ui, "remote-cursor-shape", j.dump());
        co_return;
      }
      case up::KIND_DISPLAYS: {
        auto list = up::decode_displays_payload(payload);
        if (!list) co_return;
        nlohmann::ordered_json j;
        j["session_id_str"] = sid_text;
        j["mac"] = mac;
        j["displays"] = nlohmann::ordered_json::array();
        for (auto const& e : *list) {
          nlohmann::ordered_json x;
          x["x"] = e.x;
          x["y"] = e.y;
          x["width"] = e.width;
          x["height"] = e.height;
          x["primary"] = e.primary;
          x["current"] = e.current;
          j["displays"].push_back(std::move(x));
        }
        emit_text(ui, "remote-displays", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        co_return;
      }
      default:
        co_return;  // keep-alives only refresh the session
    }
  }
};

}  // namespace

std::uint16_t rm_udp_bound_port() { return BOUND_UDP_PORT.load(); }

asio::awaitable<Result<void>> start_rm_udp_listener(sync::Watch::Receiver restart, ServerHandle server,
                                                    std::uint16_t port, server::FrameChannel::Sender frames) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto sock = bind_rm_udp_socket(ex, port);
  if (!sock) co_return Result<void>{in_error, sock.error()};
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await server->lock();
    ui = g->ui;
  }
  Receiver r{std::move(*sock), server, rm_registries(server), std::move(frames), nullptr, {}, {}, {}, {}, {}};
  r.ui = server::detail::ui_target(ui);
  std::vector<std::uint8_t> buf(RECV_BUFFER);
  auto next_tick = Clock::now() + TICK;
  std::uint32_t streak = 0;
  std::uint32_t drained = 0;
  asio::steady_timer timer(ex);
  for (;;) {
    if (restart.has_changed()) {
      std::fputs("🔁 RM UDP listener restart received, stopping...\n", stdout);
      std::fflush(stdout);
      co_return Result<void>{};
    }
    if (r.channel_closed) co_return Result<void>{};
    if (Clock::now() >= next_tick) {
      auto t = r.tick();
      co_await std::move(t);
      next_tick = Clock::now() + TICK;
      continue;
    }
    udp::endpoint from;
    boost::system::error_code ec;
    std::size_t n = 0;
    // A datagram already waiting is taken at once: the chunks of one frame
    // arrive back to back, and each costs no wake-up of its own. After a
    // run of them the loop lets other work of its thread go first.
    if (drained < DRAIN_RUN) {
      n = r.sock.receive_from(asio::buffer(buf), from, 0, ec);
      if (!ec) ++drained;
    } else {
      ec = asio::error::would_block;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      drained = 0;
      timer.expires_at(next_tick);
      auto recv = r.sock.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
      auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      auto race = std::move(recv) || std::move(wait);
      auto got = co_await std::move(race);
      if (got.index() == 1) continue;
      std::tie(ec, n) = std::get<0>(got);
    }
    if (ec) {
      if (streak != UINT32_MAX) ++streak;
      if (streak < 5) {
        vzlog::warn(LOG, "RM UDP recv error", {{"error", ec.message()}, {"streak", streak}});
      } else {
        if (streak == 5 || streak % 100 == 0)
          vzlog::error(LOG, "RM UDP recv keeps failing", {{"error", ec.message()}, {"streak", streak}});
        asio::steady_timer pause(ex, std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    streak = 0;
    auto h = r.handle(std::span<std::uint8_t const>(buf.data(), n), from);
    co_await std::move(h);
  }
}

namespace {

using Throttle = std::unordered_map<std::uint64_t, Clock::time_point>;

void request_rm_keyframe_throttled(ServerHandle const& server, Throttle& throttle, AssembledFrame const& f,
                                   std::chrono::milliseconds interval, char const* reason) {
  auto now = flow_clock_now();
  if (auto it = throttle.find(f.session_id); it != throttle.end() && now - it->second < interval) return;
  throttle[f.session_id] = now;
  if (throttle.size() > 64) std::erase_if(throttle, [now](auto const& kv) { return now - kv.second >= std::chrono::seconds(600); });
  std::printf("[rm] requesting keyframe session=%llu reason=%s after_gap=%s drop_rate=%.1f%%\n",
              static_cast<unsigned long long>(f.session_id), reason, f.after_gap ? "true" : "false",
              static_cast<double>(f.packet_drop_rate_pct));
  std::fflush(stdout);
  rm::RemoteMgmtControl control;
  control.session_id = f.session_id;
  control.msg = rm::RemoteControlMessage{rm::RemoteControlMessage::RequestKeyframe{}};
  server::Command cmd{server::client_server::command::RemoteMgmtControl{control}};
  auto send = [](ServerHandle s, std::string mac, server::Command c) -> asio::awaitable<void> {
    auto op = server::send_command(std::move(s), std::move(mac), std::move(c));
    (void)co_await std::move(op);
  };
  std::string mac = f.mac;
  auto task = send(server, std::move(mac), std::move(cmd));
  asio::co_spawn(asio::system_executor(), std::move(task), asio::detached);
}

}  // namespace

asio::awaitable<void> start_rm_frame_emitter(ServerHandle server, std::shared_ptr<server::FrameChannel> channel) {
  std::optional<ui_handle::UiHandle> ui_copy;
  {
    auto g = co_await server->lock();
    ui_copy = g->ui;
  }
  Throttle throttle;
  for (;;) {
    auto rx = channel->receive();
    auto [what, item] = co_await std::move(rx);
    if (what != server::FrameChannel::Recv::Item) co_return;
    if (!*item) continue;
    auto& f = **item;
    std::optional<std::vector<std::uint8_t>> recorded;
    if (is_recording(f.session_id)) recorded = f.data;
    auto flags = deliver_frame(f);
    if (f.after_gap || f.packet_drop_rate_pct >= 5.0f) {
      if (!f.is_keyframe)
        request_rm_keyframe_throttled(server, throttle, f, std::chrono::seconds(1), "loss");
      else if (!(flags.has_subscriber && !flags.delivered))
        throttle[f.session_id] = flow_clock_now();
    }
    if (flags.wants_keyframe && !f.is_keyframe)
      request_rm_keyframe_throttled(server, throttle, f, std::chrono::seconds(2), "viewer_behind");
    if (!flags.has_subscriber) {
      if (auto const* ui = server::detail::ui_target(ui_copy)) emit_text(ui, "remote-frame", f.event_json());
    }
    if (recorded) {
      auto job = [sid = f.session_id, bytes = std::move(*recorded), hevc = f.hevc] {
        write_recording_frame(sid, bytes, hevc);
        return true;
      };
      auto write = sync::run_blocking(recording_pool().get_executor(), std::move(job));
      (void)co_await std::move(write);
    }
  }
}

void install_rm_handlers(server::SideListenerHandlers& h) {
  h.rm_client = [](asio::ip::tcp::socket s, asio::ip::tcp::endpoint e, server::PermitPool::Permit p, ServerHandle g) {
    return handle_rm_client(std::move(s), e, std::move(p), std::move(g));
  };
  h.rm_udp_listener = [](sync::Watch::Receiver rx, ServerHandle g, std::uint16_t port, server::FrameChannel::Sender tx) {
    return start_rm_udp_listener(std::move(rx), std::move(g), port, std::move(tx));
  };
  h.rm_frame_emitter = [](ServerHandle g, std::shared_ptr<server::FrameChannel> ch) {
    return start_rm_frame_emitter(std::move(g), std::move(ch));
  };
}

}  // namespace veradazud_server::models::remote_management
