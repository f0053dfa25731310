/*
 * Turns an escaped exception or a bare std::terminate into a message and a place, logs them with a
 * backtrace, and decides how the process goes on. install chains on_terminate in front of the
 * earlier handler; report may itself end the process through end_process.
 */
#include "startup/panic_hook.hpp"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "startup/console.hpp"
#include "veradazud_types/log_install.hpp"
#include "startup/exit.hpp"
#include "startup/housekeeping.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/panic.hpp"

namespace VeradAzud::panic_hook {

namespace {

namespace vzlog = veradazud_types::log;

std::terminate_handler g_previous = nullptr;

// backtrace_symbols returns one malloc block holding the array and its strings, so only the array
// is freed. If it returns null, the text is empty.
std::string capture_backtrace() {
  void* frames[64];
  int const n = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> syms(::backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = 0; i < n && syms; ++i) {
    out += syms.get()[i];
    out += '\n';
  }
  return out;
}

[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) report(e);
  else report("std::terminate called", "unknown");
  // The earlier handler normally does not return; abort covers the case where none was set.
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

// Rethrowing is the way to learn the type held by an exception_ptr.
std::string payload_text(std::exception_ptr e) {
  if (!e) return "non-string panic payload";
  try {
    std::rethrow_exception(e);
  } catch (std::exception const& ex) {
    return ex.what();
  } catch (std::string const& s) {
    return s;
  } catch (char const* s) {
    return s ? s : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

std::string location_text(std::exception_ptr e) {
  if (!e) return "unknown";
  try {
    std::rethrow_exception(e);
  } catch (veradazud_types::Panic const& p) {
    auto const& l = p.location();
    return std::string(l.file_name()) + ":" + std::to_string(l.line()) + ":" + std::to_string(l.column());
  } catch (...) {
    return "unknown";
  }
}

void report(std::exception_ptr e) { report(payload_text(e), location_text(e)); }

void report(std::string const& payload, std::string const& location) {
  vzlog::error("veradazud_server", "PANIC",
               {{"location", location}, {"payload", payload}, {"backtrace", capture_backtrace()}});
  // Both conditions are needed: outside exit cleanup, a "Destroyed" message is reported like any
  // other.
  if (EXIT_CLEANUP_STATE.load() != 0 && payload.find("Destroyed") != std::string::npos) {
    vzlog::warn("veradazud_server", "event loop panic during shutdown (Destroyed state), exiting cleanly");
    delete_pid_file();
    end_process(0);
  }
  print_err("thread panicked at " + location + ":\n" + payload);
}

void end_process(int code) {
  // _Exit flushes nothing, so the log queue is drained first and the stdio buffers after it.
  veradazud_types::log::shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}

void install() {
  static bool done = false;
  // A second pass would store on_terminate as its own predecessor and make it call itself
  // endlessly.
  if (done) return;
  done = true;
  g_previous = std::set_terminate(on_terminate);
}

}  // namespace VeradAzud::panic_hook
