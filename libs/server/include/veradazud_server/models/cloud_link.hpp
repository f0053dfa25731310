#pragma once
// The cloud link's liveness record, as far as the shared application state
// holds it. Copies share the parts; the default is the state before any
// connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

namespace veradazud_server::models::cloud_link {

struct CloudLiveness {
  struct LastInstant {
    mutable std::shared_mutex mu;
    std::optional<std::chrono::steady_clock::time_point> at;
  };

  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<LastInstant> last = std::make_shared<LastInstant>();
};

}  // namespace veradazud_server::models::cloud_link
