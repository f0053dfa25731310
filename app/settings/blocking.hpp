#pragma once
// The settings service runs its blocking work through the server's
// blocking-pool runner (include from .cpp files only: Asio).

#include "veradazud_server/sync/run_blocking.hpp"

namespace VeradAzud::settings::detail {

using veradazud_server::sync::run_blocking;

}  // namespace VeradAzud::settings::detail
