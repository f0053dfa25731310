#include "models/server/link/station_view.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server::detail {

namespace {

struct Mirror {
  void const* handle = nullptr;
  std::shared_mutex m;
  std::unordered_map<std::string, ClientHandle> clients;
  std::optional<ServerView> latest;
};

// The mirrors of the live servers, by server object and by handle.
struct Mirrors {
  std::shared_mutex m;
  std::unordered_map<Server const*, std::shared_ptr<Mirror>> by_server;
  std::unordered_map<void const*, std::shared_ptr<Mirror>> by_handle;
};

// Never destroyed: servers may outlive static destruction at exit.
Mirrors& mirrors() {
  static Mirrors& m = *new Mirrors;
  return m;
}

std::shared_ptr<Mirror> of_server(Server const* s) {
  auto& all = mirrors();
  std::shared_lock lk(all.m);
  auto it = all.by_server.find(s);
  return it == all.by_server.end() ? nullptr : it->second;
}

std::shared_ptr<Mirror> of_handle(void const* h) {
  auto& all = mirrors();
  std::shared_lock lk(all.m);
  auto it = all.by_handle.find(h);
  return it == all.by_handle.end() ? nullptr : it->second;
}

ServerView view_of(Server const& s) {
  ServerView v;
  v.app = s.app_state;
  v.settings = s.settings;
  v.ui = s.ui;
  v.lockout = s.lockout;
  v.handler = s.handler;
  v.timings = s.timings;
  v.pricing_settings = s.pricing_settings;
  return v;
}

void keep_latest(Mirror* m, ServerView v) {
  if (!m) return;
  std::unique_lock lk(m->m);
  m->latest = std::move(v);
}

}  // namespace

void mirror_bind(void const* handle, Server const* server) {
  auto m = std::make_shared<Mirror>();
  m->handle = handle;
  for (auto const& [mac, rec] : server->clients) m->clients.emplace(mac, rec);
  auto& all = mirrors();
  std::unique_lock lk(all.m);
  all.by_server.insert_or_assign(server, m);
  all.by_handle.insert_or_assign(handle, std::move(m));
}

void mirror_add(Server const* server, std::string const& mac, ClientHandle const& rec) {
  auto m = of_server(server);
  if (!m) return;
  std::unique_lock lk(m->m);
  m->clients.insert_or_assign(mac, rec);
}

void mirror_remove(Server const* server, std::string const& mac) {
  auto m = of_server(server);
  if (!m) return;
  std::unique_lock lk(m->m);
  m->clients.erase(mac);
}

void mirror_drop(Server const* server) {
  auto& all = mirrors();
  std::unique_lock lk(all.m);
  auto it = all.by_server.find(server);
  if (it == all.by_server.end()) return;
  all.by_handle.erase(it->second->handle);
  all.by_server.erase(it);
}

boost::asio::awaitable<std::optional<ClientHandle>> find_station(ServerHandle const& h, std::string const& mac) {
  if (auto m = of_handle(h.get())) {
    std::shared_lock lk(m->m);
    auto it = m->clients.find(mac);
    if (it == m->clients.end()) co_return std::nullopt;
    co_return it->second;
  }
  auto g = co_await h->lock();
  co_return g->get_client(mac);
}

boost::asio::any_io_executor station_link_of(ServerHandle const& h, std::string const& mac) {
  ClientHandle rec;
  if (auto m = of_handle(h.get())) {
    std::shared_lock lk(m->m);
    auto it = m->clients.find(mac);
    if (it != m->clients.end()) rec = it->second;
  }
  if (!rec) return {};
  std::shared_ptr<network::TcpConnection> conn;
  if (auto r = rec->try_lock()) conn = (*r)->connection;
  return conn ? conn->executor() : boost::asio::any_io_executor();
}

boost::asio::awaitable<std::vector<std::pair<std::string, ClientHandle>>> station_list(ServerHandle const& h) {
  if (auto m = of_handle(h.get())) {
    std::vector<std::pair<std::string, ClientHandle>> out;
    std::shared_lock lk(m->m);
    out.reserve(m->clients.size());
    for (auto const& [mac, rec] : m->clients) out.emplace_back(mac, rec);
    co_return out;
  }
  auto g = co_await h->lock();
  co_return g->client_list();
}

boost::asio::awaitable<ServerView> server_view_locked(ServerHandle const& h) {
  ServerView v;
  {
    // The hold's end renews the kept copy as well.
    auto g = co_await h->lock();
    v = view_of(*g);
  }
  co_return v;
}

std::shared_ptr<state::AppState> kept_app_state(void const* handle) {
  auto m = of_handle(handle);
  if (!m) return nullptr;
  std::shared_lock lk(m->m);
  return m->latest ? m->latest->app : nullptr;
}

boost::asio::awaitable<ServerView> server_view(ServerHandle const& h) {
  if (auto m = of_handle(h.get())) {
    std::shared_lock lk(m->m);
    if (m->latest) co_return *m->latest;
  }
  auto fresh = server_view_locked(h);
  co_return co_await std::move(fresh);
}

}  // namespace veradazud_server::models::server::detail

namespace veradazud_server::sync {

void ExclusiveHoldEnd<models::server::Server>::run(models::server::Server& s) noexcept {
  namespace d = models::server::detail;
  try {
    if (auto m = d::of_server(&s)) d::keep_latest(m.get(), d::view_of(s));
  } catch (...) {
    // Out of memory for the copy: the next hold renews it; until then the
    // readers see the one before (the wiring is set once, at start-up).
  }
}

}  // namespace veradazud_server::sync
