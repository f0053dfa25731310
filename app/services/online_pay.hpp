#pragma once
// The QR card payment method ("online_qr") switched on without the cashier
// once the vendor cloud lists a card payment provider whose onboarding is
// complete: the settings file first, then the live settings and the window
// ("settings_updated", then "online-pay://method-activated"). Once the
// settings record the activation, no further request is made.
//
// Include from .cpp files only (Asio).

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "settings/context.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::online_pay {

inline constexpr char EVENT_PAYTR_APPLICATION[] = "cloud://paytr-application";
inline constexpr char EVENT_PROVIDERS_CHANGED[] = "online-pay://providers-changed";
inline constexpr char EVENT_METHOD_ACTIVATED[] = "online-pay://method-activated";
inline constexpr char PROVIDERS_PATH[] = "/pos/providers";
// A payload that only acknowledges a received application starts no check.
inline constexpr std::string_view APPLICATION_RECEIVED = "paytr_application_received";

// True when the method was switched on now; false when nothing changed
// (already recorded, no method, not approved, or already active); or the
// failure's text.
boost::asio::awaitable<veradazud_types::Result<bool>> auto_activate_if_approved(settings::ServiceContext const& ctx);

// One check, never two at once; a switch-on is told to the window.
boost::asio::awaitable<void> auto_activate_and_notify(settings::ServiceContext ctx);

// Registers the check on the two events of the cloud that announce a change
// of the cafe's payment providers.
void register_approval_listener(App& app, settings::ServiceContext ctx, boost::asio::any_io_executor ex);

}  // namespace VeradAzud::online_pay
