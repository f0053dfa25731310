#pragma once
// A station's side of remote management, for tests and benchmarks: the
// handshake on the remote-management port and the datagrams of a remote
// view (video chunks, cursor, displays), plain or tagged with the session
// key. Blocking calls on a loopback socket of their own.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_remote/udp_packet.hpp"

namespace fake_station::rm {

using Bytes = std::vector<std::uint8_t>;
using veradazud_remote::udp_packet::Key32;
using veradazud_remote::udp_packet::Nonce16;

struct HandshakeOutcome {
  bool replied = false;  // false: the server closed without a byte
  Bytes raw;             // the whole reply frame
  bool accepted = false;
  std::string text;
  std::optional<Key32> server_public;
};

// Sends the bytes as they are and reads the reply frame, if any.
HandshakeOutcome send_handshake_bytes(std::uint16_t port, Bytes const& bytes,
                                      std::chrono::milliseconds limit = std::chrono::seconds(3));

struct RmStation {
  std::string mac;
  std::string connection_key;
  std::uint64_t session_id = 0;
  Nonce16 offer_nonce{};
  Nonce16 client_nonce{};
  // Set by a successful handshake: the key both ends derived.
  std::optional<Key32> session_key;

  // The handshake with the right proof (or `proof` instead), asking for key
  // agreement with `dh_public` when given ("RMDH1" and that key).
  HandshakeOutcome handshake(std::uint16_t port, std::optional<Bytes> proof = std::nullopt, bool key_agreement = false,
                             std::optional<Key32> dh_public = std::nullopt);
};

// A station's upload of a fetched file over the file link, from the source
// address `from`: the server's answer, then (when it accepted) the declared
// size and the bytes. The answer's error text, empty when accepted.
struct UploadOutcome {
  bool answered = false;
  bool accepted = false;
  std::string error;
};
UploadOutcome upload_file(std::uint16_t file_port, std::string const& transfer_id, std::string const& key,
                          std::uint64_t declared, Bytes const& bytes, std::string const& from = "127.0.0.1");

// The UDP side: sends datagrams to the server's port and reads its
// acknowledgements.
class RmStreamer {
 public:
  explicit RmStreamer(std::uint16_t server_port);
  ~RmStreamer();
  RmStreamer(RmStreamer const&) = delete;
  RmStreamer& operator=(RmStreamer const&) = delete;

  void send(Bytes const& datagram);
  // One frame cut into chunks of `chunk` bytes; tagged when a key is given.
  void send_frame(std::uint64_t session_id, std::uint32_t seq, std::uint32_t timestamp_ms, Bytes const& data,
                  bool keyframe, std::optional<Key32> const& key, std::size_t chunk = 1400, std::uint16_t flags = 0);
  // The next datagram from the server within `limit`.
  std::optional<Bytes> receive(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_station::rm
