#pragma once
// The probe of one TV link that the sweep and the connection test share.

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_server::models::console_power {

struct DisplayProbe {
  bool reachable = false;      // the TV answered
  bool off_confirmed = false;  // it is known to rest
  std::optional<veradazud_types::types::general::ConsolePowerState> state;
};

// An LG or Android TV by its ports, a Samsung TV by its information page;
// the link must have an address. Each is bounded at 1.5 s: a Samsung TV that
// has not answered by then counts as no answer (its request, which cannot be
// cancelled, finishes on its own on the TV request pool).
boost::asio::awaitable<DisplayProbe> probe_display(veradazud_types::types::general::ConsolePowerLink const& link);

// Where the blocking Samsung information requests run: never a runtime
// thread nor a sweep's strand, which would hold every other TV of the pass.
// Process-wide and never destroyed, so a late request can always finish.
boost::asio::any_io_executor tv_request_pool();

}  // namespace veradazud_server::models::console_power
