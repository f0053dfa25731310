// The cloud's remote commands and member updates.

#include "veradazud_server/models/cloud_link/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/top_up_scope.hpp"
#include "veradazud_db/members/membership_actions.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/general/membership_action.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/walkin.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/cloud_link/update_catalog.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/models/server/sessions/session_add_time.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace types = veradazud_types::types::cloud_link;
namespace cs = veradazud_types::types::client_server;
namespace json_codec = veradazud_types::json_codec;
namespace pw = veradazud_db::transactions::pending_writes;
using veradazud_server::models::session_road::CLIENT_NOT_FOUND;
using nlohmann::json;
using types::CloudCommandType;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_link";

template <class T>
Result<T> read_params(json const& params) {
  T out;
  if (auto r = json_codec::decode(params, out); !r) return {in_error, r.error()};
  return out;
}

void emit(std::string_view name, json const& payload) {
  auto const* ui = veradazud_server::models::types::GLOBAL_APP_HANDLE.get();
  if (ui == nullptr) return;
  (void)ui->emit_json(name, payload);
}

asio::awaitable<AckStatus> session_control(std::optional<server::ServerHandle> server, json const& params) {
  auto p = read_params<types::SessionControlParams>(params);
  if (!p) {
    vzlog::error(LOG, "cloud_link: SessionControl bad params", {{"error", p.error()}});
    co_return AckStatus::Failed;
  }
  if (!server) {
    vzlog::warn(LOG, "cloud_link: SessionControl received but no live server available");
    co_return AckStatus::Retry;
  }
  switch (p->action) {
    case types::SessionControlAction::Lock: {
      auto run = server::lock_client_login(*server, p->mac);
      co_await std::move(run);
      co_return AckStatus::Success;
    }
    case types::SessionControlAction::Unlock: {
      auto run = server::unlock_client_login_lock(*server, p->mac);
      co_await std::move(run);
      co_return AckStatus::Success;
    }
    case types::SessionControlAction::Logout: {
      auto send = server::send_command(*server, p->mac, server::Command{cs::command::SystemShutdown{cs::ShutdownData::Logout}});
      auto sent = co_await std::move(send);
      if (!sent) {
        vzlog::warn(LOG, "cloud_link: SessionControl logout failed", {{"mac", p->mac}, {"error", sent.error()}});
        co_return AckStatus::Failed;
      }
      co_return AckStatus::Success;
    }
  }
  co_return AckStatus::Failed;
}

asio::awaitable<AckStatus> session_add_credit(std::shared_ptr<veradazud_db::DbConn> db,
                                              std::optional<server::ServerHandle> server, json const& params) {
  auto p = read_params<types::SessionAddCreditParams>(params);
  if (!p) {
    vzlog::error(LOG, "cloud_link: SessionAddCredit bad params", {{"error", p.error()}});
    co_return AckStatus::Failed;
  }
  if (!server) {
    vzlog::warn(LOG, "cloud_link: SessionAddCredit received but no live server available");
    co_return AckStatus::Retry;
  }
  auto run = add_time_recording_charge(p->mac, *server, db, p->charge_minor, std::nullopt, p->minutes);
  auto done = co_await std::move(run);
  if (!done) {
    vzlog::error(LOG, "cloud_link: SessionAddCredit failed", {{"mac", p->mac}, {"error", done.error()}});
    co_return AckStatus::Failed;
  }
  co_return AckStatus::Success;
}

asio::awaitable<void> orchestrate(std::shared_ptr<veradazud_db::DbConn> db, ui_handle::UiHandle ui) {
  auto pass = run_update_orchestration(std::move(db), std::move(ui));
  co_await std::move(pass);
}

asio::awaitable<AckStatus> check_for_updates(std::shared_ptr<veradazud_db::DbConn> db,
                                             std::optional<server::ServerHandle> server) {
  auto fetch = fetch_update_catalog_target(db);
  bool const resolved = co_await std::move(fetch);
  if (!resolved) co_return AckStatus::Success;
  auto const* ui = veradazud_server::models::types::GLOBAL_APP_HANDLE.get();
  if (ui == nullptr) {
    vzlog::warn(LOG, "cloud_link: CheckForUpdates: GLOBAL_APP_HANDLE not ready, orchestration will run on next "
                     "periodic tick");
    co_return AckStatus::Success;
  }
  if (!server) {
    vzlog::warn(LOG, "cloud_link: CheckForUpdates received but no live server; orchestration will run on next "
                     "periodic tick");
    co_return AckStatus::Success;
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, orchestrate(db, *ui), asio::detached);
  co_return AckStatus::Success;
}

}  // namespace

