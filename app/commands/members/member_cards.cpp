// UI commands of member cards: the card list and its counts, a member's
// cards, who holds a card, and the card's life from stock to a member and
// back, lost or disabled, labelled or deleted. The card table is shared with
// staff cards: these commands never take a staff card over, leave a card
// held by a cashier to administrators, and show the number of a card that
// was ever a staff card only to administrators (it still opens a cashier
// login as long as the physical card exists).

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "commands/members/member_text.hpp"
#include "commands/staff/staff_cards.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cards = veradazud_db::member_cards::queries;
namespace gen = veradazud_types::types::general;
namespace mc = veradazud_types::types::member_cards;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr std::uint64_t MEMBER_CARD_HOLDER = 0x1000;

constexpr char CARD_UID_INVALID[] = "cardUidInvalid";


bool is_admin_caller(CashierAccessContext const& ctx) { return gen::is_admin(ctx.cashier.role); }

Result<std::string> normalized_card_uid(std::string_view typed) {
  auto uid = cards::normalize_card_uid(typed);
  if (!cards::is_plausible_card_uid(uid)) return {in_error, CARD_UID_INVALID};
  return Result<std::string>(boost::system::in_place_value, std::move(uid));
}

// True when the settings let an unknown number be assigned (it enters stock
// on the way).
bool member_card_allows_unknown() {
  namespace st = veradazud_types::types::settings;
  return st::global_settings()->snapshot().member_cards.mode == st::MemberCardMode::AnyCard;
}

// A status argument: one of the four names exactly.
bool is_card_status(std::string_view s) {
  return s == "in_stock" || s == "assigned" || s == "lost" || s == "disabled";
}

std::optional<std::string> trimmed_label(std::optional<std::string> const& label) {
  if (!label) return std::nullopt;
  auto const t = text::trim(*label);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The card as the window gets it; the number of a card that was ever a
// staff card is masked unless the caller is an administrator.
Json card_json(cards::MemberCard const& c, bool mask_staff_number) {
  mc::MemberCard out;
  out.id = c.id;
  out.uid = mask_staff_number && c.ever_staff ? cards::mask_card_uid_tail(c.uid) : c.uid;
  out.label = c.label;
  out.status = mc::from_str_or_default(c.status);
  out.member_id = c.member_id;
  out.member_name = c.member_name;
  out.member_username = c.member_username;
  out.staff_id = c.staff_id;
  out.ever_staff = c.ever_staff;
  out.staff_name = c.staff_name;
  out.staff_username = c.staff_username;
  out.created_at = c.created_at;
  out.assigned_at = c.assigned_at;
  out.released_at = c.released_at;
  out.last_used_at = c.last_used_at;
  out.use_count = c.use_count;
  return to_json(out);
}

Json cards_json(std::vector<cards::MemberCard> const& list, bool mask_staff_numbers) {
  Json out = Json::array();
  for (auto const& c : list) out.push_back(card_json(c, mask_staff_numbers));
  return out;
}

std::string log_uid(std::string_view uid) { return "uid=" + cards::mask_card_uid_tail(uid); }

// ---- reads ---------------------------------------------------------------------------

asio::awaitable<Result<Json>> member_cards_list(Ctx&, std::shared_ptr<AppState> state,
                                                std::optional<std::string> status, std::optional<std::string> search) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  if (status && !is_card_status(*status)) co_return fail(cards::CARD_STATUS_INVALID);
  bool const admin = is_admin_caller(*ctx);
  auto list = [&] {
    auto conn = state->db->get_conn();
    return cards::list(*conn, status, search, admin);
  }();
  if (!list) co_return fail(list.error());
  co_return ok(cards_json(*list, !admin));
}

