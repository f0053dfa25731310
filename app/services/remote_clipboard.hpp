#pragma once
// The desktop side of the remote clipboard, shared by its commands: the
// transfer events and their pacing, the running transfers (their cancel
// flags) and the prepared uploads waiting to be started, the private
// temporary folders that fetched files and large pictures live in, with
// their sweep, and the path by which HTML and pictures copied on a station
// reach the server PC's clipboard.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/desktop_clipboard.hpp"
#include "veradazud_remote/clipboard_helpers.hpp"
#include "veradazud_remote/clipboard_plan.hpp"
#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_clipboard/transfers.hpp"
#include "veradazud_server/models/ui_handle.hpp"

namespace VeradAzud {
class App;
}

namespace VeradAzud::remote_clipboard {

namespace rc = veradazud_server::models::remote_clipboard;
using veradazud_server::models::ui_handle::UiHandle;

inline constexpr char ERR_TEMP_CREATE_FAILED[] = "tempCreateFailed";
inline constexpr char ERR_UNKNOWN_UPLOAD[] = "unknownUpload";
inline constexpr std::chrono::seconds PLAN_LIFETIME{600};
inline constexpr std::size_t PLANS_KEPT = 8;
// Pictures arriving from a station, and fetched single pictures.
inline constexpr std::uint64_t ARRIVAL_MAX_PIXELS = veradazud_remote::clipboard_plan::STATION_CLIPBOARD_IMAGE_PIXELS;

struct TransferEvent {
  std::string transfer_id;
  std::string direction;  // "toClient" or "fromClient"
  std::string mac;
  std::string session_id_str;
  std::string stage;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t files_done = 0;
  std::uint32_t files_total = 0;
  std::string error;
};
nlohmann::ordered_json to_json(TransferEvent const& e);
void emit_transfer(UiHandle const& ui, TransferEvent const& e);
// "cancelled" → stage "cancelled" with no error; any other code → "error".
TransferEvent error_event(TransferEvent tmpl, std::string const& code);
rc::ProgressFn throttled_progress(UiHandle ui, TransferEvent tmpl);

// The running transfers' cancel flags.
void activate(std::string const& id, rc::CancelFlag flag);
void deactivate(std::string const& id);
bool cancel_active(std::string const& id);

struct StoredPlan {
  std::string mac;
  std::uint64_t session_id = 0;
  std::shared_ptr<veradazud_remote::clipboard_plan::UploadPlan const> plan;
  std::optional<std::filesystem::path> staging;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
};
// Stores the plan, first dropping plans older than 600 s and the oldest
// beyond seven; the staging folders of the dropped ones are deleted.
void store_plan(std::string const& upload_id, StoredPlan plan);
// Taken out only for its station and session within its lifetime.
std::optional<StoredPlan> take_plan(std::string const& upload_id, std::string const& mac, std::uint64_t session_id);
std::optional<StoredPlan> remove_plan(std::string const& upload_id);
void remove_folder(std::optional<std::filesystem::path> const& dir);

// The system temporary folder's "VeradAzud/remote-clipboard", each level a
// real folder of this user (0700), created when `create`; else
// "tempCreateFailed". Without `create`, nothing when it does not exist.
veradazud_types::Result<std::filesystem::path> temp_root(bool create = true);
// A new private folder directly under the root.
veradazud_types::Result<std::filesystem::path> make_transfer_folder(std::string const& name);
// Removes folders under the root older than a day that the clipboard's
// files do not point into (all old ones when the clipboard cannot be read).
void sweep_temp(DesktopClipboard* clipboard, std::chrono::system_clock::time_point now);

// Puts an HTML or picture item copied on a station on the clipboard and
// emits "remote-clipboard-item" or "remote-clipboard-error".
void handle_arrival(DesktopClipboard* clipboard, UiHandle const& ui, rc::ArrivedItem const& item);
// Fetched files (or, for a single picture, the picture) onto the clipboard.
veradazud_types::Result<void> put_files_on_clipboard(DesktopClipboard* clipboard,
                                                     std::vector<std::filesystem::path> const& paths, bool image);

// One item waiting at a time, the newest winning; one worker thread writes
// them in turn.
class ArrivalQueue {
 public:
  ArrivalQueue(std::shared_ptr<DesktopClipboard> clipboard, UiHandle ui);
  ~ArrivalQueue();
  void put(rc::ArrivedItem item);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Once at start-up: the arrival path and one sweep of the temporary folders.
void install(App& app, UiHandle ui);

}  // namespace VeradAzud::remote_clipboard
