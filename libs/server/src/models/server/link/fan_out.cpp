// One command to many stations, and the per-station views of the pushes.

#include "models/server/link/push_support.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_types/types/global_settings.hpp"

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
  auto const read = [](StationView& v, client::Client const& c) {
    v.connected = static_cast<bool>(c.connection);
    v.version = c.version;
    v.status = c.status;
  };
  for (auto& [mac, rec] : snapshot) {
    StationView v;
    v.mac = mac;
    // A free record is read at once; a push to thousands of stations would
    // otherwise pay for two coroutine frames per record.
    if (auto c = rec->try_lock()) {
      read(v, **c);
    } else {
      auto held = co_await rec->lock();
      read(v, *held);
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
  // Encoded once for every station of the list.
  std::shared_ptr<detail::SharedCommand const> cmd;
};

asio::awaitable<Result<ServerResponse>> fan_out_one(std::shared_ptr<FanOut> f, std::size_t i) {
  auto r = co_await detail::send_shared_command(f->server, f->macs[i], f->cmd);
  co_return r;
}

}  // namespace

asio::awaitable<std::vector<StationOutcome>> send_command_many(ServerHandle server, std::vector<std::string> macs,
                                                               Command cmd) {
  if (macs.empty()) co_return std::vector<StationOutcome>{};
  auto shared = co_await detail::share_command(server, cmd);
  auto f = std::make_shared<FanOut>(
      FanOut{std::move(server), std::move(macs), std::make_shared<detail::SharedCommand const>(std::move(shared))});
  std::function<asio::awaitable<Result<ServerResponse>>(std::size_t)> job = [f](std::size_t i) {
    return fan_out_one(f, i);
  };
  std::function<asio::any_io_executor(std::size_t)> where = [f](std::size_t i) {
    return detail::station_link_of(f->server, f->macs[i]);
  };
  auto run = co_await detail::run_bounded_where<Result<ServerResponse>>(f->macs.size(), PUSH_CONCURRENCY,
                                                                        std::move(job), std::move(where));
  std::vector<StationOutcome> out;
  out.reserve(run.results.size());
  for (std::size_t i = 0; i < run.results.size(); ++i)
    if (run.results[i]) out.emplace_back(f->macs[i], std::move(*run.results[i]));
  co_return out;
}

asio::awaitable<void> push_communication_config(ServerHandle server) {
  std::vector<std::string> macs;
  auto views = co_await detail::station_views(server);
  for (auto& v : views)
    if (v.connected && client_supports_shell_command(v.version)) macs.push_back(std::move(v.mac));
  if (macs.empty()) co_return;
  auto const c = veradazud_types::types::settings::global_settings()->lock()->communication.client_config();
  veradazud_types::types::communication::CommunicationClientConfig wire{
      c.chat_enabled, c.client_can_start_with_server, c.client_can_start_with_client,
      c.voice_enabled, c.voice_auto_play,          c.voice_max_seconds};
  Command cmd{command::CommunicationConfigChanged{wire}};
  (void)co_await send_command_many(server, std::move(macs), std::move(cmd));
}

}  // namespace veradazud_server::models::server
