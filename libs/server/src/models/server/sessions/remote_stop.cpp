// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/types/remote_management/control.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace rm = veradazud_types::types::remote_management;

asio::awaitable<void> stop_remote_session(ServerHandle server, std::string mac, std::uint64_t session_id) {
  rm::RemoteMgmtControl control;
  control.session_id = session_id;
  control.msg = rm::RemoteControlMessage{rm::RemoteControlMessage::StopSession{}};
  // The station's answer, or its absence, changes nothing: the session is
  // over for the manager either way. The command is a named local, not a
  // temporary, when it goes into the coroutine.
  Command stop{client_server::command::RemoteMgmtControl{control}};
  auto send = send_command(server, mac, std::move(stop));
  auto sent = co_await std::move(send);
  if (!sent) {
    std::fprintf(stderr, "[stop_remote_session] mac=%s session=%llu not told: %s\n", mac.c_str(),
                 static_cast<unsigned long long>(session_id), sent.error().c_str());
  }
  // Whatever the station answered, the server forgets the session and any
  // offer under its id.
  auto forget = remote_management::forget_remote_session(std::move(server), session_id);
  co_await std::move(forget);
}

}  // namespace veradazud_server::models::server
