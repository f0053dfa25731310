// A program started while the station server listens (as the window starts
// its web-view helpers) inherits none of the server's sockets, and the
// command port rebinds after a settings change while that program lives.

#include "harness.hpp"
#include "local_ports.hpp"
// The helper lives with the station server's tests (the older-protocol tests share it).
#include "../../../libs/server/tests/inherited_sockets.hpp"

#include "veradazud_server/models/server/link/side_listeners.hpp"

using namespace e2e;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<veradazud_types::Result<void>> drop_file_client(tcp::socket) {
  co_return veradazud_types::Result<void>{};
}

}  // namespace

TEST(StationServer, ChildProcessesInheritNoListenerAndTheCommandPortRebindsWhileOneLives) {
  auto const command = free_port();
  Harness h(Harness::fast_timings(), 15s, command, false);
  auto const file = free_port();
  auto const rm = free_port();
  h.set_network([&](auto& n) {
    n.file_port = file;
    n.rm_port = rm;
    n.udp_port = 0;
  });
  {
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    handlers->file_client = [](tcp::socket s, tcp::endpoint, srv::ServerHandle, srv::PermitPool::Permit,
                               std::shared_ptr<srv::PermitPool>) { return drop_file_client(std::move(s)); };
    h.server->lock_blocking()->side_listener_handlers = handlers;
  }
  h.start();
  ASSERT_EQ(h.port, command);
  ASSERT_TRUE(eventually([&] { return accepts(command) && accepts(file) && accepts(rm); }));

  inherited::Child child;
  ASSERT_GT(child.pid(), 0);
  std::set<std::uint16_t> const ports = {command, file, rm};
  EXPECT_EQ(inherited::listening_sockets_held_by(child.pid(), ports), std::set<std::string>{});

  // A new connection key on the same port: the listeners close and bind
  // again while the child still runs.
  h.set_network([&](auto& n) { n.connection_key = "another-connection-key"; });
  {
    auto g = h.server->lock_blocking();
    g->bound_port = 0;
    auto s = g->settings();
    (void)g->update_settings(s);
  }
  // The old listener closes on its own strand, so a first attempt may still
  // find the port taken; it binds within the retries.
  h.wait_bound();
  EXPECT_EQ(h.port, command);
  EXPECT_TRUE(eventually([&] { return accepts(command) && accepts(file) && accepts(rm); }));
  EXPECT_EQ(inherited::listening_sockets_held_by(child.pid(), ports), std::set<std::string>{});
}
