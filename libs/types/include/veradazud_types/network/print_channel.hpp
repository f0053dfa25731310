#pragma once
// The sealed channel of one virtual print job. The station sends an X25519
// public key with its open request; the server answers with an ephemeral key
// of its own and an Ed25519 signature, made with its identity key, over the
// transcript of both keys, the station's MAC, the job id and the declared
// size. Both sides then derive the same AES-256-GCM job key, under which
// every chunk of the print file (nonce: its offset) and the job's
// description (document title and session id) are sealed. A station checks
// the signature against the identity key it holds before trusting the
// server's key; the labels below are shared with the station program.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::network::print_channel {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::string_view TRANSCRIPT_LABEL = "VeradAzud print channel v1";  // 26 bytes
inline constexpr std::string_view KEY_LABEL = "VeradAzud print channel v1 key";    // 30 bytes
inline constexpr std::string_view META_LABEL = "VeradAzud print channel v1 meta";  // 31 bytes
static_assert(TRANSCRIPT_LABEL.size() == 26 && KEY_LABEL.size() == 30 && META_LABEL.size() == 31);

// The longest title or session id a job description may hold.
inline constexpr std::uint32_t META_TEXT_MAX = 4096;

inline constexpr char AUTH_FAILED[] = "authentication failed";
inline constexpr char MALFORMED_DESCRIPTION[] = "malformed description";
inline constexpr char SIGNATURE_FAILED[] = "signature operation failed";

// What both sides sign and hash; it borrows its values.
struct Transcript {
  std::string_view mac;
  std::string_view job_id;
  std::uint64_t total_size = 0;
  Key32 const& station_public;
  Key32 const& server_public;

  // Big-endian length-prefixed fields; the MAC's letters in lower case.
  Bytes bytes() const;
};

struct JobDescription {
  std::string title;
  std::string session_id;
  bool operator==(JobDescription const&) const = default;
};

class JobKey {
 public:
  static JobKey derive(Key32 const& shared_secret, std::span<std::uint8_t const> transcript, std::string_view job_id,
                       std::uint64_t total_size);

  JobKey(JobKey const&) = default;
  JobKey& operator=(JobKey const&) = default;
  ~JobKey();

  // The associated data of a chunk: label, job id, offset, total, last flag.
  Bytes aad(std::uint64_t offset, std::uint8_t last) const;
  [[nodiscard]] Result<Bytes> open(std::uint64_t offset, std::uint8_t last, std::span<std::uint8_t const> sealed) const;
  [[nodiscard]] Result<JobDescription> open_meta(std::span<std::uint8_t const> sealed) const;

  // What a station does; the server only opens. Tests and the load bench
  // play the station with these.
  [[nodiscard]] Result<Bytes> seal(std::uint64_t offset, std::uint8_t last, std::span<std::uint8_t const> plain) const;
  [[nodiscard]] Result<Bytes> seal_meta(JobDescription const& description) const;
  [[nodiscard]] Result<Bytes> seal_meta_bytes(std::span<std::uint8_t const> plain) const;

  std::uint64_t total_size() const { return total_size_; }
  std::string const& job_id() const { return job_id_; }

 private:
  JobKey() = default;
  Bytes meta_aad() const;
  Key32 key_{};
  std::uint64_t total_size_ = 0;
  std::string job_id_;
};

struct Accepted {
  ed25519::Signature signature;
  Key32 server_public;
  JobKey key;
};

// The server's half of the handshake. Nothing when the station key is not
// 32 bytes or is a low-order point; an error only when signing fails, which
// is a fault of the server, not of the station.
[[nodiscard]] Result<std::optional<Accepted>> server_accept(ed25519::SigningKey const& identity, std::string_view mac,
                                                            std::string_view job_id, std::uint64_t total_size,
                                                            std::span<std::uint8_t const> station_public);

// The station's half, for tests and the bench: checks the server's signature
// with the identity's public key and derives the same job key.
[[nodiscard]] std::optional<JobKey> station_finish(Key32 const& station_secret, ed25519::PublicKey const& identity,
                                                   std::string_view mac, std::string_view job_id,
                                                   std::uint64_t total_size, std::span<std::uint8_t const> server_public,
                                                   std::span<std::uint8_t const> signature);

// The plaintext of a job description: two u32-length-prefixed texts.
Bytes encode_description(JobDescription const& description);

}  // namespace veradazud_types::network::print_channel
