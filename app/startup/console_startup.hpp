#pragma once
// The console start-up task: the one-shot task that brings the server's
// business state up to date right after start-up. It loads and repairs
// "settings.json" into the live settings (and stops at once when that fails:
// nothing that computes money may run on settings whose scale is unknown),
// then settles the money writes that earlier runs left unfinished (and opens
// the gate of money writes, see veradazud_server/money/recovery_gate.hpp),
// then provisions the QR card payment method. The other steps (chat retention, card-terminal methods, sweeps, Wi-Fi portal,
// gateway log, consoles) join here as their services exist.

#include <boost/asio/awaitable.hpp>

#include "settings/context.hpp"

namespace VeradAzud {

inline constexpr char STARTUP_SETTINGS_FAILED[] = "console startup stopped because settings recovery failed";
inline constexpr char QR_PROVISIONING_FAILED[] = "QR card payment method provisioning failed";
inline constexpr char ONLINE_QR_ID[] = "online_qr";
// Logged when the task has ended, however it ended.
inline constexpr char CONSOLE_STARTUP_FINISHED[] = "console start-up task finished";

// Runs the steps in order; returns whether the settings loaded (false: the
// task stopped after logging the load's error).
boost::asio::awaitable<bool> console_startup_task(settings::ServiceContext ctx);

// The start-up pass over the money-write journal under the money-scale lock
// (shared), its log lines and the live-log lines of the writes that became
// indeterminate. Nothing without a database.
boost::asio::awaitable<void> recover_pending_monetary_writes(settings::ServiceContext const& ctx);

// Adds the QR card method ("online_qr", inactive, named in the cafe's
// language) when the settings have none, and renames a method still carrying
// the old Turkish name. Failures are logged; the live settings then stay as
// they were.
boost::asio::awaitable<void> ensure_online_qr_payment_method(settings::ServiceContext const& ctx);

}  // namespace VeradAzud
