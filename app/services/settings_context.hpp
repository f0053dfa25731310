#pragma once
// The settings service as the running program uses it: the shared database,
// the resolved settings file and consoles folder, the process-wide live
// settings, the start-up runtime's blocking pool, the administrator check and
// the window's UI handle.

#include "settings/context.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud {

settings::ServiceContext settings_context(veradazud_server::state::AppState const& state);

}  // namespace VeradAzud
