#pragma once
// The PlayStation Network sign-in that gives the account id a Remote Play
// registration names: the sign-in address to open, the redirect that ends
// the sign-in window's pages, and the exchange of the authorisation code for
// the account id, which is kept in the live settings. The endpoint set holds
// the sign-in client's secret and the exchange an access token: neither is
// ever logged, shown or returned.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/psn_endpoints.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::console_power {

inline constexpr char ERR_PSN_DECLINED[] = "consoles.power.error.psnDeclined";
inline constexpr char ERR_NO_CODE[] = "consoles.pairing.error.noCode";
inline constexpr char EVENT_PSN_SIGN_IN[] = "psn_sign_in";

// The endpoint set (memory copy, cloud or stored copy), fetched on
// `blocking`; "consoles.power.error.psnConfigUnavailable" without one.
boost::asio::awaitable<veradazud_types::Result<psn_endpoints::StoredEndpoints>> psn_endpoint_set(
    state::AppState app, boost::asio::any_io_executor blocking);
std::string psn_authorization_url_of(psn_endpoints::StoredEndpoints const& endpoints);
boost::asio::awaitable<veradazud_types::Result<std::string>> psn_authorization_url(
    state::AppState app, boost::asio::any_io_executor blocking);

// What the cashier pasted (the redirect address or the bare code) for the
// account id, stored in the live settings' `console_power.psn_account_id`
// and returned; the settings file is the caller's to write. Fails with
// "consoles.pairing.error.noCode" (no traffic), the endpoint set's key or
// the exchange's power error key; the setting then keeps its value.
boost::asio::awaitable<veradazud_types::Result<std::string>> submit_psn_code(state::AppState app, std::string pasted,
                                                                            boost::asio::any_io_executor blocking);

// The end of the window's sign-in: the code of its redirect, or none when
// the redirect carried none ("consoles.power.error.psnDeclined").
boost::asio::awaitable<veradazud_types::Result<std::string>> finish_psn_sign_in(
    state::AppState app, std::optional<std::string> code, boost::asio::any_io_executor blocking);

// For an address the sign-in window is about to open: none when it does not
// begin with the redirect address byte for byte (the sign-in pages load);
// otherwise the form-decoded value of the first query pair named "code",
// or none inside when it has none.
std::optional<std::optional<std::string>> sign_in_redirect_code(std::string_view address,
                                                                std::string_view redirect_prefix);

// The "psn_sign_in" event's payload: {"success":true}, or
// {"error":<key>,"success":false}.
std::string psn_sign_in_payload(veradazud_types::Result<std::string> const& outcome);

}  // namespace veradazud_server::models::console_power
