// The round trip of one command to one station, with its timing line.

#include "models/server/link/internal.hpp"
#include "models/server/link/push_support.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"
#include <veradazud_log_throttle/log_throttle.hpp>

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "cmd_timing";

veradazud_log_throttle::KeyedLogThrottle& SLOW_COMMAND_LOG() {
  static veradazud_log_throttle::KeyedLogThrottle t(60000);
  return t;
}

std::uint64_t millis(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string command_label(std::string_view debug_form) {
  std::string out;
  for (char c : debug_form) {
    bool const word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word || out.size() >= 64) break;
    out.push_back(c);
  }
  return out.empty() ? "?" : out;
}

// The first word of the command's debug text is its record's name: read
// from the name alone, never by rendering the whole payload (a client menu
// or a task bundle runs to many kilobytes, and every round trip asks).
std::string command_label(Command const& cmd) {
  return cmd.visit([](auto const& m) {
    using T = std::decay_t<decltype(m)>;
    return command_label(std::string_view(record_name(static_cast<T const*>(nullptr))));
  });
}

namespace {

// How one round trip gets its envelope: from the command itself, or from a
// command encoded once for many stations.
struct EnvelopeSource {
  Command const* cmd = nullptr;
  detail::SharedCommand const* shared = nullptr;
};

asio::awaitable<Result<ServerResponse>> round_trip(ServerHandle server, std::string mac, EnvelopeSource src,
                                                   std::string label) {
  using R = Result<ServerResponse>;
  // A station that is not there is answered under an id of its own.
  auto const not_connected = [] { return ServerResponse::client_not_connected(veradazud_types::new_uuid_v4()); };
  auto const t0 = std::chrono::steady_clock::now();
  // The record and the wiring are read without queuing for the server
  // lock: a push to many stations runs 32 round trips at a time, and each
  // one waiting its turn there behind the others (and behind a crowd of
  // logins) would be resumed on a thread of its own only to read two fields.
  auto finding = detail::find_station(server, mac);
  auto rec = co_await std::move(finding);
  auto viewing = detail::server_view(server);
  auto const view = co_await std::move(viewing);
  auto const reply_timeout = view.timings.reply_timeout;
  auto const& settings = view.settings;
  auto const map_ms = millis(std::chrono::steady_clock::now() - t0);
  if (!rec) co_return R{not_connected()};
  // The live settings are read outside the server lock; a push to many
  // stations has read the password once for all of them.
  std::string password;
  if (src.shared) password = src.shared->password;
  else if (settings) password = settings().network.server_protocol_password;
  auto const t1 = std::chrono::steady_clock::now();
  std::shared_ptr<network::TcpConnection> conn;
  {
    auto r = co_await (*rec)->lock();
    conn = r->connection;
  }
  auto const lock_ms = millis(std::chrono::steady_clock::now() - t1);
  if (!conn) co_return R{not_connected()};

  auto built = src.shared ? network::build_envelope_encoded(*src.shared->bytes, mac, std::move(password))
                          : network::build_envelope(*src.cmd, mac, std::move(password));
  if (!built) co_return R{in_error, built.error()};
  auto env = std::move(*built);
  auto const t2 = std::chrono::steady_clock::now();
  auto reply = co_await conn->send_with_timeout(std::move(env), reply_timeout);
  if (!reply) co_return R{in_error, reply.error()};
  auto const wire_ms = millis(std::chrono::steady_clock::now() - t2);
  auto const total = map_ms + lock_ms + wire_ms;
  // The timing line is made only when it is written: a push makes
  // thousands of round trips, and debug lines are mostly off.
  if (total >= 200 || vzlog::enabled(vzlog::Level::Debug)) {
    auto const times = "command=" + label + " mac=" + mac + " map_ms=" + std::to_string(map_ms) +
                       " client_lock_ms=" + std::to_string(lock_ms) + " wire_ms=" + std::to_string(wire_ms);
    if (total >= 200) {
      if (auto held = SLOW_COMMAND_LOG().allow(label)) {
        vzlog::warn(LOG, "slow " + times + " held_back=" + std::to_string(*held));
      } else {
        vzlog::debug(LOG, "slow " + times);
      }
    } else {
      vzlog::debug(LOG, times);
    }
  }
  auto decoded = decode_response(reply->payload);
  if (!decoded) co_return R{in_error, decoded.error()};
  co_return R{std::move(*decoded)};
}

}  // namespace

asio::awaitable<Result<ServerResponse>> send_command(ServerHandle server, std::string mac, Command cmd) {
  auto label = command_label(cmd);
  co_return co_await round_trip(std::move(server), std::move(mac), EnvelopeSource{&cmd, nullptr}, std::move(label));
}

namespace detail {

asio::awaitable<SharedCommand> share_command(ServerHandle server, Command const& cmd) {
  SharedCommand out;
  out.label = command_label(cmd);
  out.bytes = std::make_shared<network::Bytes const>(network::encode_command(cmd));
  std::function<ServerSettings()> settings;
  {
    auto g = co_await server->lock();
    settings = g->settings;
  }
  if (settings) out.password = settings().network.server_protocol_password;
  co_return out;
}

asio::awaitable<Result<ServerResponse>> send_shared_command(ServerHandle server, std::string mac,
                                                            std::shared_ptr<SharedCommand const> cmd) {
  auto label = cmd->label;
  co_return co_await round_trip(std::move(server), std::move(mac), EnvelopeSource{nullptr, cmd.get()}, std::move(label));
}

}  // namespace detail

}  // namespace veradazud_server::models::server
