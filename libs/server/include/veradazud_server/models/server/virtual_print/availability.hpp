#pragma once
// Whether stations may offer the virtual printer, told to each capable
// station (client 5.3.3 or newer) only when the flag or the station's
// connection changed since the last notice that reached it; a settings save
// tells every capable station again. Include from .cpp files (Asio).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server::virtual_print {

// Enabled, a printer name that is not blank, and on Linux a host whose
// shell applies the print-file probe's budget.
bool configured_available(bool enabled, std::string_view printer_name, std::string_view os);
// The live settings' answer, the probe check run on a blocking thread.
boost::asio::awaitable<bool> available();

// The memo of the last notice that reached each station: its connection's
// address text and the flag.
void note_delivery(std::string const& mac, std::string const& address, bool flag, bool sent);
std::optional<std::pair<std::string, bool>> delivered(std::string const& mac);

// To one station (a status report) or, without a MAC, to every connected
// station (a settings save, sent whether or not the flag changed).
boost::asio::awaitable<void> push_availability(ServerHandle server, std::optional<std::string> mac);

}  // namespace veradazud_server::models::server::virtual_print
