#pragma once
// Announcements and events of the client menu and the sign-ups stations
// send for events; every change is pushed as catalogue.hpp describes.
//
// The callers run the access check first. Include from .cpp files (Asio).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/menu_announcements.hpp"
#include "veradazud_types/types/client_menu/menu_events.hpp"
#include "veradazud_types/types/client_menu/menu_forms.hpp"

namespace veradazud_server::models::client_menu {

namespace cm = veradazud_types::types::client_menu;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// Every announcement, active or not.
[[nodiscard]] Result<std::vector<cm::ClientMenuAnnouncement>> list_announcements(AppState const& state);
boost::asio::awaitable<Result<std::string>> add_announcement(AppState const& state, cm::NewMenuAnnouncement a);
boost::asio::awaitable<Result<void>> update_announcement(AppState const& state, std::string id,
                                                         cm::UpdateMenuAnnouncement a);
boost::asio::awaitable<Result<void>> delete_announcement(AppState const& state, std::string id);
boost::asio::awaitable<Result<void>> reorder_announcements(AppState const& state, std::vector<std::string> ids);

// Every event, active or not.
[[nodiscard]] Result<std::vector<cm::ClientMenuEvent>> list_events(AppState const& state);
boost::asio::awaitable<Result<std::string>> add_event(AppState const& state, cm::NewMenuEvent e);
boost::asio::awaitable<Result<void>> update_event(AppState const& state, std::string id, cm::UpdateMenuEvent e);
// Its sign-ups go with it.
boost::asio::awaitable<Result<void>> delete_event(AppState const& state, std::string id);
boost::asio::awaitable<Result<void>> reorder_events(AppState const& state, std::vector<std::string> ids);

// Every sign-up, newest first, with its event's title.
[[nodiscard]] Result<std::vector<cm::ClientMenuEventSubmission>> list_event_submissions(AppState const& state);

}  // namespace veradazud_server::models::client_menu
