// A voice message offered to many stations at once.

#include <array>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/evp.h>

#include "models/communication/chat_internal.hpp"
#include "models/server/link/push_support.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/communication/voice.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::communication::voice {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace q = veradazud_db::communication::queries;
namespace cmd = veradazud_types::types::client_server::command;
using veradazud_types::in_error;
using veradazud_types::Result;

Result<std::pair<std::uint64_t, std::string>> file_sha256(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {in_error, "voiceOpenFailed:" + std::string(std::strerror(errno))};
  std::error_code ec;
  auto const size = fs::file_size(path, ec);
  if (ec) return {in_error, "voiceMetadataFailed:" + ec.message()};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return {in_error, "voiceHashFailed:digest unavailable"};
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto const n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  if (in.bad()) return {in_error, "voiceHashFailed:read error"};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  return std::pair<std::uint64_t, std::string>{
      size, veradazud_types::crypto::hex_lower(std::span<std::uint8_t const>(md.data(), len))};
}

namespace {

struct Call {
  server::ServerHandle server;
  std::shared_ptr<veradazud_db::DbConn> db;
  std::vector<std::string> macs;
  fs::path file;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint32_t duration_ms = 0;
  bool auto_play = false;
};

asio::awaitable<void> after(std::chrono::seconds wait, std::function<void()> then) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(wait);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) then();
}

void later(asio::any_io_executor ex, std::chrono::seconds wait, std::function<void()> then) {
  asio::co_spawn(ex, after(wait, std::move(then)), asio::detached);
}

VoiceFanoutResult failed(std::string mac, std::string error, std::optional<std::string> id = std::nullopt) {
  return {std::move(mac), std::move(id), "failed", std::move(error)};
}

asio::awaitable<VoiceFanoutResult> offer_one(std::shared_ptr<Call const> call, std::size_t i) {
  std::string const mac = call->macs[i];
  auto snap = co_await chat::snapshot_client(call->server, mac);
  if (!snap) co_return failed(mac, "clientNotConnected");
  if (!snap->session_active || !snap->connected) co_return failed(mac, "communicationTargetOffline");
  if (!server::client_supports_communication(snap->client_version))
    co_return failed(mac, "communicationTargetUnsupported");
  chat::comm::VoiceMessageOffer offer;
  offer.conversation_id = veradazud_types::new_uuid_v4();
  offer.message_id = veradazud_types::new_uuid_v4();
  offer.asset_token = veradazud_types::new_uuid_v4();
  std::int64_t const now = chat::detail::unix_now();
  offer.expires_at = now + VOICE_TOKEN_SECONDS;
  offer.file_size = call->size;
  offer.sha256 = call->sha256;
  offer.duration_ms = call->duration_ms;
  offer.target_session_id = snap->session_id;
  offer.auto_play = call->auto_play;
  {
    auto c = call->db->get_conn();
    std::vector<q::CommunicationParticipant> parts{{"server", "", ""}, {"client", snap->mac, snap->session_id}};
    bool stored = static_cast<bool>(q::ensure_conversation(*c, offer.conversation_id, "server_client", "server",
                                                           std::nullopt, std::nullopt, parts, now));
    stored = stored && q::insert_message_if_new(*c, offer.message_id, offer.conversation_id, "voice", "server",
                                                std::nullopt, std::nullopt, "", now);
    if (!stored) co_return failed(mac, "communicationPersistFailed");
  }
  boost::system::error_code ec;
  auto const ip = asio::ip::make_address(snap->ip, ec);
  if (ec) co_return failed(mac, "communicationTargetAddressInvalid", offer.message_id);
  server::VoiceSource source;
  source.path = call->file;
  source.mac = snap->mac;
  source.target_session_id = snap->session_id;
  source.cancel = std::make_shared<std::atomic<bool>>(false);
  source.expires_at = offer.expires_at;
  source.ip = ip;
  server::register_voice_source(offer.asset_token, std::move(source));

  auto const token = offer.asset_token;
  auto const message_id = offer.message_id;
  server::Command announce{cmd::VoiceMessageAvailable{std::move(offer)}};
  auto sent = server::send_command(call->server, snap->mac, std::move(announce));
  auto reply = co_await std::move(sent);
  bool const ok = chat::detail::delivered(reply);
  {
    auto c = call->db->get_conn();
    (void)q::settle_voice_offer(*c, message_id, ok ? "offered" : "failed",
                                ok ? std::nullopt : std::optional<std::string_view>("communicationDeliveryFailed"));
  }
  // Named first: g++ 12 destroys a temporary standing in a co_await
  // expression twice.
  auto const ex = co_await asio::this_coro::executor;
  std::function<void()> forget = [token] { server::forget_voice_source(token); };
  later(ex, std::chrono::seconds(VOICE_TOKEN_SECONDS), std::move(forget));
  if (!ok) co_return failed(mac, "communicationDeliveryFailed", message_id);
  co_return VoiceFanoutResult{mac, message_id, "offered", std::nullopt};
}

}  // namespace

asio::awaitable<Result<std::vector<VoiceFanoutResult>>> offer_voice_message(server::ServerHandle server,
                                                                             std::vector<std::string> macs,
                                                                             fs::path file, std::uint32_t duration_ms) {
  using R = Result<std::vector<VoiceFanoutResult>>;
  auto const settings = chat::detail::live_settings();
  if (!settings.voice_enabled) co_return R{in_error, "communicationVoiceDisabled"};
  if (duration_ms == 0 || duration_ms > std::uint32_t{settings.voice_max_seconds} * 1000u)
    co_return R{in_error, "communicationVoiceDurationInvalid"};
  auto const ex = co_await asio::this_coro::executor;
  std::function<Result<std::pair<std::uint64_t, std::string>>()> hash = [file] { return file_sha256(file); };
  auto digest = co_await sync::run_blocking(chat::detail::voice_pool(), std::move(hash));
  if (!digest) co_return R{in_error, digest.error()};
  if (digest->first == 0 || digest->first > MAX_VOICE_FILE_BYTES) co_return R{in_error, "communicationVoiceFileInvalid"};
  auto db = co_await chat::communication_db(server);
  if (!db) co_return R{in_error, db.error().code};

  auto call = std::make_shared<Call>();
  call->server = server;
  call->db = *db;
  call->macs = std::move(macs);
  call->file = file;
  call->sha256 = digest->second;
  call->size = digest->first;
  call->duration_ms = duration_ms;
  call->auto_play = settings.voice_auto_play;
  std::shared_ptr<Call const> shared = call;
  std::function<asio::awaitable<VoiceFanoutResult>(std::size_t)> job = [shared](std::size_t i) {
    return offer_one(shared, i);
  };
  auto run = co_await server::detail::run_bounded<VoiceFanoutResult>(shared->macs.size(), VOICE_FANOUT_PARALLEL,
                                                                     std::move(job));
  std::vector<VoiceFanoutResult> out;
  out.reserve(run.results.size());
  std::size_t panic = 0;
  for (auto& r : run.results) {
    if (r) {
      out.push_back(std::move(*r));
    } else {
      auto const why = panic < run.panics.size() ? run.panics[panic++] : std::string();
      out.push_back(failed("", "voiceFanoutTaskFailed:" + why));
    }
  }
  std::function<void()> remove_file = [file] {
    std::error_code ec;
    fs::remove(file, ec);
  };
  later(ex, std::chrono::seconds(960), std::move(remove_file));
  co_return out;
}

}  // namespace veradazud_server::models::communication::voice
