#pragma once
// The idle screen's playlist as staff edit it: its items in the station
// store, their media in the background assets folder, and the menu pushed
// after every change (a failed push is written to standard error as "Failed
// to push client menu after idle screen change: <error>" and never fails the
// change).
//
// The callers run the access check first. Include from .cpp files (Asio).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/state.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/idle_screen.hpp"

namespace veradazud_server::models::client_menu {

namespace cm = veradazud_types::types::client_menu;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// The playlist in its order and the local path of each item's file by item id.
struct IdleScreenItemsResponse {
  std::vector<cm::IdleScreenItem> items;
  std::map<std::string, std::string> paths;
};
constexpr std::string_view record_name(IdleScreenItemsResponse const*) { return "IdleScreenItemsResponse"; }
constexpr auto fields(IdleScreenItemsResponse const*) {
  using veradazud_types::record::field;
  return std::tuple{field("items", &IdleScreenItemsResponse::items), field("paths", &IdleScreenItemsResponse::paths)};
}

// The window's texts for a transition and a fit: lower-cased and matched
// whole; any other text is Fade or Cover.
[[nodiscard]] cm::IdleTransition idle_transition_of(std::string const& text);
[[nodiscard]] cm::IdleObjectFit idle_object_fit_of(std::string const& text);

// The items whose file is there. An item whose file the folder reports
// missing is deleted (and the menu pushed once, a failure of that push
// dropped) only when the folder was already there before this listing: a
// folder made anew (a data folder not mounted yet) or a file the system
// cannot report on keeps its row.
boost::asio::awaitable<Result<IdleScreenItemsResponse>> list_idle_items(AppState const& state);
// Stores the media file, then adds the item last in the playlist.
boost::asio::awaitable<Result<cm::IdleScreenItem>> add_idle_item(AppState const& state, std::string source,
                                                                 std::uint16_t duration_secs, std::string transition,
                                                                 std::uint16_t transition_duration_ms,
                                                                 std::string object_fit);
// The given fields only; an unknown id changes nothing and still pushes.
boost::asio::awaitable<Result<void>> update_idle_item(AppState const& state, std::string id,
                                                      std::optional<std::uint16_t> duration_secs,
                                                      std::optional<std::string> transition,
                                                      std::optional<std::uint16_t> transition_duration_ms,
                                                      std::optional<std::string> object_fit);
// Removes the item, and its file when neither another item nor the menu's
// background uses it. An unknown id is the store's error, and no push.
boost::asio::awaitable<Result<void>> delete_idle_item(AppState const& state, std::string id);
boost::asio::awaitable<Result<void>> reorder_idle_items(AppState const& state, std::vector<std::string> ids);

}  // namespace veradazud_server::models::client_menu
