#include "members/member_rows.hpp"
#include "veradazud_db/members/loyalty.hpp"

namespace veradazud_db::members::loyalty {

namespace mq = veradazud_db::members::queries;
using veradazud_db::detail::err;

Result<void> set_member_manual_tier(Connection& c, std::string_view member_id,
                                    std::optional<std::string_view> tier_code) {
  if (tier_code) {
    auto found = c.query_int64("SELECT 1 FROM member_loyalty_tiers WHERE code = ?1 COLLATE BINARY LIMIT 1", *tier_code);
    if (!found) return {in_error, err(found.error())};
    if (!*found) return {in_error, std::string(TIER_NOT_FOUND)};
  }
  if (auto r = c.exec("UPDATE members SET manual_tier_code = ?1 WHERE id = ?2", tier_code, member_id); !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return {in_error, std::string(mq::MEMBER_NOT_FOUND)};
  return {};
}

Result<void> set_member_discount_bps(Connection& c, std::string_view member_id, std::int64_t bps) {
  if (auto r = c.exec("UPDATE members SET member_discount_bps = ?1 WHERE id = ?2", mq::clamp_discount_bps(bps),
                      member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return {in_error, std::string(mq::MEMBER_NOT_FOUND)};
  return {};
}

}  // namespace veradazud_db::members::loyalty
