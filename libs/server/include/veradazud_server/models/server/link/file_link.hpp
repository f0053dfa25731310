#pragma once
// The file link: stations fetch one file per connection from the file port
// (menu and background pictures, pushed files, update packages, voice
// messages). A request is one frame with a 4-byte little-endian length; the
// answer is a header frame and, when it succeeds, the raw bytes of the file.
// Every request carries the cafe's connection key.
//
// Include from .cpp files (Asio).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/side_listeners.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"
#include "veradazud_types/types/remote_management/control.hpp"

namespace veradazud_server::models::server {

inline constexpr std::uint32_t FILE_REQUEST_LIMIT = 4096;
inline constexpr std::size_t FILE_CHUNK_BYTES = 4194304;

// Time limits of one connection; tests shorten them.
struct FileLinkTimings {
  // For the length, and again for the body of the request.
  std::chrono::milliseconds request_read{5000};
  // The longest wait for one of the transfer slots.
  std::chrono::milliseconds slot_wait{30000};
  // How long one chunk may take to go out.
  std::chrono::milliseconds send_silence{60000};
  // How often a waiting request looks for a free slot.
  std::chrono::milliseconds slot_poll{20};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A pushed file offered to stations under a transfer id.
struct PushSource {
  std::filesystem::path path;
  CancelFlag cancel;
};
// A voice message offered to one station's session.
struct VoiceSource {
  std::filesystem::path path;
  std::string mac;
  std::string target_session_id;
  CancelFlag cancel;
  std::int64_t expires_at = 0;
  boost::asio::ip::address ip;
};

// The process-wide registries, each behind its own lock held for a moment.
void register_push_source(std::string const& transfer_id, PushSource source);
std::optional<PushSource> find_push_source(std::string const& transfer_id);
// Sets the entry's cancel flag (the entry stays); false when there is none.
bool cancel_push_source(std::string const& transfer_id);
void forget_push_source(std::string const& transfer_id);
void register_voice_source(std::string const& token, VoiceSource source);
void forget_voice_source(std::string const& token);
// Before its expiry, from the station's own address, to a connected station
// whose session is still the one it was meant for.
boost::asio::awaitable<bool> voice_source_is_authorized(ServerHandle server, VoiceSource const& source,
                                                        boost::asio::ip::address peer);

// The checksum of an update package: its checksum file beside it when that
// reads, else the SHA-256 of the package, written to that file.
Result<std::string> update_package_checksum(std::filesystem::path const& package);

// The frame of a header (4-byte little-endian length, then the record).
std::vector<std::uint8_t> file_header_frame(veradazud_types::types::client_server::FileDownloadHeader const& h);

// Serves one connection to its end and closes it.
boost::asio::awaitable<Result<void>> handle_file_client(boost::asio::ip::tcp::socket sock,
                                                        boost::asio::ip::tcp::endpoint peer, ServerHandle server,
                                                        PermitPool::Permit admission,
                                                        std::shared_ptr<PermitPool> transfers,
                                                        FileLinkTimings timings = {});

// The handler the file listener plugs in.
std::function<boost::asio::awaitable<Result<void>>(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint,
                                                   ServerHandle, PermitPool::Permit, std::shared_ptr<PermitPool>)>
file_link_handler(FileLinkTimings timings = {});

// ---- file push ----
inline constexpr std::uint64_t OLD_CLIENT_FILE_LIMIT = 524288000;
// How long a pushed file stays offered: one second per whole MiB, plus 900.
std::chrono::seconds push_source_lifetime(std::uint64_t size);
// Whether the station's client program has the remote file system; a
// station that is not registered counts as having it (the command sent to it
// then gets the not-connected answer).
boost::asio::awaitable<bool> remote_fs_supported(ServerHandle server, std::string mac);
// Offers a file of the server to a station: registers it under the transfer
// id for the file link, forgets it after its lifetime, and tells the station
// to fetch it (into `dest_dir` when that is not blank). Errors:
// "sourceFileUnreadable:{}", "sourceNotAFile", "fileTooLargeForOldClient",
// "invalidFileName", "clientTooOldForRemoteFs", or a round-trip error.
boost::asio::awaitable<Result<ServerResponse>> push_file_to_client(ServerHandle server, std::string mac,
                                                                   std::filesystem::path source, std::string dest_dir,
                                                                   std::string transfer_id,
                                                                   std::optional<std::string> file_name, bool run);

// ---- remote view ----
// Delivers one control message of a remote-view session to a station in a
// task of its own on the caller's executor, and returns at once: the
// station's answer or the error is dropped unseen.
boost::asio::awaitable<void> send_remote_control_detached(
    ServerHandle server, std::string mac, std::uint64_t session_id,
    veradazud_types::types::remote_management::RemoteControlMessage msg);

}  // namespace veradazud_server::models::server
