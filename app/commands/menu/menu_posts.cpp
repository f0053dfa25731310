// UI commands of the client menu's announcements and events, and of the
// sign-ups stations sent for events. Each change reaches the connected
// stations before the command answers.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client_menu/posts.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cm = veradazud_types::types::client_menu;
namespace menu = veradazud_server::models::client_menu;
using namespace dispatch;

// ---- announcements ----

asio::awaitable<Result<Json>> get_menu_announcements(Ctx&, std::shared_ptr<AppState> state) {
  // Reading asks for the admin check alone; the commands that change something ask for
  // require_admin_write_access instead.
  auto access = co_await require_admin(*state);
  if (!access) co_return fail(access.error());
  // The list is returned directly, with no task to await, unlike the changes below.
  co_return answer(menu::list_announcements(*state));
}

asio::awaitable<Result<Json>> add_menu_announcement(Ctx&, std::shared_ptr<AppState> state,
                                                    cm::NewMenuAnnouncement ann) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The model's task works on a reference to the state. The shared_ptr parameter sits in this
  // coroutine's frame and keeps that state alive while the task is suspended.
  auto run = menu::add_announcement(*state, std::move(ann));
  auto r = co_await std::move(run);
  // Goes through answer, so the result of add_announcement is passed back to the window; the edits
  // below use answer_null.
  co_return answer(r);
}

asio::awaitable<Result<Json>> update_menu_announcement(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                       cm::UpdateMenuAnnouncement ann) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The id names the announcement and ann carries the change. Both are moved into the call, so
  // neither may be used after this line.
  auto run = menu::update_announcement(*state, std::move(id), std::move(ann));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> delete_menu_announcement(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The access check comes before the task is even created, so a refused caller changes nothing.
  auto run = menu::delete_announcement(*state, std::move(id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> reorder_menu_announcements(Ctx&, std::shared_ptr<AppState> state,
                                                         std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The ids go on in the order the window sent them, as that order is the request itself. No check
  // for duplicate, missing or unknown ids happens in this handler.
  auto run = menu::reorder_announcements(*state, std::move(ids));
  auto r = co_await std::move(run);
  // A failure of the model is still carried by r, so the window can tell a refused reorder from
  // one that was done.
  co_return answer_null(r);
}

// ---- events ----

asio::awaitable<Result<Json>> get_menu_events(Ctx&, std::shared_ptr<AppState> state) {
  // Events follow the same pattern as announcements: plain admin check for the list, write check
  // for each change, and the work itself in the client_menu model.
  auto access = co_await require_admin(*state);
  if (!access) co_return fail(access.error());
  co_return answer(menu::list_events(*state));
}

asio::awaitable<Result<Json>> add_menu_event(Ctx&, std::shared_ptr<AppState> state, cm::NewMenuEvent event) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::add_event(*state, std::move(event));
  // Awaited to its end before answering, so the answer reflects the finished call and not merely a
  // started one.
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> update_menu_event(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                cm::UpdateMenuEvent event) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The event's id travels apart from the new values, as with update_menu_announcement.
  auto run = menu::update_event(*state, std::move(id), std::move(event));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> delete_menu_event(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // The id is handed over as sent; whether such an event exists is not looked at in this handler.
  auto run = menu::delete_event(*state, std::move(id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> reorder_menu_events(Ctx&, std::shared_ptr<AppState> state,
                                                  std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  // Same contract as reorder_menu_announcements, but on the events' own list; the two orders are
  // changed by separate calls.
  auto run = menu::reorder_events(*state, std::move(ids));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

// Sign-ups can only be read through this table: it has no row that adds, changes or removes one.
// The call takes no event id, so the window cannot ask for a single event's sign-ups here.
asio::awaitable<Result<Json>> get_menu_event_submissions(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin(*state);
  if (!access) co_return fail(access.error());
  co_return answer(menu::list_event_submissions(*state));
}

// A row ties a command name to its handler. The argument names are the keys of the request and
// must follow the handler's parameter order; the updates take "id" first and then "ann" or
// "event".
CommandRow const ROWS[] = {
    async_row<get_menu_announcements>("get_menu_announcements", STATE),
    async_row<add_menu_announcement>("add_menu_announcement", STATE, arg<cm::NewMenuAnnouncement>("ann")),
    async_row<update_menu_announcement>("update_menu_announcement", STATE, arg<std::string>("id"),
                                        arg<cm::UpdateMenuAnnouncement>("ann")),
    async_row<delete_menu_announcement>("delete_menu_announcement", STATE, arg<std::string>("id")),
    async_row<reorder_menu_announcements>("reorder_menu_announcements", STATE, arg<std::vector<std::string>>("ids")),
    async_row<get_menu_events>("get_menu_events", STATE),
    async_row<add_menu_event>("add_menu_event", STATE, arg<cm::NewMenuEvent>("event")),
    async_row<update_menu_event>("update_menu_event", STATE, arg<std::string>("id"),
                                 arg<cm::UpdateMenuEvent>("event")),
    async_row<delete_menu_event>("delete_menu_event", STATE, arg<std::string>("id")),
    async_row<reorder_menu_events>("reorder_menu_events", STATE, arg<std::vector<std::string>>("ids")),
    async_row<get_menu_event_submissions>("get_menu_event_submissions", STATE),
};

}  // namespace

// The array has static storage, so the returned span may be kept by the caller.
std::span<CommandRow const> menu_post_commands() { return ROWS; }

}  // namespace VeradAzud::commands
