// The file and remote-management listeners as the running server starts
// them: bound with the command port, moved to the new port on a restart,
// and closed when the server stops.

#include "harness.hpp"
#include "local_ports.hpp"

#include "veradazud_server/models/server/link/side_listeners.hpp"

using namespace e2e;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::atomic<int> file_connections{0};

asio::awaitable<veradazud_types::Result<void>> count_file_client(tcp::socket) {
  ++file_connections;
  co_return veradazud_types::Result<void>{};
}

}  // namespace

TEST(StationServer, SideListenersFollowTheCommandPortThroughRestartAndStop) {
  Harness h(Harness::fast_timings(), 15s, 0, false);
  auto const file_a = free_port();
  auto const rm = free_port();
  h.set_network([&](auto& n) {
    n.file_port = file_a;
    n.rm_port = rm;
    n.udp_port = 0;
  });
  {
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    handlers->file_client = [](tcp::socket s, tcp::endpoint, srv::ServerHandle, srv::PermitPool::Permit,
                               std::shared_ptr<srv::PermitPool>) { return count_file_client(std::move(s)); };
    h.server->lock_blocking()->side_listener_handlers = handlers;
  }
  h.start();
  EXPECT_TRUE(eventually([&] { return accepts(file_a) && accepts(rm); }));
  EXPECT_TRUE(eventually([] { return file_connections.load() >= 1; }));

  auto const file_b = free_port();
  h.set_network([&](auto& n) { n.file_port = file_b; });
  auto const old_port = h.port;
  {
    auto g = h.server->lock_blocking();
    auto s = g->settings();
    (void)g->update_settings(s);
  }
  h.wait_bound(old_port);
  EXPECT_TRUE(eventually([&] { return accepts(file_b); }));
  EXPECT_TRUE(eventually([&] { return !accepts(file_a); }));
  // The remote-management listener restarts with the others: it is back on
  // its unchanged port once it has rebound.
  EXPECT_TRUE(eventually([&] { return accepts(rm); }));

  srv::stop(h.server);
  EXPECT_TRUE(eventually([&] { return !accepts(file_b) && !accepts(rm); }));
}
