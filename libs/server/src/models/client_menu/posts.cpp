// Announcements, events and sign-ups of the client menu, changed and pushed.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/posts.hpp"

#include "models/client_menu/change_push.hpp"
#include "veradazud_db/client_menu/engagement.hpp"
#include "veradazud_db/client_menu/posts.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace q = veradazud_db::client_menu::queries;

using detail::pushed;

Result<std::vector<cm::ClientMenuAnnouncement>> list_announcements(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return q::get_all_announcements(c); });
}

asio::awaitable<Result<std::string>> add_announcement(AppState const& state, cm::NewMenuAnnouncement a) {
  auto r = detail::with_db(state, [&](auto& c) { return q::add_announcement(c, a); });
  auto done = pushed(state, "add_menu_announcement", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> update_announcement(AppState const& state, std::string id,
                                                  cm::UpdateMenuAnnouncement a) {
  auto r = detail::with_db(state, [&](auto& c) { return q::update_announcement(c, id, a); });
  auto done = pushed(state, "update_menu_announcement", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> delete_announcement(AppState const& state, std::string id) {
  auto r = detail::with_db(state, [&](auto& c) { return q::delete_announcement(c, id); });
  auto done = pushed(state, "delete_menu_announcement", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> reorder_announcements(AppState const& state, std::vector<std::string> ids) {
  auto r = detail::with_db(state, [&](auto& c) { return q::reorder_announcements(c, ids); });
  auto done = pushed(state, "reorder_menu_announcements", std::move(r));
  co_return co_await std::move(done);
}

Result<std::vector<cm::ClientMenuEvent>> list_events(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return q::get_all_events(c); });
}

asio::awaitable<Result<std::string>> add_event(AppState const& state, cm::NewMenuEvent e) {
  auto r = detail::with_db(state, [&](auto& c) { return q::add_event(c, e); });
  auto done = pushed(state, "add_menu_event", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> update_event(AppState const& state, std::string id, cm::UpdateMenuEvent e) {
  auto r = detail::with_db(state, [&](auto& c) { return q::update_event(c, id, e); });
  auto done = pushed(state, "update_menu_event", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> delete_event(AppState const& state, std::string id) {
  auto r = detail::with_db(state, [&](auto& c) { return q::delete_event(c, id); });
  auto done = pushed(state, "delete_menu_event", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> reorder_events(AppState const& state, std::vector<std::string> ids) {
  auto r = detail::with_db(state, [&](auto& c) { return q::reorder_events(c, ids); });
  auto done = pushed(state, "reorder_menu_events", std::move(r));
  co_return co_await std::move(done);
}

Result<std::vector<cm::ClientMenuEventSubmission>> list_event_submissions(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return veradazud_db::client_menu::engagement::get_event_submissions(c); });
}

}  // namespace veradazud_server::models::client_menu
