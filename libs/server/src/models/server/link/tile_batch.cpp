#include "models/server/link/tile_batch.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_types/types/client_server/ui_records.hpp"

namespace veradazud_server::models::server::detail {

namespace asio = boost::asio;

namespace {

struct Waiting {
  ui_handle::UiHandle ui;
  std::uint64_t seq = 0;
  nlohmann::json tile;
  // A reading of the usage tick, encoded when the batch goes out.
  std::optional<client_server::UiInfo> info;
};

// The refresh the window has of a station, without its moment `t`.
struct Shown {
  client_server::UiInfo content;
  std::chrono::steady_clock::time_point at{};
};

struct TileState {
  // Held while tiles are handed to a window, so that they reach it in the
  // order of their numbers.
  std::mutex post;
  // The waiting tiles, the numbers sent, the flush flag.
  std::mutex state;
  std::unordered_map<std::string, Waiting> waiting;
  // The stations in the order their first waiting tile came.
  std::vector<std::string> order;
  // The number of the last tile sent, per station.
  std::unordered_map<std::string, std::uint64_t> sent;
  // The content of the last refresh offered per station, kept only while it
  // is what the window ends up with: a tile sent at once forgets it.
  std::unordered_map<std::string, Shown> shown;
  bool flush_armed = false;
  // A flush due by then that has not come has been dropped with its runtime
  // before it ran: the next tile starts another.
  std::chrono::steady_clock::time_point armed_until{};
};

// Holds no Asio object: it may outlive every runtime.
TileState& tiles() {
  static TileState& s = *new TileState;
  return s;
}

std::atomic<std::uint64_t> TILE_SEQ{0};

// Clears the flush flag once: before the flush takes the waiting tiles (a
// tile that comes during the flush starts the next one), or when the flush
// is dropped with its runtime before its time came.
class Disarm {
 public:
  Disarm() = default;
  Disarm(Disarm const&) = delete;
  Disarm& operator=(Disarm const&) = delete;
  ~Disarm() { now(); }
  void now() {
    if (done_) return;
    done_ = true;
    auto& s = tiles();
    std::lock_guard lk(s.state);
    s.flush_armed = false;
  }

