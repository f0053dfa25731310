#pragma once
// The registry of game consoles with their sessions, shared behind an
// asynchronous mutex.

#include <memory>

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
}

namespace veradazud_server::models::console_container {

class ConsoleContainer {
 public:
  using Shared = std::shared_ptr<sync::AsyncMutex<ConsoleContainer>>;
  // A new, empty container. Cannot fail.
  static Shared new_shared();
};

}  // namespace veradazud_server::models::console_container
