#pragma once
// The member part of the session start: the member is read and checked (may
// log in, has something to pay with or may start empty on post-paid, sits
// nowhere else), and the login becomes a member login billed from the
// member's balances instead of a draft (member_start.cpp).
// Include from .cpp files (Asio).

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

// Errors: "memberNotFound", "memberLoginDisabled", "memberNoBalanceOrTime",
// "memberAlreadyOnlineElsewhere". On success `login` is the member login.
boost::asio::awaitable<veradazud_types::Result<void>> prepare_member_start(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::string member_id,
    veradazud_types::types::client_server::LoginData& login);

}  // namespace veradazud_server::models::session_road
