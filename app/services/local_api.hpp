#pragma once
// The local API of the server on 127.0.0.1 port 47655: its token, kept in the
// database's app settings, and the runtime record that says whether the API
// runs. Nothing in this program starts that API, so the record stays in its
// first state; "local_api_info" tells administrators the token and the port.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "veradazud_local_api/api_handle.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
class Connection;
}  // namespace veradazud_db

namespace VeradAzud::local_api {

using veradazud_types::Result;

inline constexpr std::uint16_t DEFAULT_PORT = 47655;
inline constexpr char TOKEN_KEY[] = "local_api.token";

struct NotStarted {};
struct Running {
  std::string address;
  std::uint16_t port = 0;
  veradazud_local_api::ApiHandle handle;
};
struct Failed {
  std::string reason;
};
using RuntimeState = std::variant<NotStarted, Running, Failed>;

class LocalApiRuntime {
 public:
  veradazud_server::sync::AsyncMutex<RuntimeState> state{NotStarted{}};
};

struct LocalApiInfo {
  bool running = false;
  std::uint16_t port = DEFAULT_PORT;
  std::string token;
  std::optional<std::string> error;
};
constexpr auto fields(LocalApiInfo const*) {
  using veradazud_types::record::field;
  return std::tuple{field("running", &LocalApiInfo::running), field("port", &LocalApiInfo::port),
                    field("token", &LocalApiInfo::token), field("error", &LocalApiInfo::error)};
}
constexpr std::string_view record_name(LocalApiInfo const*) { return "LocalApiInfo"; }

LocalApiInfo info_from(RuntimeState const& state, std::string token);

// Reads "local_api.token" of the app settings, creating and storing a new
// token when there is none, under one hold of the database lock. A stored
// value of another form is returned as stored.
[[nodiscard]] Result<std::string> load_or_create_token(veradazud_db::DbConn& db);

}  // namespace VeradAzud::local_api
