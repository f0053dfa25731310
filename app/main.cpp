// veradazud-server: the cafe's manager program, one desktop window whose
// interface is a web application in an embedded web view.


#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "startup/console.hpp"
#include "startup/panic_hook.hpp"
#include "runtime.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"
#include "veradazud_types/panic.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace VeradAzud {

using panic_hook::end_process;

[[noreturn]] void main(int argc, char** argv) {
  // A print-file probe child becomes the probe here, before anything of the
  // application (logging, settings, database, window) is set up.
  veradazud_virtual_print::probe::run_if_requested(argc, argv);

  // The two runtimes live for the whole process and are never dropped.
  auto* shell_runtime = new Runtime("shell");
  auto* startup_runtime = new Runtime("startup");
  set_runtimes(shell_runtime, startup_runtime);

  std::unique_ptr<SingleInstance> guard;
  if (auto const code = start_up(guard)) end_process(*code);

  // The application context is built on a thread of its own with an 8 MiB stack.
  std::optional<shell::ShellContext> context;
  std::exception_ptr failure;
  bool const started = run_on_big_stack_thread([&] {
    try {
      context = shell::build_context();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (!started) veradazud_types::panic("unable to create thread with 8MiB stack");
  if (failure || !context) {
    panic_hook::report(failure);
    print_err("building the application context failed fatally");
    end_process(101);
  }
  end_process(shell::run_shell(std::move(*context), std::move(guard), argc, argv));
}

}  // namespace VeradAzud

int main(int argc, char** argv) { VeradAzud::main(argc, argv); }
