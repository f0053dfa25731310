#pragma once
// The live relay to the ordering cloud where guests order from the QR menus
// at their tables: one outgoing WebSocket per relay, a bootstrap pull of the
// menu and tables before every attempt, the frames the cloud pushes turned
// into mirror writes, window events and kitchen slips, and the relay's state
// reported to the window as "cafeteria_relay_status".
//
// Include from .cpp files only (Asio, JSON).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cafeteria::cloud_relay {

using veradazud_types::Result;

// What the relay needs of the application: the database, the window's
// events (a failure to emit is the emitter's own business) and the pool on
// which blocking HTTP calls and print-service runs go.
struct RelayApp {
  std::shared_ptr<veradazud_db::DbConn> db;
  std::function<Result<void>(std::string_view name, nlohmann::json const& payload)> emit;
  boost::asio::any_io_executor blocking;
};

inline constexpr std::string_view WS_PATH = "/v1/cafeteria/relay/ws";
inline constexpr std::string_view BOOTSTRAP_PATH = "/v1/cafeteria/relay/bootstrap";
inline constexpr std::string_view ORDER_PATH = "/v1/cafeteria/relay/orders/";
inline constexpr std::string_view USER_AGENT = "VeradAzud-Server/5.3.6";
inline constexpr std::string_view BAD_BASE_URL =
    "cafeteria cloud_api_url must be https:// (or http:// to a loopback host)";
inline constexpr std::string_view STATUS_EVENT = "cafeteria_relay_status";

struct CafeteriaRelay {
  std::string base_url;  // as configured; trimmed by its readers
  std::string token;     // the cloud access token, never empty
  std::shared_ptr<RelayApp> app;

  [[nodiscard]] Result<std::string> ws_url() const;
  void emit_status(std::string_view state, std::optional<std::string> error = std::nullopt,
                   std::optional<std::uint64_t> reconnect_in_secs = std::nullopt) const;
  // The menu and tables of the cloud into the mirror.
  boost::asio::awaitable<Result<void>> sync_bootstrap() const;
  // One event frame of the cloud.
  boost::asio::awaitable<Result<void>> handle_frame(std::string text) const;
};

// The last status report of any relay ({"state":"idle"} before the first).
nlohmann::json current_relay_state();
bool is_keepalive_frame(std::string_view text);
// One path segment: unreserved ASCII kept, every other byte as %XX.
std::string percent_encode_path(std::string_view text);

// One order from the cloud (blocking: run it on the blocking pool).
[[nodiscard]] Result<veradazud_types::types::cafeteria::CafeteriaOrder> fetch_order_static(
    std::string const& base_url, std::string const& token, std::string const& order_id);
// The pauses after the first and the second of the three lookups of an
// announced order that came without its content.
inline constexpr std::chrono::milliseconds LOOKUP_PAUSES[2] = {std::chrono::milliseconds(150),
                                                                std::chrono::milliseconds(300)};

// ---- The relay task --------------------------------------------------------

// The back-off and keepalive of one relay; what the cloud expects, except
// that tests may compress them.
struct RelayTimings {
  std::chrono::seconds keepalive{25};
  std::chrono::seconds stable_after{60};
  std::chrono::seconds first_backoff{2};
  std::chrono::seconds max_backoff{60};
  std::chrono::seconds stop_wait{5};
  // Multiplies every back-off wait (1.0 in the product).
  double wait_scale = 1.0;
};

class RelayHandle {
 public:
  struct Shared;
  explicit RelayHandle(std::shared_ptr<Shared> s);
  RelayHandle(RelayHandle&&) noexcept;
  RelayHandle& operator=(RelayHandle&&) noexcept;
  // Dropped without shutdown: a stop is asked for and not waited for.
  ~RelayHandle();
  // Stops the relay and waits for it, at most 5 s; then it is cut off.
  boost::asio::awaitable<void> shutdown();

 private:
  std::shared_ptr<Shared> s_;
};

// Starts the relay task on `ex` and returns at once.
RelayHandle spawn(CafeteriaRelay relay, boost::asio::any_io_executor ex, RelayTimings timings = {});

}  // namespace veradazud_server::models::cafeteria::cloud_relay
