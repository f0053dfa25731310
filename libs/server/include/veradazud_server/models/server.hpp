#pragma once
// The station server object: created once at start-up and shared behind an
// asynchronous mutex. Its listeners start only on the interface's request.

#include <memory>

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
}

namespace veradazud_server::models::server {

class Server {
 public:
  using Shared = std::shared_ptr<sync::AsyncMutex<Server>>;
  // A new station server object; no listener is started. Cannot fail.
  static Shared new_shared();
};

}  // namespace veradazud_server::models::server
