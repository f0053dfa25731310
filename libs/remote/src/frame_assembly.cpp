#include "veradazud_remote/frame_assembly.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "veradazud_types/log.hpp"

namespace veradazud_remote::frame_assembly {

namespace {
void sat_add(std::uint64_t& a, std::uint64_t b) {
  a = (a > std::numeric_limits<std::uint64_t>::max() - b) ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
template <class E>
std::string name_of(E v) {
  for (auto const& [k, n] : enum_names(static_cast<E const*>(nullptr)))
    if (k == v) return std::string(n);
  return {};
}
nlohmann::ordered_json meta_of(AssembledFrame const& f) {
  nlohmann::ordered_json j;
  j["session_id"] = f.session_id;
  j["session_id_str"] = std::to_string(f.session_id);
  j["mac"] = f.mac;
  j["seq"] = f.seq;
  j["timestamp_ms"] = f.timestamp_ms;
  j["mode"] = name_of(f.mode);
  j["quality"] = name_of(f.quality);
  j["auto_quality"] = f.auto_quality;
  j["max_fps"] = f.max_fps;
  j["bitrate_kbps"] = f.bitrate_kbps;
  j["auto_bitrate"] = f.auto_bitrate;
  j["packet_drop_rate_pct"] = f.packet_drop_rate_pct;
  j["is_keyframe"] = f.is_keyframe;
  j["codec"] = f.hevc ? "hevc" : "h264";
  j["hevc_capable"] = f.hevc_capable;
  j["fps_in_place"] = f.fps_in_place;
  j["queue_delay_ms"] = f.queue_delay_ms;
  return j;
}
std::string dump(nlohmann::ordered_json const& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

std::optional<Bytes> FrameAssembler::push(std::uint64_t sid, std::uint32_t seq, std::uint32_t ts, std::uint16_t index,
                                          std::uint16_t count, std::span<std::uint8_t const> payload, Instant now) {
  if (index >= count) return std::nullopt;
  if (payload.size() > MAX_CHUNK_PAYLOAD) {
    log_rejected_packet(sid, "oversized chunk payload", now);
    return std::nullopt;
  }
  if (count > MAX_CHUNKS) {
    log_rejected_packet(sid, "chunk_count exceeds MAX_CHUNKS", now);
    return std::nullopt;
  }
  auto key = std::pair{sid, seq};
  auto it = partial_.find(key);
  if (it == partial_.end()) {
    if (partial_.size() >= MAX_PARTIAL_FRAMES) {
      auto oldest = std::min_element(partial_.begin(), partial_.end(),
                                     [](auto const& a, auto const& b) { return a.second.created < b.second.created; });
      auto const& f = oldest->second;
      std::uint64_t received = f.received;
      std::uint64_t missing = f.chunk_count - f.received;
      auto osid = oldest->first.first;
      partial_.erase(oldest);
      record_loss(osid, received, missing, now);
    }
    PartialFrame f;
    f.chunks.resize(count);
    f.created = now;
    f.timestamp_ms = ts;
    f.chunk_count = count;
    it = partial_.emplace(key, std::move(f)).first;
  }
  auto& f = it->second;
  if (f.chunk_count != count || f.timestamp_ms != ts) {
    partial_.erase(it);
    return std::nullopt;
  }
  auto& slot = f.chunks[index];
  if (!slot) {
    slot.emplace(payload.begin(), payload.end());
    ++f.received;
  }
  if (f.received != f.chunk_count) return std::nullopt;
  std::size_t total = 0;
  for (auto const& c : f.chunks) total += c->size();
  Bytes out;
  out.reserve(total);
  for (auto const& c : f.chunks) out.insert(out.end(), c->begin(), c->end());
  std::uint64_t received = f.received;
  partial_.erase(it);
  record_loss(sid, received, 0, now);
  return out;
}

void FrameAssembler::roll(LossWindowState& w, Instant now) {
  if (now - w.window_start < LOSS_WINDOW) return;
  std::uint64_t sum = w.received_chunks;
  sat_add(sum, w.lost_chunks);
  w.drop_rate_pct =
      sum == 0 ? 0.0f : static_cast<float>(static_cast<double>(w.lost_chunks) / static_cast<double>(sum) * 100.0);
  w.received_chunks = 0;
  w.lost_chunks = 0;
  w.window_start = now;
}

void FrameAssembler::record_loss(std::uint64_t sid, std::uint64_t received, std::uint64_t lost, Instant now) {
  auto [it, fresh] = loss_.try_emplace(sid);
  if (fresh) it->second.window_start = now;
  sat_add(it->second.received_chunks, received);
  sat_add(it->second.lost_chunks, lost);
  roll(it->second, now);
}

float FrameAssembler::drop_rate_pct(std::uint64_t sid, Instant now) {
  auto it = loss_.find(sid);
  if (it == loss_.end()) return 0.0f;
  roll(it->second, now);
  return it->second.drop_rate_pct;
}

void FrameAssembler::cleanup_into(std::unordered_map<std::uint64_t, SessionTelemetry>& telemetry, Instant now) {
  for (auto it = partial_.begin(); it != partial_.end();) {
    if (now - it->second.created > PARTIAL_FRAME_TIMEOUT) {
      auto sid = it->first.first;
      std::uint64_t received = it->second.received;
      std::uint64_t lost = it->second.chunk_count > it->second.received ? it->second.chunk_count - it->second.received : 0;
      it = partial_.erase(it);
      record_loss(sid, received, lost, now);
      sat_add(telemetry[sid].incomplete_frames, 1);
    } else {
      ++it;
    }
  }
  for (auto& [sid, w] : loss_) roll(w, now);
}

void FrameAssembler::log_rejected_packet(std::uint64_t sid, char const* reason, Instant now) {
  sat_add(rejected_in_window_, 1);
  if (last_reject_log_ && now - *last_reject_log_ < REJECT_LOG_INTERVAL) return;
  last_reject_log_ = now;
  veradazud_types::log::warn("remote_management", "UDP frame assembler: dropping invalid packets",
                             {{"session_id", sid}, {"reason", reason}, {"rejected_in_window", rejected_in_window_}});
  last_reported_rejects_ = rejected_in_window_;
  ++reject_warnings_;
  rejected_in_window_ = 0;
}

std::uint32_t DelayTracker::observe(std::uint32_t sender_ms, std::uint32_t local_ms, Instant now) {
  if (!window_start) window_start = now;
  auto d = static_cast<std::int64_t>(static_cast<std::int32_t>(local_ms - sender_ms));
  if (now - *window_start >= std::chrono::seconds(10)) {
    previous_min = current_min;
    window_start = now;
    current_min = d;
  } else {
    current_min = current_min ? std::min(*current_min, d) : d;
  }
  std::int64_t baseline = previous_min ? std::min(*previous_min, *current_min) : *current_min;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(d - baseline, 0, 60'000));
}

std::uint32_t millis_u32_of(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000u) + static_cast<std::uint32_t>(ms);
}
std::uint32_t now_millis_u32() { return millis_u32_of(std::chrono::system_clock::now()); }
std::uint64_t now_epoch() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string base64(std::span<std::uint8_t const> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string AssembledFrame::meta_json() const { return dump(meta_of(*this)); }

std::string AssembledFrame::event_json() const {
  auto j = meta_of(*this);
  j["h264_base64"] = base64(data);
  return dump(j);
}

Bytes AssembledFrame::to_packet() const {
  std::string header = meta_json();
  Bytes out;
  out.reserve(8 + header.size() + data.size());
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(0);
  put32(static_cast<std::uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace veradazud_remote::frame_assembly
