#pragma once
// The process-wide fatal-error hook. Every exception that escapes a task, a
// blocking job or a shell callback, and every std::terminate, passes through
// report(): it logs "PANIC" with the place, the message and a backtrace; an
// error during shutdown whose message contains "Destroyed" ends the process
// with status 0 instead; otherwise the usual report goes to standard error.

#include <exception>
#include <string>

namespace VeradAzud::panic_hook {

// Installs the hook around the std::terminate handler installed before it.
void install();

void report(std::exception_ptr e);
void report(std::string const& payload, std::string const& location);

// The exception's message, or "non-string panic payload".
std::string payload_text(std::exception_ptr e);
// "file:line:column" of a panic, else "unknown".
std::string location_text(std::exception_ptr e);

// Writes out the queued log lines and standard streams, then ends the
// process with `code` without running static destructors under the
// runtimes' still running workers.
[[noreturn]] void end_process(int code);

}  // namespace VeradAzud::panic_hook
