#pragma once
// The welcome package rule: a package marked for new members is sold only to
// a locally registered member, within its window of days after that member
// signed up, and only while the member has made no paid purchase. The right
// is derived from the stored rows, never stored itself; this module writes
// nothing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/membership_options.hpp"

namespace veradazud_db::members::welcome_offer {

using veradazud_types::Result;

inline constexpr std::string_view NEW_MEMBER_OFFER_WINDOW_CLOSED = "newMemberOfferWindowClosed";
inline constexpr std::string_view NEW_MEMBER_OFFER_NOT_LOCAL_MEMBER = "newMemberOfferNotLocalMember";
inline constexpr std::string_view NEW_MEMBER_OFFER_HAS_PURCHASE = "newMemberOfferHasPurchase";

// What the rule needs to know of a member.
struct MemberFacts {
  std::int64_t created_at = 0;
  // Signed up here rather than imported from another source.
  bool is_local = false;
  // A paid purchase, an earlier welcome sale that still counts, or a paid
  // subscription payment.
  bool has_purchase = false;
};

// "memberNotFound" when no member has the id.
[[nodiscard]] Result<MemberFacts> member_facts(Connection& c, std::string_view member_id);

// Nothing when the welcome package may be sold to the member now, else the
// first refusal in the order the offer status shows them.
[[nodiscard]] Result<void> ensure_new_member_offer_allowed(Connection& c, std::string_view member_id,
                                                           std::optional<std::int64_t> window_days);

// One status per live welcome package (active, not deleted, not expired, in
// a live campaign), by ascending package id: whether the member may still
// buy it, the first refusal the sale would give, and the end of the member's
// window (the member's sign-up time for a package without a window). Empty
// without such packages; "memberNotFound".
[[nodiscard]] Result<std::vector<veradazud_types::types::general::NewMemberOfferStatus>> get_new_member_offer_status(
    Connection& c, std::string_view member_id);

}  // namespace veradazud_db::members::welcome_offer