bool command_may_start_external_effect(CloudCommand const& command, bool server_available) {
  if (!server_available) return false;
  if (command.command_type == CloudCommandType::SessionControl)
    return static_cast<bool>(read_params<types::SessionControlParams>(command.params.value));
  if (command.command_type == CloudCommandType::SessionAddCredit)
    return static_cast<bool>(read_params<types::SessionAddCreditParams>(command.params.value));
  return false;
}

asio::awaitable<AckStatus> dispatch_cloud_command(std::shared_ptr<veradazud_db::DbConn> db,
                                                  std::optional<server::ServerHandle> server, CloudCommand command) {
  auto const& params = command.params.value;
  switch (command.command_type) {
    case CloudCommandType::SyncPricing:
    case CloudCommandType::SyncMenu:
    case CloudCommandType::ShowAnnouncement:
    case CloudCommandType::LoadBalance:
    case CloudCommandType::RemoteSetting:
      vzlog::error(LOG, "cloud_link: " + std::string(types::command_type_name(command.command_type)) +
                            " not implemented, acking Failed");
      co_return AckStatus::Failed;
    case CloudCommandType::UpdateMember: {
      auto p = read_params<UpdateMemberParams>(params);
      if (!p) {
        vzlog::error(LOG, "cloud_link: UpdateMember bad params", {{"error", p.error()}});
        co_return AckStatus::Failed;
      }
      auto applied = apply_update_member(*db, *p);
      if (!applied) {
        vzlog::error(LOG, "cloud_link: UpdateMember failed", {{"error", applied.error()}});
        co_return AckStatus::Failed;
      }
      vzlog::info(LOG, "cloud_link: UpdateMember applied", {{"member", *applied}});
      co_return AckStatus::Success;
    }
    case CloudCommandType::SessionControl: {
      auto run = session_control(server, params);
      co_return co_await std::move(run);
    }
    case CloudCommandType::MemberAction: {
      veradazud_types::types::general::MembershipActionRequest request;
      if (auto r = veradazud_types::types::general::vz_json_decode(params, request); !r) {
        vzlog::error(LOG, "cloud_link: MemberAction bad params", {{"error", r.error()}});
        co_return AckStatus::Failed;
      }
      auto const [day_start, vat] = membership_settings();
      auto conn = db->get_conn();
      auto applied = veradazud_db::members::membership_service::member_apply_membership_action(*conn, request,
                                                                                               day_start, vat);
      if (!applied) {
        vzlog::error(LOG, "cloud_link: MemberAction failed", {{"error", applied.error()}});
        co_return AckStatus::Failed;
      }
      co_return AckStatus::Success;
    }
    case CloudCommandType::SessionAddCredit: {
      auto run = session_add_credit(db, server, params);
      co_return co_await std::move(run);
    }
    case CloudCommandType::ReservationCreated:
      emit(EVENT_RESERVATION_NEW, params);
      co_return AckStatus::Success;
    case CloudCommandType::ReservationCancelled:
      emit(EVENT_RESERVATION_CANCELLED, params);
      co_return AckStatus::Success;
    case CloudCommandType::CheckForUpdates: {
      auto run = check_for_updates(db, server);
      co_return co_await std::move(run);
    }
    case CloudCommandType::ForceLogout: {
      std::string reason = "session_superseded";
      if (params.is_object())
        if (auto it = params.find("reason"); it != params.end() && it->is_string()) reason = it->get<std::string>();
      emit(EVENT_FORCE_LOGOUT, json(reason));
      co_return AckStatus::Success;
    }
    case CloudCommandType::PaymentProvidersChanged:
      // The member shop keeps no cached provider state in this build; the
      // window's listener asks the cloud afresh.
      emit(EVENT_PROVIDERS_CHANGED, json(nullptr));
      co_return AckStatus::Success;
  }
  co_return AckStatus::Failed;
}

