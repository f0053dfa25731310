// The PlayStation Network sign-in: the sign-in address, the window's
// redirect and the code exchange for the account id.

#include "veradazud_server/models/console_power/psn_sign_in.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_console_net/remoteplay/registration.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace pe = psn_endpoints;
namespace reg = veradazud_console_net::remoteplay::registration;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

reg::PsnEndpoints endpoint_set_of(pe::StoredEndpoints const& e) {
  return {e.authorize_url, e.token_url, e.redirect_uri, e.client_id, e.client_secret};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XY" the byte XY; a "%" without two hex
// digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char const c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

asio::awaitable<Result<pe::StoredEndpoints>> psn_endpoint_set(state::AppState app, asio::any_io_executor blocking) {
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(blocking, asio::use_awaitable);
  auto set = pe::get(app);
  co_await asio::post(home, asio::use_awaitable);
  co_return set;
}

std::string psn_authorization_url_of(pe::StoredEndpoints const& endpoints) {
  return reg::authorization_url(endpoint_set_of(endpoints));
}

asio::awaitable<Result<std::string>> psn_authorization_url(state::AppState app, asio::any_io_executor blocking) {
  auto getting = psn_endpoint_set(std::move(app), std::move(blocking));
  auto set = co_await std::move(getting);
  if (!set) co_return Result<std::string>{in_error, set.error()};
  co_return Result<std::string>{boost::system::in_place_value, psn_authorization_url_of(*set)};
}

asio::awaitable<Result<std::string>> submit_psn_code(state::AppState app, std::string pasted,
                                                     asio::any_io_executor blocking) {
  auto const code = reg::extract_authorization_code(pasted);
  if (!code) co_return Result<std::string>{in_error, ERR_NO_CODE};
  auto getting = psn_endpoint_set(app, blocking);
  auto set = co_await std::move(getting);
  if (!set) co_return Result<std::string>{in_error, set.error()};
  // The exchange's own texts (the HTTP library's message, what the answer
  // lacked) stay here: only the power error key goes back.
  auto exchanging = reg::fetch_account_id(endpoint_set_of(*set), *code, blocking);
  auto account = co_await std::move(exchanging);
  if (!account) co_return Result<std::string>{in_error, std::string(account.error().error_key())};
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->console_power.psn_account_id = *account;
  }
  co_return Result<std::string>{boost::system::in_place_value, std::move(*account)};
}

asio::awaitable<Result<std::string>> finish_psn_sign_in(state::AppState app, std::optional<std::string> code,
                                                        asio::any_io_executor blocking) {
  if (!code) co_return Result<std::string>{in_error, ERR_PSN_DECLINED};
  auto submitting = submit_psn_code(std::move(app), std::move(*code), std::move(blocking));
  co_return co_await std::move(submitting);
}

std::optional<std::optional<std::string>> sign_in_redirect_code(std::string_view address,
                                                                std::string_view redirect_prefix) {
  if (address.size() < redirect_prefix.size() || !address.starts_with(redirect_prefix)) return std::nullopt;
  std::optional<std::string> none;
  auto const q = address.find('?');
  if (q == std::string_view::npos) return none;
  auto query = address.substr(q + 1);
  if (auto const hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto const amp = query.find('&');
    auto const pair = query.substr(0, amp);
    auto const eq = pair.find('=');
    auto const key = form_decode(pair.substr(0, eq));
    if (key == "code") return std::optional<std::string>(eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return none;
}

std::string psn_sign_in_payload(Result<std::string> const& outcome) {
  nlohmann::json j = nlohmann::json::object();
  if (outcome) {
    j["success"] = true;
  } else {
    j["error"] = outcome.error();
    j["success"] = false;
  }
  return j.dump();
}

}  // namespace veradazud_server::models::console_power
