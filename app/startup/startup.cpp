#include "startup/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "build_info.hpp"
#include "startup/console.hpp"
#include "startup/exit.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "startup/logging.hpp"
#include "startup/panic_hook.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

namespace vzlog = veradazud_types::log;
namespace app_paths = veradazud_server::models::app_paths;

bool has_graphical_session() {
  for (char const* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    char const* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::optional<int> start_up(std::unique_ptr<SingleInstance>& guard) {
  auto const log_dir = app_paths::bootstrap_log_dir();
  if (auto r = logging::init_logging(log_dir); !r) {
    print_err("[boot] log init failed, using stdout only: " + r.error());
  }

  // A second launch hands over before it touches the breadcrumbs, which
  // belong to the running instance.
  std::string why;
  auto const dir = SingleInstance::default_dir();
  switch (SingleInstance::acquire(dir, guard, why)) {
    case SingleInstance::Role::Secondary: {
      bool const ok = SingleInstance::ask_primary_to_present(dir);
      vzlog::info("veradazud_server::single_instance",
                  ok ? "another instance is running; its main window was brought forward"
                     : "another instance is running but did not answer");
      return 0;
    }
    case SingleInstance::Role::Unavailable:
      vzlog::warn("veradazud_server::single_instance", "single-instance guard unavailable", {{"error", why}});
      break;
    case SingleInstance::Role::Primary:
      break;
  }

  ipc_breadcrumb::init(log_dir);
  vzlog::info("app_start", "started",
              {{"version", build_info::VERSION},
               {"commit", build_info::COMMIT},
               {"build", build_info::BUILD},
               {"os", build_info::OS},
               {"arch", build_info::ARCH}});
  app_paths::log_resolution();
  panic_hook::install();
  // From here an interrupt or a SIGTERM ends the process in order, also
  // before the window exists.
  watch_interrupts();

  if (!has_graphical_session()) {
    vzlog::error("veradazud_server", NO_DISPLAY_LOG);
    print_err(NO_DISPLAY_STDERR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing ran that could be left half done: the next start must not
    // report an unclean run.
    ipc_breadcrumb::mark_clean();
    return 1;
  }
  return std::nullopt;
}

}  // namespace VeradAzud
