// A member seated from the window: checked, then logged in as a member.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/member_start.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"
#include "veradazud_server/state.hpp"

namespace veradazud_server::models::session_road {

namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
using veradazud_types::Result;
using veradazud_types::in_error;

// Turns a login request into a member's login, rewriting it in place for start_session. The checks
// run in order and the first failure returns its code; since login is written only after the last
// one, a refused start leaves it unchanged.
boost::asio::awaitable<Result<void>> prepare_member_start(std::shared_ptr<veradazud_server::state::AppState> state,
                                                          std::string mac, std::string member_id,
                                                          cs::LoginData& login) {
  using R = Result<void>;
  // Declared outside the block so that the row outlives the connection handle, which goes out of
  // scope before the co_await below.
  gen::Member member;
  {
    auto conn = state->db->get_conn();
    auto read = veradazud_db::members::queries::get_member_by_id(*conn, member_id);
    if (!read) co_return R{in_error, std::string(srv::MEMBER_NOT_FOUND)};
    member = std::move(*read);
    if (!member.active || !member.can_login) co_return R{in_error, std::string(srv::MEMBER_LOGIN_DISABLED)};
    // A member without entitlement is refused only if the empty post-paid login is not allowed
    // either; that second check is skipped for an entitled member.
    if (srv::member_has_no_entitlement(*conn, member, gen::MembershipDeviceScope::Client) &&
        !srv::member_empty_postpaid_login_allowed(*conn, member))
      co_return R{in_error, std::string(srv::MEMBER_NO_BALANCE_OR_TIME)};
  }
  auto seated = srv::member_seat_taken_elsewhere(state->server, mac, member_id);
  if (co_await std::move(seated)) co_return R{in_error, std::string(srv::MEMBER_ALREADY_ONLINE_ELSEWHERE)};

  // Billed from the member's balances: nothing of a guest's bill stays.
  login.username = member.username;
  login.payment_type = cs::PaymentType::Member;
  login.user_type = cs::UserType::Member;
  // The move comes last among the uses of member, after its username is copied.
  login.member = std::move(member);
  login.charged_amount_override.reset();
  login.charged_override_note.reset();
  // start_session then generates a fresh id, so a repeated member start never matches the running
  // session and gets SESSION_ALREADY_RUNNING.
  login.session_id.reset();
  login.net_amount = 0;
  login.computed_amount = 0;
  login.hour_price = 0;
  login.total_seconds = 0;
  co_return R{};
}

}  // namespace veradazud_server::models::session_road
