#pragma once
// The remote clipboard of a full-control remote session: the checks every
// clipboard action runs first, items put on a station's clipboard with the
// wait for its acknowledgement, and the process-wide registries that route
// a station's answers (acknowledgements, stat results, push statuses) back
// to the waiting task — only when they come from the station the waiter
// named. Also the store of the stations' file offers and the hand-over of
// arriving HTML and image items to the desktop side. Include from .cpp files
// (Asio).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/remote_clipboard.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"
#include "veradazud_types/types/client_server/remote_fs.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace veradazud_server::models::remote_clipboard {

namespace cs = veradazud_types::types::client_server;
using veradazud_types::Result;

inline constexpr char ERR_NO_SESSION[] = "noSession";
inline constexpr char ERR_NOT_FULL_CONTROL[] = "notFullControl";
inline constexpr char ERR_TOO_OLD_FOR_RICH[] = "clientTooOldForRichClipboard";
inline constexpr char ERR_TOO_LARGE[] = "tooLarge";
inline constexpr char ERR_ACK_TIMEOUT[] = "ackTimeout";
inline constexpr char ERR_ACK_LOST[] = "ackLost";

inline constexpr std::chrono::seconds SET_ITEM_ACK_WAIT{10};
inline constexpr std::chrono::seconds OFFER_LIFETIME{1800};
inline constexpr std::size_t OFFERS_PER_STATION = 16;
inline constexpr std::size_t OFFERS_IN_ALL = 256;

// Sending limits (bytes).
inline constexpr std::size_t SEND_TEXT_MAX = 1'048'576;
inline constexpr std::size_t SEND_HTML_MAX = 262'144;
inline constexpr std::size_t SEND_IMAGE_MAX = 8'388'608;
// Limits of items accepted from a station.
inline constexpr std::size_t IN_TEXT_MAX = 65'536;
inline constexpr std::size_t IN_HTML_MAX = 262'144;
inline constexpr std::size_t IN_IMAGE_MAX = 2'097'152;

// One-shot and status channels of the waiters.
using AckChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, cs::RemoteClipboardAck)>;
using StatChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, cs::RemoteFsStatResult)>;
using PushChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, cs::FileTransferStatusData)>;

struct StoredOffer {
  std::string mac;
  std::vector<std::string> paths;
  std::uint64_t session_id = 0;
  std::chrono::steady_clock::time_point created;
  std::uint32_t count = 0;
  bool is_image = false;
};

struct ArrivedItem {
  std::string mac;
  cs::RemoteClipboardItem item;
  std::uint64_t session_id = 0;
};
using ArrivalSink = std::shared_ptr<std::function<void(ArrivedItem)>>;

boost::asio::awaitable<bool> rich_supported(server::ServerHandle server, std::string mac);
boost::asio::awaitable<Result<void>> require_rich(server::ServerHandle server, std::string mac);
boost::asio::awaitable<Result<void>> require_full_control(server::ServerHandle server, std::string mac,
                                                          std::uint64_t session_id);
// Puts `item` on the station's clipboard and waits up to 10 s for its
// acknowledgement.
boost::asio::awaitable<Result<void>> set_item(server::ServerHandle server, std::string mac, std::uint64_t session_id,
                                              cs::RemoteClipboardItem item);
// Registers the waiter, sends `cmd`, and waits up to `wait` for the
// station's acknowledgement of `request_id`.
boost::asio::awaitable<Result<cs::RemoteClipboardAck>> request_ack(server::ServerHandle server, std::string mac,
                                                                   server::Command cmd, std::string request_id,
                                                                   std::chrono::milliseconds wait);
std::optional<std::string> response_error(cs::ServerResponse const& response);

std::shared_ptr<AckChannel> expect_ack(boost::asio::any_io_executor ex, std::string const& id, std::string const& mac);
bool resolve_ack(std::string const& mac, cs::RemoteClipboardAck const& ack);
void drop_ack(std::string const& id);

std::shared_ptr<StatChannel> expect_stat(boost::asio::any_io_executor ex, std::string const& id, std::string const& mac);
// The waiter's channel when `id` waits for this very station; taken out.
std::shared_ptr<StatChannel> take_stat_waiter(std::string const& id, std::string const& mac);
void drop_stat(std::string const& id);

std::shared_ptr<PushChannel> expect_push(boost::asio::any_io_executor ex, std::string const& transfer_id,
                                         std::string const& mac);
bool on_transfer_status(std::string const& mac, cs::FileTransferStatusData const& status);
void drop_push(std::string const& transfer_id);

void store_offer(std::string const& mac, cs::RemoteClipboardFilesOffer const& offer);
std::optional<StoredOffer> find_offer(std::string const& offer_id, std::string const& mac, std::uint64_t session_id);

bool inbound_item_ok(cs::RemoteClipboardItem const& item);
// Within the sending limits.
bool outbound_item_ok(cs::RemoteClipboardItem const& item);
// Installed once; later calls change nothing.
void set_arrival_sink(ArrivalSink sink);
bool deliver(ArrivedItem item);

bool stopped(std::shared_ptr<std::atomic<bool>> const& cancel, std::shared_ptr<std::atomic<bool>> const& failed);

}  // namespace veradazud_server::models::remote_clipboard