Result<std::string> apply_update_member(veradazud_db::DbConn& db, UpdateMemberParams const& p) {
  namespace mq = veradazud_db::members::queries;
  auto conn = db.get_conn();
  std::string id;
  if (p.member_id) {
    id = *p.member_id;
  } else if (p.email) {
    std::optional<std::string_view> name;
    if (p.display_name) name = *p.display_name;
    auto provisioned = mq::provision_app_member(*conn, *p.email, name, p.mobile ? std::string_view(*p.mobile) : "");
    if (!provisioned) return {in_error, provisioned.error()};
    id = *provisioned;
  } else {
    return {in_error, UPDATE_MEMBER_NEEDS_ID_OR_EMAIL};
  }
  auto member = mq::get_member_by_id(*conn, id);
  if (!member) return {in_error, member.error()};
  auto m = std::move(*member);
  if (p.email) m.email = *p.email;
  if (p.username) m.username = *p.username;
  if (p.display_name) m.display_name = *p.display_name;
  if (p.mobile) m.mobile = *p.mobile;
  if (p.tier) m.tier = *p.tier;
  if (p.active) m.active = *p.active;
  if (p.can_login) m.can_login = *p.can_login;
  if (p.member_discount_bps) m.member_discount_bps = *p.member_discount_bps;
  return mq::update_member(*conn, m);
}

asio::awaitable<Result<void>> add_time_recording_charge(std::string mac, server::ServerHandle server,
                                                        std::shared_ptr<veradazud_db::DbConn> db,
                                                        std::int64_t charge_minor,
                                                        std::optional<std::string> expected_session_id,
                                                        std::int32_t minutes) {
  std::optional<money::PreparedMonetaryWrite> journal;
  std::string scope_key = "mobile_add_time|" + mac;
  std::optional<veradazud_types::types::general::Transaction> row;
  std::uint8_t digits = 0;
  std::optional<server::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  // A station the server does not know answers "not found", and money taken
  // for it would pay for time that lands nowhere.
  if (!rec) co_return Result<void>{in_error, std::string(CLIENT_NOT_FOUND)};
  if (charge_minor > 0) {
    std::optional<std::string> session_id;
    bool post_paid = false;
    bool prepaid = false;
    {
      auto r = co_await (*rec)->lock();
      if (r->session && r->session->session_id) {
        auto const trimmed = veradazud_types::text::trim(*r->session->session_id);
        if (!trimmed.empty()) session_id = std::string(trimmed);
      }
      post_paid = r->payment_type == cs::PaymentType::PostPaid;
      prepaid = r->payment_type == cs::PaymentType::PrePaid;
    }
    auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
    std::optional<std::pair<std::string, bool>> partial;
    if (session_id) partial = std::pair{*session_id, post_paid};
    row = mobile_add_time_ledger_row(settings, mac, minutes, charge_minor, partial);
    digits = settings.pricing.fraction_digits;
    if (session_id) {
      // The money pays for the session on the seat now: the minutes go to
      // that session only, and a prepaid session's row is linked to it, so
      // that its rows still add up to its bill when it stops.
      if (!expected_session_id) expected_session_id = session_id;
      if (prepaid) scope_key = pw::prepaid_top_up_scope(*session_id, scope_key);
    }
    auto prepared = money::PreparedMonetaryWrite::prepare(db, scope_key, *row, digits);
    if (!prepared) co_return Result<void>{in_error, "session_add_credit: ledger write failed: " + prepared.error()};
    journal.emplace(std::move(*prepared));
  }
  auto add = server::add_time_bound(server, mac, minutes, charge_minor, expected_session_id);
  auto added = co_await std::move(add);
  if (!added) co_return Result<void>{in_error, added.error()};
  if (!journal) co_return Result<void>{};
  auto booked = std::move(*journal).effect_applied_and_book(scope_key, *row, digits, std::nullopt, false);
  journal.reset();
  if (!booked) {
    vzlog::error(LOG, "cloud_link: add-time collection was granted but not recorded in the ledger yet",
                 {{"charge", charge_minor}, {"mac", mac}, {"error", booked.error()}});
    co_return Result<void>{in_error, "session_add_credit: ledger write failed: " + booked.error()};
  }
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::cloud_link