asio::awaitable<Result<Json>> member_cards_stats(Ctx&, std::shared_ptr<AppState> state) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto counts = [&] {
    auto conn = state->db->get_conn();
    return cards::stats(*conn);
  }();
  if (!counts) co_return fail(counts.error());
  mc::MemberCardStats const out{counts->total, counts->in_stock, counts->assigned, counts->lost, counts->disabled};
  co_return ok(to_json(out));
}

asio::awaitable<Result<Json>> member_cards_for_member(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto list = [&] {
    auto conn = state->db->get_conn();
    return cards::cards_for_member(*conn, member_id);
  }();
  if (!list) co_return fail(list.error());
  co_return ok(cards_json(*list, !is_admin_caller(*ctx)));
}

// Who holds the card. A member holder's e-mail address and mobile number
// are masked as in the member list for a cashier who may not see them: the
// card look-up must not be a way round those rights.
asio::awaitable<Result<Json>> member_card_lookup_member(Ctx&, std::shared_ptr<AppState> state, std::string uid_text) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto uid = normalized_card_uid(uid_text);
  if (!uid) co_return fail(uid.error());
  auto holder = [&] {
    auto conn = state->db->get_conn();
    return lookup_card_holder(*conn, *uid);
  }();
  if (!holder) co_return fail(holder.error());
  if (auto* m = std::get_if<mc::CardHolderLookup::MemberHolder>(&holder->holder)) {
    m->member.plain_password.clear();
    if (!access_context_has_permission(*ctx, PermissionArea::Member, MEMBER_SEE_EMAIL)) {
      m->member.email = member_text::mask_member_email(m->member.email);
    }
    if (!access_context_has_permission(*ctx, PermissionArea::Member, MEMBER_SEE_MOBILE)) {
      m->member.mobile = member_text::mask_member_phone(m->member.mobile);
    }
  }
  co_return ok(to_json(*holder));
}

// ---- changes -------------------------------------------------------------------------

asio::awaitable<Result<Json>> member_card_add_to_stock(Ctx&, std::shared_ptr<AppState> state, std::string uid_text,
                                                       std::optional<std::string> label) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_ADD);
  if (!ctx) co_return fail(ctx.error());
  auto uid = normalized_card_uid(uid_text);
  if (!uid) co_return fail(uid.error());
  if (label && !member_text::is_clean_text(*label)) co_return fail("invalidText");
  auto card = [&] {
    auto conn = state->db->get_conn();
    return cards::add_to_stock(*conn, *uid, trimmed_label(label), ctx->cashier.id);
  }();
  if (!card) co_return fail(card.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "memberCardAddedToStock",
                                   log_uid(*uid));
  co_await std::move(line);
  co_return ok(card_json(*card, false));
}

asio::awaitable<Result<Json>> member_card_assign(Ctx&, std::shared_ptr<AppState> state, std::string uid_text,
                                                 std::string member_id) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CARD_HOLDER);
  if (!ctx) co_return fail(ctx.error());
  auto uid = normalized_card_uid(uid_text);
  if (!uid) co_return fail(uid.error());
  bool const allow_unknown = member_card_allows_unknown();
  auto card = [&] {
    auto conn = state->db->get_conn();
    return cards::assign_to_member(*conn, *uid, member_id, allow_unknown, ctx->cashier.id);
  }();
  if (!card) co_return fail(card.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, member_id, std::nullopt, "memberCardAssigned",
                                   log_uid(*uid));
  co_await std::move(line);
  co_return ok(card_json(*card, false));
}

// The card by id, refused when a cashier holds it and the caller is no
// administrator.
Result<cards::MemberCard> card_for_change(AppState const& state, std::int64_t id, bool admin) {
  auto conn = state.db->get_conn();
  auto card = cards::get_by_id(*conn, id);
  if (!card) return {in_error, card.error()};
  if (!*card) return {in_error, cards::CARD_NOT_FOUND};
  if ((*card)->staff_id && !admin) return {in_error, admin_required_error()};
  return std::move(**card);
}

