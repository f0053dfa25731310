#pragma once
// The two long-running file transfers of the remote clipboard. An upload
// copies a plan of local files and folders to a station: the station stages
// the folders and empty files in a folder of its own, every other file is
// pushed over the file link into it, at most four at a time, and the station
// then applies the staged top-level items. A download fetches the files a
// station offered: the station lists them with their sizes, the list is
// checked, and every file comes over the file link into a local folder, four
// at a time. Both report progress, honour the caller's cancel flag, stop
// their file tasks after the first failure and return one error code text.
// Include from .cpp files (Asio).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_remote/clipboard_plan.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::remote_clipboard {

inline constexpr char ERR_STAGE_FAILED[] = "stageFailed";
inline constexpr char ERR_TRANSFER_FAILED[] = "transferFailed";
inline constexpr char ERR_TRANSFER_LOST[] = "transferLost";
inline constexpr char ERR_TRANSFER_STALLED[] = "transferStalled";
inline constexpr char ERR_CANCELLED[] = "cancelled";
inline constexpr char ERR_PUSH_TASK_FAILED[] = "pushTaskFailed:";
inline constexpr char ERR_PULL_TASK_FAILED[] = "pullTaskFailed:";
inline constexpr char ERR_UNKNOWN_OFFER[] = "unknownOffer";
inline constexpr char ERR_STAT_TIMEOUT[] = "statTimeout";
inline constexpr char ERR_UPLOAD_TOO_LARGE[] = "uploadTooLarge";
inline constexpr char ERR_DISK_FULL[] = "diskFull";

inline constexpr std::size_t PARALLEL_FILE_TASKS = 4;
inline constexpr std::size_t MAX_DOWNLOAD_ENTRIES = 20'000;
// A download above this needs the caller's confirmation.
inline constexpr std::uint64_t DOWNLOAD_CONFIRM_ABOVE = 209'715'200;

// How long the steps of a transfer wait; the tests shorten them.
struct TransferTimings {
  std::chrono::milliseconds stage_ack{60'000};
  std::chrono::milliseconds apply_ack{10'000};
  std::chrono::milliseconds stat_answer{60'000};
  std::chrono::milliseconds status_poll{500};
  std::chrono::milliseconds stall_limit{60'000};
  std::chrono::milliseconds cancel_grace{5'000};
};

struct TransferProgress {
  std::string stage;  // "scanning", "staging", "transferring" or "applying"
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t files_done = 0;
  std::uint32_t files_total = 0;
};
// Called from the run and from its file tasks, possibly at once.
using ProgressFn = std::shared_ptr<std::function<void(TransferProgress)>>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct DownloadCompleted {
  std::vector<std::string> names;  // the top-level names in the local folder
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;
};
// Larger than the confirmation threshold and not confirmed: nothing moved.
struct DownloadNeedsConfirm {
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;
  std::uint32_t dir_count = 0;
};
using DownloadOutcome = std::variant<DownloadCompleted, DownloadNeedsConfirm>;

boost::asio::awaitable<veradazud_types::Result<void>> run_upload(
    server::ServerHandle server, std::string mac, std::uint64_t session_id,
    std::shared_ptr<veradazud_remote::clipboard_plan::UploadPlan const> plan, CancelFlag cancel, ProgressFn progress,
    TransferTimings timings = {});

boost::asio::awaitable<veradazud_types::Result<DownloadOutcome>> run_download(
    server::ServerHandle server, std::string mac, std::uint64_t session_id, std::string offer_id,
    std::filesystem::path destination, bool confirmed, CancelFlag cancel, ProgressFn progress,
    TransferTimings timings = {});

}  // namespace veradazud_server::models::remote_clipboard
