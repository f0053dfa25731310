// One command to many stations, and the per-station views of the pushes.

#include "models/server/push_support.hpp"
#include "veradazud_server/models/server/pushes.hpp"
#include "veradazud_server/models/server/station_server.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace command = veradazud_types::types::client_server::command;

namespace detail {

asio::awaitable<std::vector<StationView>> station_views(ServerHandle server) {
  std::vector<std::pair<std::string, ClientHandle>> snapshot;
  {
    auto g = co_await server->lock();
    snapshot = g->client_list();
  }
  std::vector<StationView> out;
  out.reserve(snapshot.size());
  for (auto& [mac, rec] : snapshot) {
    StationView v;
    v.mac = mac;
    {
      auto c = co_await rec->lock();
      v.connected = static_cast<bool>(c->connection);
      v.version = c->version;
      v.status = c->status;
    }
    out.push_back(std::move(v));
  }
  co_return out;
}

}  // namespace detail

namespace {

struct FanOut {
  ServerHandle server;
  std::vector<std::string> macs;
  Command cmd;
};

asio::awaitable<Result<ServerResponse>> fan_out_one(std::shared_ptr<FanOut> f, std::size_t i) {
  Command copy = f->cmd;
  auto r = co_await send_command(f->server, f->macs[i], std::move(copy));
  co_return r;
}

}  // namespace

asio::awaitable<std::vector<StationOutcome>> send_command_many(ServerHandle server, std::vector<std::string> macs,
                                                               Command cmd) {
  auto f = std::make_shared<FanOut>(FanOut{std::move(server), std::move(macs), std::move(cmd)});
  std::function<asio::awaitable<Result<ServerResponse>>(std::size_t)> job = [f](std::size_t i) {
    return fan_out_one(f, i);
  };
  auto run = co_await detail::run_bounded<Result<ServerResponse>>(f->macs.size(), PUSH_CONCURRENCY, std::move(job));
  std::vector<StationOutcome> out;
  out.reserve(run.results.size());
  for (std::size_t i = 0; i < run.results.size(); ++i)
    if (run.results[i]) out.emplace_back(f->macs[i], std::move(*run.results[i]));
  co_return out;
}

}  // namespace veradazud_server::models::server
