#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {
Server::Shared Server::new_shared() { return std::make_shared<sync::AsyncMutex<Server>>(); }
}  // namespace veradazud_server::models::server

namespace veradazud_server::models::console_container {
ConsoleContainer::Shared ConsoleContainer::new_shared() {
  return std::make_shared<sync::AsyncMutex<ConsoleContainer>>();
}
}  // namespace veradazud_server::models::console_container
