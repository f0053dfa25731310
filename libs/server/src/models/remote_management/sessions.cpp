#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/sessions.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "models/remote_management/recording_pool.hpp"
#include "veradazud_remote/frame_assembly.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace rm = veradazud_types::types::remote_management;
using server::ServerHandle;

ActiveRemoteSession ActiveRemoteSession::from_offer(std::uint64_t session_id, std::string mac,
                                                    RemoteStreamPreset const& p) {
  ActiveRemoteSession s;
  s.mac = std::move(mac);
  s.session_id = session_id;
  s.started_at = veradazud_remote::frame_assembly::now_epoch();
  s.last_packet_at = s.started_at;
  s.mode = p.mode;
  s.quality = p.quality;
  s.auto_quality = p.auto_quality;
  s.auto_bitrate = p.auto_bitrate;
  s.show_cursor = p.show_cursor;
  s.cursor_highlight = p.cursor_highlight;
  s.bitrate_kbps = veradazud_remote::handshake::clamp_remote_bitrate_kbps(p.bitrate_kbps);
  s.max_fps = p.max_fps == 0 ? 1 : p.max_fps;
  return s;
}

namespace {
// The registries belong to one station server. They sit beside it, keyed by
// its handle, so that the server's own header (read by most of the library)
// does not change; an entry goes with its server.
struct Entry {
  std::weak_ptr<sync::AsyncMutex<server::Server>> owner;
  RmRegistries regs;
};
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<void const*, Entry>& table() {
  static std::map<void const*, Entry> t;
  return t;
}
}  // namespace

RmRegistries rm_registries(ServerHandle const& server) {
  std::lock_guard lk(table_mutex());
  auto& t = table();
  for (auto it = t.begin(); it != t.end();) it = it->second.owner.expired() ? t.erase(it) : std::next(it);
  auto [it, fresh] = t.try_emplace(server.get());
  if (fresh) {
    it->second.owner = server;
    it->second.regs.offers = std::make_shared<sync::AsyncMutex<OfferMap>>();
    it->second.regs.sessions = std::make_shared<sync::AsyncMutex<SessionMap>>();
  }
  return it->second.regs;
}

asio::awaitable<void> add_rm_offer(ServerHandle server, std::uint64_t session_id, RmOfferState offer) {
  auto regs = rm_registries(server);
  auto g = co_await regs.offers->lock();
  (*g)[session_id] = std::move(offer);
}

asio::awaitable<std::optional<RmOfferState>> find_rm_offer(ServerHandle server, std::uint64_t session_id) {
  auto regs = rm_registries(server);
  auto g = co_await regs.offers->lock();
  auto it = g->find(session_id);
  if (it == g->end()) co_return std::nullopt;
  co_return it->second;
}

asio::awaitable<std::optional<ActiveRemoteSession>> find_rm_session(ServerHandle server, std::uint64_t session_id) {
  auto regs = rm_registries(server);
  auto g = co_await regs.sessions->lock();
  auto it = g->find(session_id);
  if (it == g->end()) co_return std::nullopt;
  co_return it->second;
}

asio::awaitable<void> stop_remote_sessions_for_mac(ServerHandle server, std::string mac) {
  auto regs = rm_registries(server);
  {
    auto g = co_await regs.offers->lock();
    std::erase_if(*g, [&](auto const& kv) { return kv.second.mac == mac; });
  }
  std::vector<std::uint64_t> ids;
  {
    auto g = co_await regs.sessions->lock();
    for (auto const& [id, s] : *g)
      if (s.mac == mac) ids.push_back(id);
  }
  for (auto id : ids) {
    rm::RemoteMgmtControl control;
    control.session_id = id;
    control.msg = rm::RemoteControlMessage{rm::RemoteControlMessage::StopSession{}};
    server::Command cmd{server::client_server::command::RemoteMgmtControl{control}};
    auto send = server::send_command(server, mac, std::move(cmd));
    (void)co_await std::move(send);
  }
  {
    auto g = co_await regs.sessions->lock();
    std::erase_if(*g, [&](auto const& kv) { return kv.second.mac == mac; });
  }
  auto stop = stop_recordings(std::move(ids));
  co_await std::move(stop);
}

asio::awaitable<void> forget_remote_session(ServerHandle server, std::uint64_t session_id) {
  auto regs = rm_registries(server);
  {
    auto g = co_await regs.offers->lock();
    g->erase(session_id);
  }
  {
    auto g = co_await regs.sessions->lock();
    g->erase(session_id);
  }
  std::vector<std::uint64_t> ids{session_id};
  auto stop = stop_recordings(std::move(ids));
  co_await std::move(stop);
}

asio::awaitable<void> forget_station_sessions(ServerHandle server, std::string mac) {
  auto regs = rm_registries(server);
  std::vector<std::uint64_t> ids;
  {
    auto g = co_await regs.sessions->lock();
    std::erase_if(*g, [&](auto const& kv) {
      if (kv.second.mac != mac) return false;
      ids.push_back(kv.first);
      return true;
    });
  }
  auto stop = stop_recordings(std::move(ids));
  co_await std::move(stop);
}

}  // namespace veradazud_server::models::remote_management
