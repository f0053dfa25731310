#pragma once
// The cloud live link among the background tasks: slot 5 starts the link
// task (libs/cloud_link) with the link state made at set-up, the station
// server, the cloud-link switch and the liveness record; slot 16 fetches the
// update catalogue (and, when it resolved a target, runs one pass of the
// update orchestration).
//
// Include from .cpp files only (Asio).

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "scheduler/background.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::cloud_link_wiring {

// Slot 5: starts the link task on `ex` and ends at once.
background::Pass link_pass(std::shared_ptr<veradazud_server::state::AppState> state, boost::asio::any_io_executor ex,
                           boost::asio::any_io_executor blocking);
// Slot 16: one catalogue check.
background::Pass catalogue_pass(std::shared_ptr<veradazud_server::state::AppState> state);

}  // namespace VeradAzud::cloud_link_wiring
