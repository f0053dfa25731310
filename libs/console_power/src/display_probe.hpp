#pragma once
// The probe of one TV link that the sweep and the connection test share.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_server::models::console_power {

struct DisplayProbe {
  bool reachable = false;      // the TV answered
  bool off_confirmed = false;  // it is known to rest
  std::optional<veradazud_types::types::general::ConsolePowerState> state;
};

// An LG or Android TV by its ports, a Samsung TV by its information page;
// the link must have an address.
boost::asio::awaitable<DisplayProbe> probe_display(veradazud_types::types::general::ConsolePowerLink const& link);

}  // namespace veradazud_server::models::console_power
