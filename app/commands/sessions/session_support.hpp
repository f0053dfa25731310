#pragma once
// What the session commands (start, stop, time, cancels) share: the gate
// through which a session service asks the signed-in cashier (the access
// check, the payment grants with their audit lines, the QR card part), and
// the start's answer. The business itself is in the server library
// (veradazud_server/models/session_road/). Included by the session command
// files only (Asio, JSON).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/cashier_access.hpp"
#include "commands/till/online_collection.hpp"
#include "dispatch/row.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_server/models/session_road/combined_start.hpp"
#include "veradazud_server/models/session_road/gate.hpp"

namespace VeradAzud::commands {

// The session services' gate, filled from the window's cashier checks and
// payment authorisations; the QR card part goes through online_pay. Lives as
// long as the service it is handed to; one at a time.
class CashierSessionGate final : public veradazud_server::models::session_road::SessionGate {
 public:
  using AccessCheck = std::function<boost::asio::awaitable<Result<CashierAccessContext>>(AppState const&)>;

  CashierSessionGate(std::shared_ptr<AppState> state, AccessCheck check);

  boost::asio::awaitable<Result<veradazud_server::models::session_road::CashierGrant>> check_access() override;
  boost::asio::awaitable<Result<std::optional<std::int64_t>>> authorize_method_discount(
      std::optional<std::int64_t> override_bps, std::string mac, std::optional<std::string> payment_method,
      bool applies) override;
  boost::asio::awaitable<Result<void>> authorize_short_collection(std::optional<std::int64_t> collected,
                                                                  std::string mac) override;
  Result<void> collect_online(std::vector<veradazud_types::types::general::Transaction*> const& rows) override;
  void after_commit(Result<void> const& commit) override;

  // What the payment grants' audit entries name as the thing changed
  // ("client" for a station, "console" for a console).
  void set_target(std::string target) { target_ = std::move(target); }

 private:
  std::shared_ptr<AppState> state_;
  AccessCheck check_;
  std::string target_ = "client";
  std::optional<online_pay::Collected> collected_;
};

// The gate of the commands that control sessions (start, stop, bulk stop).
CashierSessionGate session_control_gate(std::shared_ptr<AppState> state);
// The gate of a command that needs the cashier's write access to that bit.
CashierSessionGate cashier_write_gate(std::shared_ptr<AppState> state, PermissionArea area, std::uint64_t bit);

// The reason of a start-time correction as the log may show it: at most 200
// characters, without double quotes and control characters (C0, DEL, C1).
std::string start_time_log_note(std::string_view reason);
// The characters (not bytes) of UTF-8 text.
std::size_t char_count(std::string_view s);

// One rented equipment item and its count, sent as [key, count].
struct EquipmentCount {
  std::string key;
  std::uint32_t count = 0;
};
constexpr std::string_view record_name(EquipmentCount const*) { return "EquipmentCount"; }
constexpr auto fields(EquipmentCount const*) {
  using veradazud_types::record::field;
  return std::tuple{field("key", &EquipmentCount::key), field("count", &EquipmentCount::count)};
}
using EquipmentCounts = std::vector<EquipmentCount>;

// The start's answer as the window reads it.
dispatch::Json start_reply(veradazud_server::models::session_road::StartOutcome const& outcome);

// The answer of a failed combined start: an error code, or an outcome
// carrying the warning and the order's lines.
Result<dispatch::Json> failure_into_result(AppState const& state,
                                           veradazud_server::models::session_road::CombinedProgress const& progress,
                                           veradazud_server::models::session_road::CombinedFailure const& failure);

}  // namespace VeradAzud::commands
