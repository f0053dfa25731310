// UI commands of campaigns and the packages sold under them: list, read,
// create, edit, pause, resume, delete and import. The store keeps the rules
// of a package; these commands add the access check, the signed-in cashier
// on new records, the trimming and cutting of campaign texts, the money-scale
// lock around package writes and an audit entry for every deletion.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/campaigns/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cq = veradazud_db::campaigns::queries;
namespace gen = veradazud_types::types::general;
using namespace dispatch;
using veradazud_types::in_error;

// Reads use the payment area; writes the package area, which is decided from
// the payment mask as well.
constexpr std::uint64_t PAYMENT_READ = 0x1;
constexpr std::uint64_t PACKAGE_CREATE = 0x2;
constexpr std::uint64_t PACKAGE_DELETE = 0x4;
constexpr std::uint64_t PACKAGE_CHANGE = 0x8;

constexpr std::size_t CAMPAIGN_NAME_CHARS = 255;
constexpr std::size_t CAMPAIGN_DESCRIPTION_CHARS = 2000;


void normalise_campaign_text(gen::Campaign& c) {
  c.name = member_text::trim_cut(c.name, CAMPAIGN_NAME_CHARS);
  c.description = member_text::trim_cut(c.description, CAMPAIGN_DESCRIPTION_CHARS);
}

// What a deletion's audit entry keeps of the record: compact JSON, keys in
// ascending order.
std::string snapshot(gen::Campaign const& c) {
  return Json{{"id", c.id ? Json(*c.id) : Json()}, {"name", c.name}}.dump();
}
std::string snapshot(gen::Package const& p) {
  return Json{{"campaign_id", p.campaign_id ? Json(*p.campaign_id) : Json()},
              {"id", p.id ? Json(*p.id) : Json()},
              {"name", p.name}}
      .dump();
}

// A read of the catalogue: the payment area's view right, then one store
// call under the connection's lock.
template <class F>
asio::awaitable<Result<Json>> catalogue_read(std::shared_ptr<AppState> state, F call) {
  auto check = require_cashier_access(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, call));
}

// A pause or resume: the package area's change right, then one store call.
template <class F>
asio::awaitable<Result<Json>> catalogue_switch(std::shared_ptr<AppState> state, F call) {
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, call));
}

// The snapshot is read and the row deleted under one hold of the
// connection; the audit append takes the connection itself, so it follows
// the release. A failed delete writes no entry; an unknown id still does,
// without a before value.
template <class Read, class Remove>
asio::awaitable<Result<Json>> audited_delete(std::shared_ptr<AppState> state, std::string kind, std::uint32_t id,
                                             Read read, Remove remove) {
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::optional<std::string> before;
  Result<bool> deleted{in_error, ""};
  {
    auto conn = state->db->get_conn();
    if (auto const stored = read(*conn, id)) before = snapshot(*stored);
    deleted = remove(*conn, id);
  }
  if (deleted) {
    auto audit = audit::record_audit(*state, kind + ".delete", kind, std::to_string(id), std::move(before),
                                     std::nullopt);
    co_await std::move(audit);
  }
  co_return answer(deleted);
}

// ---- campaigns ---------------------------------------------------------------

asio::awaitable<Result<Json>> get_campaigns(Ctx&, std::shared_ptr<AppState> state, std::optional<bool> active) {
  return catalogue_read(std::move(state),
                        [active](veradazud_db::Connection& c) { return cq::get_campaigns(c, active); });
}

asio::awaitable<Result<Json>> get_campaign(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_read(std::move(state), [id](veradazud_db::Connection& c) { return cq::get_campaign(c, id); });
}

asio::awaitable<Result<Json>> create_new_campaign(Ctx&, std::shared_ptr<AppState> state, gen::Campaign c) {
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  c.cashier_id = access->cashier.id;
  normalise_campaign_text(c);
  auto conn = state->db->get_conn();
  co_return answer(cq::create_campaign(*conn, c));
}

asio::awaitable<Result<Json>> edit_campaign(Ctx&, std::shared_ptr<AppState> state, gen::Campaign c) {
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  normalise_campaign_text(c);
  auto conn = state->db->get_conn();
  co_return answer(cq::edit_campaign(*conn, c));
}

asio::awaitable<Result<Json>> pause_campaign(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_switch(std::move(state), [id](veradazud_db::Connection& c) { return cq::pause_campaign(c, id); });
}

