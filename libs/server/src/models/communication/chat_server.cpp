// The cashier's messages to stations, and the daily retention clean-up.

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/communication/chat_internal.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::communication::chat {

namespace asio = boost::asio;
namespace q = veradazud_db::communication::queries;
namespace cmd = veradazud_types::types::client_server::command;
namespace vzlog = veradazud_types::log;
using detail::refuse;
using veradazud_types::in_error;

namespace {
constexpr std::string_view LOG = "veradazud_server::models::communication::chat";
}

asio::awaitable<ChatResult<comm::ChatMessage>> send_from_server(server::ServerHandle server, std::string target_mac,
                                                                std::optional<std::string> conversation_id,
                                                                std::string body_in) {
  using R = ChatResult<comm::ChatMessage>;
  auto checked = veradazud_remote::chat::validate_body(body_in);
  if (checked.failure) co_return R{in_error, *checked.failure};
  std::string const body = *checked.body;
  auto const settings = detail::live_settings();
  if (!settings.chat_enabled) co_return refuse<comm::ChatMessage>(403, "communicationChatDisabled");
  if (!conversation_id && !settings.server_can_start)
    co_return refuse<comm::ChatMessage>(403, "communicationServerStartDisabled");
  auto target = co_await snapshot_client(server, target_mac);
  if (!target) co_return refuse<comm::ChatMessage>(404, "clientNotConnected");
  if (!target->connected) co_return refuse<comm::ChatMessage>(409, "communicationTargetOffline");
  if (!server::client_supports_communication(target->client_version))
    co_return refuse<comm::ChatMessage>(426, "communicationTargetUnsupported");

  comm::ChatMessage m;
  m.id = veradazud_types::new_uuid_v4();
  m.conversation_id = conversation_id ? *conversation_id : veradazud_types::new_uuid_v4();
  m.sender = comm::ChatEndpoint::Server;
  m.target_mac = target->mac;
  if (!target->session_id.empty()) m.target_session_id = target->session_id;
  m.body = body;
  m.created_at = detail::unix_now();
  m.delivery_status = "pending";

  auto db = co_await communication_db(server);
  if (!db) co_return R{in_error, db.error()};
  {
    auto c = (*db)->get_conn();
    if (conversation_id) {
      auto open = q::conversation_is_open(*c, m.conversation_id);
      auto part = q::conversation_has_participant(*c, m.conversation_id, "client", target->mac, target->session_id);
      if (!open || !*open || !part || !*part)
        co_return refuse<comm::ChatMessage>(409, "communicationConversationSessionChanged");
    }
    std::vector<q::CommunicationParticipant> parts{{"server", "", ""}, {"client", target->mac, target->session_id}};
    if (!q::ensure_conversation(*c, m.conversation_id, "server_client", "server", std::nullopt, std::nullopt, parts,
                                m.created_at))
      co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
    if (!q::insert_message_if_new(*c, m.id, m.conversation_id, "text", "server", std::nullopt, std::nullopt, body,
                                  m.created_at))
      co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
  }

  server::Command deliver{cmd::ChatDeliver{m}};
  auto sent = server::send_command(server, target_mac, std::move(deliver));
  auto reply = co_await std::move(sent);
  if (detail::delivered(reply)) {
    m.delivery_status = "delivered";
  } else {
    m.delivery_status = "failed";
    m.failure_code = "communicationDeliveryFailed";
  }
  {
    auto c = (*db)->get_conn();
    auto updated = q::update_delivery(
        *c, m.id, m.delivery_status,
        m.failure_code ? std::optional<std::string_view>(*m.failure_code) : std::nullopt, detail::unix_now());
    if (!updated) co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
  }
  co_await emit_message(server, m);
  co_return m;
}

namespace {
// One batch under the connection lock, released at once.
veradazud_types::Result<std::int64_t> retention_batch(veradazud_db::DbConn& db, std::int64_t cutoff) {
  auto c = db.get_conn();
  return q::cleanup_retention_batch(*c, cutoff, RETENTION_BATCH);
}
}  // namespace

veradazud_types::Result<std::vector<std::int64_t>> retention_pass(veradazud_db::DbConn& db, std::int64_t now,
                                                                  std::uint16_t retention_days) {
  std::int64_t const days = std::clamp<std::int64_t>(retention_days, 1, 365);
  std::int64_t const cutoff = now - days * 86400;
  std::vector<std::int64_t> batches;
  for (;;) {
    auto n = retention_batch(db, cutoff);
    if (!n) return {in_error, n.error()};
    batches.push_back(*n);
    if (*n < RETENTION_BATCH) return batches;
  }
}

namespace {

asio::awaitable<void> retention_worker(std::shared_ptr<veradazud_db::DbConn> db) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(std::chrono::seconds(60));
  for (;;) {
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto const days = detail::live_settings().history_retention_days;
    std::int64_t const cutoff = detail::unix_now() - std::int64_t{days} * 86400;
    for (;;) {
      auto n = retention_batch(*db, cutoff);
      if (!n) {
        vzlog::warn(LOG, RETENTION_FAILED, {{"error", n.error()}});
        break;
      }
      if (*n < RETENTION_BATCH) break;
      co_await asio::post(ex, asio::use_awaitable);
    }
    timer.expires_after(std::chrono::hours(24));
  }
}

}  // namespace

void start_retention_worker(std::shared_ptr<veradazud_db::DbConn> db) {
  // One thread for the process's life, created on first use.
  static asio::io_context& io = [] () -> asio::io_context& {
    auto* ctx = new asio::io_context(1);
    std::thread([ctx] {
      auto work = asio::make_work_guard(*ctx);
      ctx->run();
    }).detach();
    return *ctx;
  }();
  asio::co_spawn(io, retention_worker(std::move(db)), asio::detached);
}

}  // namespace veradazud_server::models::communication::chat
