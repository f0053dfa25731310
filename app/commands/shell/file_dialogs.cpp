// UI commands "pick_open_paths" and "pick_save_path": the desktop's file
// dialog, for whoever uses the window. They only answer path texts; what is
// done with a path is the business of the command called next.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/shell/tables.hpp"
#include "dispatch/row.hpp"
#include "services/platform.hpp"
#include "veradazud_server/sync/signal.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
using namespace dispatch;
using platform::DialogFilter;
using veradazud_types::in_error;
using veradazud_types::Result;
using Slot = veradazud_server::sync::OneShot<FileDialogAnswer>;

// The reply when the slot ends without a value: the callback was destroyed before it was ever
// called.
constexpr char DIALOG_CLOSED[] = "dialog closed unexpectedly";

// The sending side of the answer: going without an answer closes the slot.
struct Sender {
  // Shared with show(), which waits on the same slot. It is filled in right after construction;
  // the null test in the destructor covers a Sender that never got one.
  std::shared_ptr<Slot> slot;
  // Runs when the last shared_ptr to this Sender goes, which in show() means when the dialog
  // callback is destroyed. After a normal answer it runs too, so drop() is then called on a slot
  // that is already fulfilled.
  ~Sender() {
    if (slot) slot->drop();
  }
};

// Builds the request from the optional arguments: an argument that was not sent leaves its field
// as FileDialogRequest sets it up, and absent filters add none.
FileDialogRequest describe(FileDialogKind kind, std::optional<std::string> const& default_path,
                           std::optional<std::vector<DialogFilter>> const& filters,
                           std::optional<std::string> const& title) {
  FileDialogRequest r;
  r.kind = kind;
  if (title) r.title = *title;
  if (default_path) platform::apply_default_path(r, *default_path);
  if (filters) {
    for (auto const& f : *filters) r.filters.push_back({f.name, f.extensions});
  }
  return r;
}

// Shows the dialog and turns its callback into an awaited reply. An error means no answer came,
// null means the answer held no paths, and otherwise the reply is one path text or a list of them.
asio::awaitable<Result<Json>> show(App& app, FileDialogRequest request, bool single_text) {
  auto slot = std::make_shared<Slot>();
  auto sender = std::make_shared<Sender>();
  sender->slot = slot;
  app.show_file_dialog(std::move(request), [sender](FileDialogAnswer a) { sender->slot->fulfil(std::move(a)); });
  // Leaves the callback as the only holder of the Sender. If this coroutine kept its own
  // reference, a callback dropped without an answer would not close the slot, and the wait below,
  // which has no deadline, would never end.
  sender.reset();
  auto wait = slot->wait(veradazud_server::sync::Clock::time_point::max());
  auto [outcome, answer] = co_await std::move(wait);
  // Two layers are unpacked here: the outer one says whether an answer arrived at all, the inner
  // one whether that answer carries paths.
  if (outcome != Slot::Outcome::Value || !answer) co_return Result<Json>{in_error, std::string(DIALOG_CLOSED)};
  if (!*answer) co_return ok(Json());
  auto const& chosen = **answer;
  // With single_text the reply is the first path as plain text, and an empty list counts as no
  // choice. Without it even a single path is answered as a list of one.
  if (single_text) {
    if (chosen.empty()) co_return ok(Json());
    co_return ok(Json(chosen.front()));
  }
  co_return ok(Json(chosen));
}

asio::awaitable<Result<Json>> pick_open_paths(Ctx& ctx, std::optional<std::string> default_path,
                                              std::optional<std::vector<DialogFilter>> filters,
                                              std::optional<bool> multiple, std::optional<bool> directory,
                                              std::optional<std::string> title) {
  bool const many = multiple.value_or(false);
  // Both flags count as false when absent. For example, directory true with multiple absent gives
  // OpenFolder, and multiple true with directory absent gives OpenFiles.
  auto const kind = directory.value_or(false) ? (many ? FileDialogKind::OpenFolders : FileDialogKind::OpenFolder)
                                              : (many ? FileDialogKind::OpenFiles : FileDialogKind::OpenFile);
  // The coroutine object is named first and awaited on the next line, so that no temporary stands
  // inside the co_await expression.
  auto shown = show(ctx.app, describe(kind, default_path, filters, title), false);
  co_return co_await std::move(shown);
}

asio::awaitable<Result<Json>> pick_save_path(Ctx& ctx, std::optional<std::string> default_path,
                                             std::optional<std::vector<DialogFilter>> filters,
                                             std::optional<std::string> title) {
  auto shown = show(ctx.app, describe(FileDialogKind::Save, default_path, filters, title), true);
  co_return co_await std::move(shown);
}

}  // namespace

std::span<CommandRow const> file_dialog_commands() {
  static CommandRow const ROWS[] = {
      async_row<pick_open_paths>("pick_open_paths", opt<std::string>("defaultPath"),
                                 opt<std::vector<DialogFilter>>("filters"), opt<bool>("multiple"),
                                 opt<bool>("directory"), opt<std::string>("title")),
      async_row<pick_save_path>("pick_save_path", opt<std::string>("defaultPath"),
                                opt<std::vector<DialogFilter>>("filters"), opt<std::string>("title")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
