// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>

#include "models/server/link/internal.hpp"
#include "veradazud_remote/frame_assembly.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace hs = veradazud_remote::handshake;
namespace up = veradazud_remote::udp_packet;
namespace vzlog = veradazud_types::log;
using asio::ip::tcp;
using server::ServerHandle;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr auto HANDSHAKE_DEADLINE = std::chrono::seconds(5);
constexpr char LOG[] = "remote_management";

struct HandshakeError {
  std::string text;
  bool probe = false;  // the connection ended while its length was read
};

bool is_probe(boost::system::error_code const& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted;
}

// The length and payload, both within the deadline.
asio::awaitable<Result<hs::HandshakePayload, HandshakeError>> read_handshake_payload(tcp::socket& sock,
                                                                                     std::string const& peer) {
  using R = Result<hs::HandshakePayload, HandshakeError>;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, HANDSHAKE_DEADLINE);
  std::array<std::uint8_t, 4> len_bytes{};
  {
    auto op = asio::async_read(sock, asio::buffer(len_bytes), asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(op) || std::move(wait);
    auto r = co_await std::move(race);
    if (r.index() == 1) co_return R{in_error, HandshakeError{"rm handshake read timeout from " + peer}};
    auto [ec, n] = std::get<0>(r);
    if (ec) co_return R{in_error, HandshakeError{"rm read handshake len: " + ec.message(), is_probe(ec)}};
  }
  auto len = hs::check_payload_len(len_bytes);
  if (!len) co_return R{in_error, HandshakeError{len.error()}};
  std::vector<std::uint8_t> body(*len);
  {
    auto op = asio::async_read(sock, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(op) || std::move(wait);
    auto r = co_await std::move(race);
    if (r.index() == 1) co_return R{in_error, HandshakeError{"rm handshake read timeout from " + peer}};
    auto [ec, n] = std::get<0>(r);
    if (ec) co_return R{in_error, HandshakeError{"rm read handshake payload: " + ec.message()}};
  }
  auto parsed = hs::parse_payload(body);
  if (!parsed) co_return R{in_error, HandshakeError{parsed.error()}};
  co_return std::move(*parsed);
}

asio::awaitable<Result<void>> write_handshake_response_ext(tcp::socket& sock, bool accepted, std::string_view text,
                                                           std::span<std::uint8_t const> ext) {
  auto frame = hs::encode_reply(accepted, text, ext);
  auto op = asio::async_write(sock, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  auto [ec, n] = co_await std::move(op);
  if (ec) co_return Result<void>{in_error, ec.message()};
  co_return Result<void>{};
}

asio::awaitable<Result<void, HandshakeError>> run_handshake(tcp::socket& sock, std::string const& peer,
                                                            ServerHandle server) {
  using R = Result<void, HandshakeError>;
  auto read = read_handshake_payload(sock, peer);
  auto payload = co_await std::move(read);
  if (!payload) co_return R{in_error, payload.error()};
  std::string key;
  {
    auto g = co_await server->lock();
    key = g->connection_key;
  }
  auto regs = rm_registries(server);
  std::optional<RmOfferState> offer;
  {
    auto now = veradazud_remote::frame_assembly::now_epoch();
    auto g = co_await regs.offers->lock();
    std::erase_if(*g, [now](auto const& kv) { return kv.second.expires_at < now; });
    if (auto it = g->find(payload->session_id); it != g->end()) offer = it->second;
  }
  auto const sid = payload->session_id;
  auto reply = [&](bool ok, std::string_view text, std::span<std::uint8_t const> ext) {
    return write_handshake_response_ext(sock, ok, text, ext);
  };
  if (!offer) {
    std::fprintf(stderr, "❌ RM invalid session_id from %s: %llu\n", peer.c_str(), static_cast<unsigned long long>(sid));
    auto w = reply(false, hs::REPLY_NOSESSION, {});
    (void)co_await std::move(w);
    co_return R{in_error, HandshakeError{"rm invalid session_id"}};
  }
  if (offer->expires_at < veradazud_remote::frame_assembly::now_epoch()) {
    std::fprintf(stderr, "❌ RM expired offer from %s: %llu\n", peer.c_str(), static_cast<unsigned long long>(sid));
    {
      auto g = co_await regs.offers->lock();
      g->erase(sid);
    }
    auto w = reply(false, hs::REPLY_EXPIRED, {});
    (void)co_await std::move(w);
    co_return R{in_error, HandshakeError{"rm offer expired"}};
  }
  if (!hs::verify_rm_proof(key, sid, offer->nonce, offer->mac, payload->client_nonce, payload->proof)) {
    std::fprintf(stderr, "❌ RM bad signature from %s (session %llu)\n", peer.c_str(),
                 static_cast<unsigned long long>(sid));
    auto w = reply(false, hs::REPLY_BADPROOF, {});
    (void)co_await std::move(w);
    co_return R{in_error, HandshakeError{"rm bad signature"}};
  }
  {
    auto g = co_await regs.offers->lock();
    g->erase(sid);
  }
  auto const key_bytes = veradazud_types::network::datagram_crypto::bytes_of(key);
  up::Key32 session_key{};
  std::vector<std::uint8_t> ext;
  bool derived = false;
  if (payload->peer_public) {
    if (auto pair = up::rm_dh_keypair()) {
      if (auto k = up::udp_session_key_dh(key_bytes, sid, offer->nonce, pair->first.bytes(), *payload->peer_public)) {
        session_key = *k;
        ext.assign(pair->second.begin(), pair->second.end());
        derived = true;
      }
    }
  }
  if (!derived) session_key = up::udp_session_key(key_bytes, sid, offer->nonce);
  auto record = ActiveRemoteSession::from_offer(sid, offer->mac, offer->preset);
  record.udp_key = session_key;
  {
    auto g = co_await regs.sessions->lock();
    (*g)[sid] = std::move(record);
  }
  auto w = reply(true, hs::REPLY_OK, ext);
  auto written = co_await std::move(w);
  if (!written) co_return R{in_error, HandshakeError{written.error()}};
  vzlog::info(LOG, "RM handshake accepted", {{"peer", peer}, {"mac", offer->mac}, {"session_id", sid}});
  std::fprintf(stdout, "✅ RM handshake OK from %s (mac %s)\n", peer.c_str(), offer->mac.c_str());
  std::fflush(stdout);
  co_return R{};
}

}  // namespace

asio::awaitable<void> handle_rm_client(tcp::socket sock, tcp::endpoint peer, server::PermitPool::Permit permit,
                                       ServerHandle server) {
  auto const peer_text = veradazud_server::network::endpoint_text(peer);
  auto run = run_handshake(sock, peer_text, std::move(server));
  auto r = co_await std::move(run);
  if (!r) {
    if (r.error().probe)
      vzlog::debug(LOG, "RM listener probed (connect with no handshake)", {{"peer", peer_text}});
    else
      vzlog::warn(LOG, "RM handshake failed", {{"peer", peer_text}, {"error", r.error().text}});
  }
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
  permit.release();
}

}  // namespace veradazud_server::models::remote_management