asio::awaitable<Result<Json>> member_card_release(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CARD_HOLDER);
  if (!ctx) co_return fail(ctx.error());
  bool const admin = is_admin_caller(*ctx);
  if (auto found = card_for_change(*state, id, admin); !found) co_return fail(found.error());
  auto card = [&] {
    auto conn = state->db->get_conn();
    return cards::release(*conn, id);
  }();
  if (!card) co_return fail(card.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "memberCardReleased",
                                   log_uid(card->uid));
  co_await std::move(line);
  co_return ok(card_json(*card, !admin));
}

asio::awaitable<Result<Json>> member_card_set_status(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                     std::string status) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CARD_HOLDER);
  if (!ctx) co_return fail(ctx.error());
  if (!is_card_status(status)) co_return fail(cards::CARD_STATUS_INVALID);
  bool const admin = is_admin_caller(*ctx);
  if (auto found = card_for_change(*state, id, admin); !found) co_return fail(found.error());
  auto card = [&] {
    auto conn = state->db->get_conn();
    return cards::set_status(*conn, id, status);
  }();
  if (!card) co_return fail(card.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "memberCardStatusChanged",
                                   log_uid(card->uid) + ";status=" + status);
  co_await std::move(line);
  co_return ok(card_json(*card, !admin));
}

asio::awaitable<Result<Json>> member_card_update_label(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                       std::optional<std::string> label) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_ADD);
  if (!ctx) co_return fail(ctx.error());
  if (label && !member_text::is_clean_text(*label)) co_return fail("invalidText");
  auto uid = [&]() -> Result<std::string> {
    auto conn = state->db->get_conn();
    if (auto r = cards::update_label(*conn, id, trimmed_label(label)); !r) return {in_error, r.error()};
    auto card = cards::get_by_id(*conn, id);
    if (!card) return {in_error, card.error()};
    return Result<std::string>(boost::system::in_place_value, *card ? (*card)->uid : std::string());
  }();
  if (!uid) co_return fail(uid.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "memberCardLabelUpdated",
                                   log_uid(*uid));
  co_await std::move(line);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> member_card_delete(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_DELETE);
  if (!ctx) co_return fail(ctx.error());
  auto uid = [&]() -> Result<std::string> {
    auto conn = state->db->get_conn();
    auto card = cards::get_by_id(*conn, id);
    if (!card) return {in_error, card.error()};
    if (!*card) return {in_error, cards::CARD_NOT_FOUND};
    if (auto r = cards::delete_card(*conn, id); !r) return {in_error, r.error()};
    return Result<std::string>(boost::system::in_place_value, (*card)->uid);
  }();
  if (!uid) co_return fail(uid.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "memberCardDeleted",
                                   log_uid(*uid));
  co_await std::move(line);
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> member_card_commands() {
  static CommandRow const ROWS[] = {
      async_row<member_cards_list>("member_cards_list", STATE, opt<std::string>("status"), opt<std::string>("search")),
      async_row<member_cards_stats>("member_cards_stats", STATE),
      async_row<member_cards_for_member>("member_cards_for_member", STATE, arg<std::string>("memberId")),
      async_row<member_card_lookup_member>("member_card_lookup_member", STATE, arg<std::string>("uid")),
      async_row<member_card_add_to_stock>("member_card_add_to_stock", STATE, arg<std::string>("uid"),
                                          opt<std::string>("label")),
      async_row<member_card_assign>("member_card_assign", STATE, arg<std::string>("uid"),
                                    arg<std::string>("memberId")),
      async_row<member_card_release>("member_card_release", STATE, arg<std::int64_t>("id")),
      async_row<member_card_set_status>("member_card_set_status", STATE, arg<std::int64_t>("id"),
                                        arg<std::string>("status")),
      async_row<member_card_update_label>("member_card_update_label", STATE, arg<std::int64_t>("id"),
                                          opt<std::string>("label")),
      async_row<member_card_delete>("member_card_delete", STATE, arg<std::int64_t>("id")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