asio::awaitable<Result<Json>> resume_campaign(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_switch(std::move(state), [id](veradazud_db::Connection& c) { return cq::resume_campaign(c, id); });
}

asio::awaitable<Result<Json>> delete_campaign(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return audited_delete(
      std::move(state), "campaign", id,
      [](veradazud_db::Connection& c, std::uint32_t i) { return cq::get_campaign(c, i); },
      [](veradazud_db::Connection& c, std::uint32_t i) { return cq::delete_campaign(c, i); });
}

asio::awaitable<Result<Json>> bulk_import_campaigns(Ctx&, std::shared_ptr<AppState> state,
                                                    std::vector<gen::Campaign> campaigns) {
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto conn = state->db->get_conn();
  co_return answer(cq::bulk_create_campaigns(*conn, campaigns, access->cashier.id));
}

// ---- packages ------------------------------------------------------------------

asio::awaitable<Result<Json>> get_packages(Ctx&, std::shared_ptr<AppState> state, bool active) {
  return catalogue_read(std::move(state),
                        [active](veradazud_db::Connection& c) { return cq::get_packages(c, active); });
}

asio::awaitable<Result<Json>> get_package(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_read(std::move(state), [id](veradazud_db::Connection& c) { return cq::get_package(c, id); });
}

// Package prices are written under the read side of the money-scale lock,
// taken before the access check, so that no change of the money scale
// rescales stored amounts while one is being written.
asio::awaitable<Result<Json>> create_new_package(Ctx&, std::shared_ptr<AppState> state, gen::Package p) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  p.cashier_id = access->cashier.id;
  auto conn = state->db->get_conn();
  co_return answer(cq::create_package(*conn, p));
}

asio::awaitable<Result<Json>> edit_package(Ctx&, std::shared_ptr<AppState> state, gen::Package p) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto conn = state->db->get_conn();
  co_return answer(cq::edit_package(*conn, p));
}

asio::awaitable<Result<Json>> pause_package(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_switch(std::move(state), [id](veradazud_db::Connection& c) { return cq::pause_package(c, id); });
}

asio::awaitable<Result<Json>> resume_package(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return catalogue_switch(std::move(state), [id](veradazud_db::Connection& c) { return cq::resume_package(c, id); });
}

asio::awaitable<Result<Json>> delete_package(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  return audited_delete(
      std::move(state), "package", id,
      [](veradazud_db::Connection& c, std::uint32_t i) { return cq::get_package(c, i); },
      [](veradazud_db::Connection& c, std::uint32_t i) { return cq::delete_package(c, i); });
}

asio::awaitable<Result<Json>> bulk_import_packages(Ctx&, std::shared_ptr<AppState> state,
                                                   std::vector<gen::Package> packages) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Package, PACKAGE_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto conn = state->db->get_conn();
  co_return answer(cq::bulk_create_packages(*conn, packages, access->cashier.id));
}

}  // namespace

std::span<CommandRow const> campaign_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_campaigns>("get_campaigns", STATE, opt<bool>("active")),
      async_row<get_campaign>("get_campaign", STATE, arg<std::uint32_t>("id")),
      async_row<create_new_campaign>("create_new_campaign", STATE, arg<gen::Campaign>("c")),
      async_row<edit_campaign>("edit_campaign", STATE, arg<gen::Campaign>("c")),
      async_row<pause_campaign>("pause_campaign", STATE, arg<std::uint32_t>("id")),
      async_row<resume_campaign>("resume_campaign", STATE, arg<std::uint32_t>("id")),
      async_row<delete_campaign>("delete_campaign", STATE, arg<std::uint32_t>("id")),
      async_row<bulk_import_campaigns>("bulk_import_campaigns", STATE,
                                       arg<std::vector<gen::Campaign>>("campaignsList")),
      async_row<get_packages>("get_packages", STATE, arg<bool>("active")),
      async_row<get_package>("get_package", STATE, arg<std::uint32_t>("id")),
      async_row<create_new_package>("create_new_package", STATE, arg<gen::Package>("p")),
      async_row<edit_package>("edit_package", STATE, arg<gen::Package>("p")),
      async_row<pause_package>("pause_package", STATE, arg<std::uint32_t>("id")),
      async_row<resume_package>("resume_package", STATE, arg<std::uint32_t>("id")),
      async_row<delete_package>("delete_package", STATE, arg<std::uint32_t>("id")),
      async_row<bulk_import_packages>("bulk_import_packages", STATE, arg<std::vector<gen::Package>>("packages")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
