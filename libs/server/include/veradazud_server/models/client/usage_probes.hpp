#pragma once
// The two billing probes of a station's usage tick: the member usage sync
// (the membership ledger draws the member's time and wallet down for the
// seconds used, runs a debt where allowed, and says whether the member must
// stop) and the amount-ticket check (a ticket worth an amount stops the
// session once what it has left is spent). They run on one locked
// connection with a settings copy the tick took; the ledger operations are
// handed in, the ticket is read from the ticket store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::client {

namespace cs = veradazud_types::types::client_server;
namespace spr = veradazud_server::models::session_pricing;
using veradazud_types::Result;

// What the tick copied of the station for the probes.
struct UsageSnapshot {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::string mac;
  std::uint32_t used_seconds = 0;
  cs::ClientStatus status = cs::ClientStatus::Offline;
  cs::PaymentType payment_type = cs::PaymentType::PrePaid;
  cs::UserType user_type = cs::UserType::None;
  std::optional<std::string> ticket_id;
  std::int64_t computed_amount = 0;
};

// What the probes tell the tick.
struct UsageProbeOutcome {
  std::optional<std::int64_t> charged;
  std::optional<std::uint32_t> remaining_from_ledger;
  std::optional<std::int64_t> debt;
  bool should_member_stop = false;

  bool operator==(UsageProbeOutcome const&) const = default;
};

// The ledger's usage sync request and answer.
struct SessionUsageSyncRequest {
  std::string session_id;
  std::uint32_t used_seconds = 0;
  std::int64_t hourly_price_minor = 0;
  double vat_percent = 0.0;
  bool discount_wins = false;
  bool debt_allowed = false;
  std::string note;  // "pc=" and the MAC
  std::pair<std::int64_t, std::int64_t> member_minimum;  // (amount, window seconds)
  // The session's member and that member's billing discount as this tick
  // read it (none when the read failed), so the ledger need not read it again.
  std::string member_id;
  std::optional<std::int64_t> member_discount_bps;
};
struct SessionUsageSyncResult {
  std::int64_t debt_charged_minor = 0;
  bool must_stop = false;
  std::uint32_t remaining_seconds = 0;  // for the used seconds of the request
};

struct UsageStores {
  server::MemberBillingReads member_billing;
  std::function<Result<bool>(veradazud_db::Connection&, std::string_view member_id)> member_allows_debt;
  std::function<Result<void>(veradazud_db::Connection&, std::string_view member_id, std::string_view session_id,
                             std::string_view mac)>
      link_member_session;  // client-PC scope, no start time
  std::function<Result<std::optional<SessionUsageSyncResult>>(veradazud_db::Connection&,
                                                              SessionUsageSyncRequest const&)>
      sync_member_session_usage;
  std::function<Result<std::int64_t>(veradazud_db::Connection&, std::string_view session_id)>
      session_debt_charged_minor;
};

// The member usage sync of a Member session; nothing for other states or
// without session or member. A sync failure prints "❌ member usage sync
// failed mac=... member=... err=..."; an absent store counts as a failed
// read (or, for the sync itself, as a failed sync).
UsageProbeOutcome member_usage_sync(veradazud_db::Connection& c, UsageSnapshot const& snap,
                                    spr::PricingSettingsView const& s, UsageStores const& stores, std::int64_t now);
// The amount-ticket check of a ticket session that is not a member session:
// it must stop once the running session has cost what the ticket has left
// (its price less what closed sessions and its orders charged). Other kinds,
// a ticket without a price, or one that cannot be read never stop here.
UsageProbeOutcome amount_ticket_check(veradazud_db::Connection& c, UsageSnapshot const& snap);

}  // namespace veradazud_server::models::client
