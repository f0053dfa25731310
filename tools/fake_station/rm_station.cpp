#include "fake_station/rm_station.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include "fake_station/fake_station.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace fake_station::rm {

namespace asio = boost::asio;
namespace hs = veradazud_remote::handshake;
namespace up = veradazud_remote::udp_packet;
using asio::ip::tcp;
using asio::ip::udp;

namespace {
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}
}  // namespace

HandshakeOutcome send_handshake_bytes(std::uint16_t port, Bytes const& bytes, std::chrono::milliseconds limit) {
  HandshakeOutcome out;
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return out;
  asio::write(s, asio::buffer(bytes), ec);
  std::array<std::uint8_t, 4> len{};
  if (!readable(s.native_handle(), limit)) return out;
  asio::read(s, asio::buffer(len), ec);
  if (ec) return out;
  std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) | len[3];
  if (n > 4096) return out;
  Bytes body(n);
  asio::read(s, asio::buffer(body), ec);
  if (ec) return out;
  out.replied = true;
  out.raw.assign(len.begin(), len.end());
  out.raw.insert(out.raw.end(), body.begin(), body.end());
  if (auto r = hs::parse_reply(body)) {
    out.accepted = r->accepted;
    out.text = r->text;
    out.server_public = r->server_public;
  }
  return out;
}

HandshakeOutcome RmStation::handshake(std::uint16_t port, std::optional<Bytes> proof, bool key_agreement,
                                      std::optional<Key32> dh_public) {
  namespace dc = veradazud_types::network::datagram_crypto;
  auto right = hs::compute_proof(connection_key, session_id, offer_nonce, client_nonce, mac);
  Bytes p = proof ? *proof : Bytes(right.begin(), right.end());
  std::optional<std::pair<up::DhSecret, std::array<std::uint8_t, up::DH_EXTENSION_LEN>>> pair;
  Bytes ext;
  if (key_agreement) {
    if (dh_public) {
      ext.assign(up::DH_EXTENSION_MAGIC.begin(), up::DH_EXTENSION_MAGIC.end());
      ext.insert(ext.end(), dh_public->begin(), dh_public->end());
    } else {
      pair = up::rm_dh_keypair();
      ext.assign(pair->second.begin(), pair->second.end());
    }
  }
  auto out = send_handshake_bytes(port, hs::encode_payload(session_id, client_nonce, p, ext));
  if (out.accepted) {
    auto key = dc::bytes_of(connection_key);
    if (pair && out.server_public)
      session_key = up::udp_session_key_dh(key, session_id, offer_nonce, pair->first.bytes(), *out.server_public);
    else
      session_key = up::udp_session_key(key, session_id, offer_nonce);
  }
  return out;
}

UploadOutcome upload_file(std::uint16_t file_port, std::string const& id, std::string const& key,
                          std::uint64_t declared, Bytes const& bytes, std::string const& from) {
  namespace wire = veradazud_types::network::wire;
  UploadOutcome out;
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.open(tcp::v4(), ec);
  s.bind({asio::ip::make_address(from), 0}, ec);
  if (ec) return out;
  s.connect({asio::ip::make_address("127.0.0.1"), file_port}, ec);
  if (ec) return out;
  asio::write(s, asio::buffer(fake_station::file_request_frame(id, "remoteFsUpload", key)), ec);
  if (!readable(s.native_handle(), std::chrono::seconds(5))) return out;
  std::array<std::uint8_t, 4> len{};
  asio::read(s, asio::buffer(len), ec);
  if (ec) return out;
  std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (std::uint32_t{len[3]} << 24);
  if (n > 65536) return out;
  Bytes body(n);
  asio::read(s, asio::buffer(body), ec);
  if (ec) return out;
  auto h = wire::decode_wire<veradazud_types::types::client_server::FileDownloadHeader>(body, wire::FILE_LINK_LIMIT);
  if (!h) return out;
  out.answered = true;
  out.accepted = h->value.success;
  out.error = h->value.error;
  if (!out.accepted) return out;
  std::array<std::uint8_t, 8> size{};
  for (int i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(declared >> (8 * i));
  asio::write(s, asio::buffer(size), ec);
  asio::write(s, asio::buffer(bytes), ec);
  // The server closes when it is done.
  std::array<std::uint8_t, 64> sink{};
  if (readable(s.native_handle(), std::chrono::seconds(5))) (void)s.read_some(asio::buffer(sink), ec);
  return out;
}

struct RmStreamer::Impl {
  asio::io_context io;
  udp::socket sock{io};
  udp::endpoint server;
};

RmStreamer::RmStreamer(std::uint16_t server_port) : impl_(std::make_unique<Impl>()) {
  impl_->sock.open(udp::v4());
  impl_->sock.bind({asio::ip::make_address("127.0.0.1"), 0});
  impl_->server = {asio::ip::make_address("127.0.0.1"), server_port};
}
RmStreamer::~RmStreamer() = default;

void RmStreamer::send(Bytes const& d) {
  boost::system::error_code ec;
  impl_->sock.send_to(asio::buffer(d), impl_->server, 0, ec);
}

void RmStreamer::send_frame(std::uint64_t session_id, std::uint32_t seq, std::uint32_t ts, Bytes const& data,
                            bool keyframe, std::optional<Key32> const& key, std::size_t chunk, std::uint16_t flags) {
  std::size_t count = data.empty() ? 1 : (data.size() + chunk - 1) / chunk;
  for (std::size_t i = 0; i < count; ++i) {
    up::UdpPacketHeader h;
    h.kind = keyframe ? up::KIND_KEYFRAME_CHUNK : up::KIND_FRAME_CHUNK;
    h.flags = flags;
    h.session_id = session_id;
    h.frame_seq = seq;
    h.timestamp_ms = ts;
    h.chunk_index = static_cast<std::uint16_t>(i);
    h.chunk_count = static_cast<std::uint16_t>(count);
    auto begin = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), i * chunk));
    auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), (i + 1) * chunk));
    Bytes part(begin, end);
    send(key ? up::seal_datagram(*key, h, part) : up::plain_datagram(h, part));
  }
}

std::optional<Bytes> RmStreamer::receive(std::chrono::milliseconds limit) {
  if (!readable(impl_->sock.native_handle(), limit)) return std::nullopt;
  Bytes buf(65535);
  udp::endpoint from;
  boost::system::error_code ec;
  auto n = impl_->sock.receive_from(asio::buffer(buf), from, 0, ec);
  if (ec) return std::nullopt;
  buf.resize(n);
  return buf;
}

}  // namespace fake_station::rm
