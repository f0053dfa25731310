#pragma once
// The station server object: created once at start-up and shared behind an
// asynchronous mutex. Its listeners start only on the interface's request.

#include <memory>
#include <optional>

#include "veradazud_types/types/general/cashier.hpp"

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

  // The cashier signed in at the manager program (the record stored at
  // sign-in, its password absent), or none. Read and replaced under the
  // station server lock.
  std::optional<veradazud_types::types::general::Cashier> get_cashier() const { return cashier_; }
  void replace_cashier(std::optional<veradazud_types::types::general::Cashier> cashier) { cashier_ = std::move(cashier); }

 private:
  std::optional<veradazud_types::types::general::Cashier> cashier_;
};

}  // namespace veradazud_server::models::server
