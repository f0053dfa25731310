#pragma once
// The store work and the push that every change of the client menu shares.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::client_menu::detail {

// One store call under the database lock, released before anything else runs.
template <class F>
auto with_db(state::AppState const& state, F&& f) {
  auto conn = state.db->get_conn();
  return f(*conn);
}

// The menu to every connected station; a failure is written to standard
// error as "Failed to push client menu after <command>: <error>".
boost::asio::awaitable<void> push_after_change(models::server::ServerHandle server, std::string command);

// The change's result, after the push when the change succeeded.
template <class T>
boost::asio::awaitable<veradazud_types::Result<T>> pushed(state::AppState const& state, char const* command,
                                                          veradazud_types::Result<T> r) {
  if (r) {
    auto push = push_after_change(state.server, command);
    co_await std::move(push);
  }
  co_return r;
}

}  // namespace veradazud_server::models::client_menu::detail
