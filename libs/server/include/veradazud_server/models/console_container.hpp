#pragma once
// The registry of game consoles with their sessions, shared behind an
// asynchronous mutex.

#include <cstdint>
#include <memory>
#include <string_view>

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
  // The end time of the named console's unpaid use. No unpaid use is kept
  // for a console, so it is 0 whether or not a console of that name exists.
  std::int64_t get_end_time(std::string_view name) const;
};

}  // namespace veradazud_server::models::console_container