 private:
  bool done_ = false;
};

asio::awaitable<void> flush_at_second_end() {
  Disarm disarm;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  // At the turn of the clock's second, so that every station's tick of this
  // second is in the batch.
  using namespace std::chrono;
  auto const into = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % milliseconds(1000);
  timer.expires_after(milliseconds(1000) - into);
  auto wait = timer.async_wait(asio::use_awaitable);
  co_await std::move(wait);
  disarm.now();
  flush_tiles();
}

// Under `state`: whether the caller starts the flush.
bool arm_flush(TileState& s) {
  auto const now = std::chrono::steady_clock::now();
  if (s.flush_armed && now <= s.armed_until) return false;
  s.flush_armed = true;
  s.armed_until = now + std::chrono::seconds(3);
  return true;
}

// Under `state`: the station's waiting entry for a tile numbered `seq`, or
// null when a tile as new was sent or waits already.
Waiting* waiting_for(TileState& s, std::string const& mac, std::uint64_t seq) {
  if (auto const it = s.sent.find(mac); it != s.sent.end() && it->second >= seq) return nullptr;
  auto [it, fresh] = s.waiting.try_emplace(mac);
  if (fresh) {
    s.order.push_back(mac);
  } else if (it->second.seq >= seq) {
    return nullptr;
  }
  return &it->second;
}

}  // namespace

std::uint64_t next_tile_seq() { return TILE_SEQ.fetch_add(1, std::memory_order_relaxed) + 1; }

void offer_tile(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq, nlohmann::json tile,
                asio::any_io_executor const& ex) {
  auto& s = tiles();
  bool arm = false;
  {
    std::lock_guard lk(s.state);
    auto* w = waiting_for(s, mac, seq);
    if (!w) return;
    w->ui = ui;
    w->seq = seq;
    w->tile = std::move(tile);
    w->info.reset();
    s.shown.erase(mac);
    arm = arm_flush(s);
  }
  if (arm) asio::co_spawn(ex, flush_at_second_end(), asio::detached);
}

bool offer_tile_if_changed(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq,
                           client_server::UiInfo tile, asio::any_io_executor const& ex) {
  auto& s = tiles();
  auto content = tile;
  content.t = 0;
  auto const now = std::chrono::steady_clock::now();
  bool arm = false;
  {
    std::lock_guard lk(s.state);
    auto shown = s.shown.find(mac);
    if (shown != s.shown.end() && shown->second.content == content && now - shown->second.at < TILE_RESEND_AFTER)
      return false;
    auto* w = waiting_for(s, mac, seq);
    if (!w) return false;
    w->ui = ui;
    w->seq = seq;
    w->tile = nullptr;
    w->info = std::move(tile);
    if (shown == s.shown.end()) {
      s.shown.emplace(mac, Shown{std::move(content), now});
    } else {
      shown->second.content = std::move(content);
      shown->second.at = now;
    }
    arm = arm_flush(s);
  }
  if (arm) asio::co_spawn(ex, flush_at_second_end(), asio::detached);
  return true;
}

void emit_tile_now(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq,
                   nlohmann::json const& tile) {
  auto& s = tiles();
  std::lock_guard post(s.post);
  {
    std::lock_guard lk(s.state);
    auto& last = s.sent[mac];
    if (seq > last) last = seq;
    // The window now has this tile: the next refresh goes out whatever it
    // holds.
    s.shown.erase(mac);
    if (auto const it = s.waiting.find(mac); it != s.waiting.end() && it->second.seq < seq) s.waiting.erase(it);
  }
  (void)ui.emit_json(EVENT_UI_CLIENT_COMMAND, tile);
}

void flush_tiles() {
  auto& s = tiles();
  std::vector<Waiting> batch;
  std::vector<std::string> macs;
  {
    std::lock_guard lk(s.state);
    // A tile that comes from now on starts the next flush.
    s.flush_armed = false;
    batch.reserve(s.order.size());
    macs.reserve(s.order.size());
    for (auto& mac : s.order) {
      auto const it = s.waiting.find(mac);
      if (it == s.waiting.end()) continue;
      batch.push_back(std::move(it->second));
      macs.push_back(std::move(mac));
      s.waiting.erase(it);
    }
    s.order.clear();
  }
  if (batch.empty()) return;
  std::lock_guard post(s.post);
  {
    // A tile sent at once while this batch was taken out is newer: the
    // batch's tile of that station stays behind.
    std::lock_guard lk(s.state);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& last = s.sent[macs[i]];
      if (batch[i].seq <= last) {
        batch[i].seq = 0;
        continue;
      }
      last = batch[i].seq;
    }
  }
  // One batch per desktop shell, each in the order its tiles came (there is
  // one shell but in tests); under a sink the tiles go one by one.
  std::vector<std::pair<ui_handle::UiHandle, std::vector<std::pair<std::string, nlohmann::json>>>> groups;
  for (auto& w : batch) {
    if (w.seq == 0) continue;
    if (w.info) w.tile = client_server::ui_info_json(*w.info);
    if (!w.ui.is_desktop()) {
      (void)w.ui.emit_json(EVENT_UI_CLIENT_COMMAND, w.tile);
      continue;
    }
    auto* shell = &w.ui.as_desktop();
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](auto const& g) { return &g.first.as_desktop() == shell; });
    if (it == groups.end()) {
      groups.emplace_back(w.ui, std::vector<std::pair<std::string, nlohmann::json>>{});
      it = std::prev(groups.end());
      it->second.reserve(batch.size());
    }
    it->second.emplace_back(std::string(EVENT_UI_CLIENT_COMMAND), std::move(w.tile));
  }
  for (auto const& [ui, events] : groups) (void)ui_handle::emit_json_batch(ui, events);
}

void ping_notice(std::optional<ui_handle::UiHandle> const& ui, UIData d) {
  ui_handle::UiHandle const* h = ui_target(ui);
  if (!h) return;
  if (d.data) d.data->client_info.protocol_password.clear();
  if (!ui_handle::emit_json_late(*h, EVENT_UI_COMMAND, server::ui_data_json(d))) print_out("Emit error");
}

}  // namespace veradazud_server::models::server::detail

namespace veradazud_server::models::server {

void window_page_loaded() {
  auto& s = detail::tiles();
  std::lock_guard lk(s.state);
  s.shown.clear();
}

}  // namespace veradazud_server::models::server
