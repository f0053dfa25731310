// Printer transports: raw TCP to a network receipt printer, and the system
// print service through its command-line client.

#include "veradazud_server/models/cafeteria/printer_transport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

// Delivers finished print jobs, either over a TCP connection or by running lp on a temporary file.
// dispatch_print lays sections out and picks the route from the printer's kind and format;
// send_raw_bytes puts ready-made bytes on the same two routes. The TCP route stays asynchronous
// inside the coroutine, while child processes and temporary files block, so they are packed into a
// lambda that owns its data and handed to run_blocking with the caller's executor. Before each lp
// submission the printer name is looked up in the list that lpstat gives. Failed jobs come back as
// an error Result with readable text.
extern char** environ;

namespace veradazud_server::models::cafeteria::printer {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using veradazud_types::in_error;
using veradazud_types::types::settings::NamedPrinter;
using veradazud_types::types::settings::PrinterKind;
using veradazud_types::types::settings::SystemPrintFormat;

namespace {

// What a run of the print service's client gave: whether it started, its
// exit status and what it wrote (standard output and error together).
struct ToolRun {
  bool started = false;
  int status = -1;
  std::string output;
  // Filled only when the pipe or the spawn failed, that is while started is still false; a client
  // that ran and failed is told by status and output.
  std::string error;
};

// Blocks until the client has closed its output and exited. The arguments are taken by value
// because argv points into the strings' own writable buffers.
ToolRun run_tool(std::vector<std::string> args, bool keep_errors) {
  ToolRun run;
  int fds[2];
  // Close-on-exec keeps the pipe ends out of programs that other threads spawn meanwhile; a stray
  // copy of the write end would hold back the end of file awaited below. The descriptors made by
  // dup2 lack the flag, so the client keeps its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (keep_errors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A client that tries to read input meets end of file at once instead of waiting on the server's
  // own standard input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int const rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) {
    ::close(fds[0]);
    run.error = args[0] + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  char buf[4096];
  // read gives 0 only when every write end is closed, which is why the parent closed its own copy
  // first. Draining the pipe before waitpid also keeps a talkative client from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit keeps its code; death by a signal becomes 128 plus the signal number, so signal
  // 9 gives 137 and never looks like success.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs lpstat on each call, so it blocks. The match is exact, and a failed lpstat yields an empty
// list, which makes every name unknown.
bool printer_known(std::string const& name) {
  auto const names = list_system_printers();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One job to the named printer; `raw` asks the service to pass the bytes on
// unconverted. Error: the client's own words.
Result<void> submit(fs::path const& file, std::string const& name, bool raw) {
  // No shell is involved: each element reaches lp as one argument, so a printer name with spaces
  // needs no quoting.
  std::vector<std::string> args{"lp", "-s", "-d", name};
  if (raw) args.insert(args.end(), {"-o", "raw"});
  args.insert(args.end(), {"--", file.string()});
  // Standard error is kept here because lp's complaint becomes the error text; if lp says nothing,
  // its exit status is reported instead.
  auto const run = run_tool(std::move(args), true);
  if (!run.started) return {in_error, run.error};
  if (run.status != 0) {
    auto text = trimmed(run.output);
    return {in_error, text.empty() ? "lp exited with status " + std::to_string(run.status) : text};
  }
  return {};
}

// Only builds a path and creates nothing. The fresh UUID keeps jobs that run at the same time from
// sharing a file.
fs::path temp_job_path(std::string_view ext) {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / ("veradazud_print_" + veradazud_types::new_uuid_v4() + std::string(ext));
}

Result<void> write_file(fs::path const& path, std::span<std::uint8_t const> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return {in_error, std::strerror(errno)};
  out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a full disk may show only here; the state is therefore
  // tested after the close.
  out.close();
  if (!out) return {in_error, std::strerror(errno)};
  return {};
}

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  auto const mask = bits == 0 ? 0u : ~0u << (32 - bits);
  return (a & mask) == (net & mask);
}

}  // namespace

// An unset id and an id that no printer has both give nullopt; with duplicate ids the first
// printer wins.
std::optional<PrinterConfig> resolve_printer(std::vector<NamedPrinter> const& printers,
                                             std::optional<std::string> const& id) {
  if (!id) return std::nullopt;
  for (auto const& p : printers)
    if (p.id == *id) return p.config;
  return std::nullopt;
}

// Expects a literal address: a host name does not parse and gives false, so send_tcp resolves
// first and passes each address in here.
bool is_local_printer_address(std::string const& text) {
  boost::system::error_code ec;
  auto const addr = asio::ip::make_address(text, ec);
  if (ec) return false;
  if (addr.is_v4()) {
    auto const a = addr.to_v4().to_uint();
    return in_v4(a, 0x0A000000, 8) || in_v4(a, 0x7F000000, 8) || in_v4(a, 0xA9FE0000, 16) ||
           in_v4(a, 0xAC100000, 12) || in_v4(a, 0xC0A80000, 16);
  }
  auto const b = addr.to_v6().to_bytes();
  if (addr.to_v6().is_loopback()) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                    // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;    // fe80::/10
  return false;
}

asio::awaitable<Result<void>> send_tcp(std::string host, std::uint16_t port, std::vector<std::uint8_t> job) {
  using R = Result<void>;
  if (host.empty()) co_return R{in_error, std::string(PRINTER_HOST_NOT_CONFIGURED)};
  auto ex = co_await asio::this_coro::executor;
  // The system resolver reads the host and the port; a host that already
  // carries a port ("192.168.1.50:9100") fails there. Brackets of an IPv6
  // literal are not part of the name.
  auto name = host;
  // "[::1]" has 5 characters, so substr(1, 3) leaves "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  tcp::resolver resolver(ex);
  boost::system::error_code ec;
  auto results =
      co_await resolver.async_resolve(name, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return R{in_error, ec.message()};
  std::optional<tcp::endpoint> chosen;
  // One address outside the local ranges refuses the whole job, even if others are local, and this
  // happens before a connection is opened. Otherwise the first address is used.
  for (auto const& entry : results) {
    auto const ep = entry.endpoint();
    auto const text = ep.address().to_string();
    if (!is_local_printer_address(text)) {
      co_return R{in_error, "printer host " + host + " resolves to a non-private address (" + text +
                                "); printers must live on the local network"};
    }
    if (!chosen) chosen = ep;
  }
  if (!chosen) co_return R{in_error, std::string(PRINTER_HOST_DID_NOT_RESOLVE)};

  // Cancelling the timer only queues its handler, which may run after this coroutine has ended;
  // shared ownership keeps the socket and the flag alive for it.
  auto socket = std::make_shared<tcp::socket>(ex);
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer limit(ex, TCP_CONNECT_TIMEOUT);
  limit.async_wait([socket, timed_out](boost::system::error_code e) {
    if (e) return;
    *timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  co_await socket->async_connect(*chosen, asio::redirect_error(asio::use_awaitable, ec));
  limit.cancel();
  // The timer ends a slow connect by closing the socket, which also sets ec; the flag is tested
  // first so that the caller reads of a timeout and not of an aborted operation.
  if (*timed_out) co_return R{in_error, "printer connection timed out after 5 s"};
  if (ec) co_return R{in_error, ec.message()};
  co_await asio::async_write(*socket, asio::buffer(job), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return R{in_error, ec.message()};
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
  co_return R{};
}

asio::awaitable<Result<void>> send_system_raw(std::vector<std::uint8_t> job, std::string name,
                                              asio::any_io_executor blocking) {
  using R = Result<void>;
  if (name.empty()) co_return R{in_error, std::string(SYSTEM_PRINTER_NAME_NOT_CONFIGURED)};
  auto work = [job = std::move(job), name]() -> R {
    // The name is checked before the file is written, so an unknown printer leaves nothing to
    // remove.
    if (!printer_known(name)) return {in_error, "system printer '" + name + "' not found"};
    auto const path = temp_job_path(".bin");
    auto written = write_file(path, job);
    R out;
    if (!written) {
      out = R{in_error, "raw thermal print failed: " + written.error()};
    } else if (auto sent = submit(path, name, true); !sent) {
      out = R{in_error, "raw thermal print failed: " + sent.error()};
    }
    std::error_code ec;
    // Reached after success and failure alike; with ec given, a failed removal neither throws nor
    // changes the result.
    fs::remove(path, ec);
    return out;
  };
  co_return co_await sync::run_blocking(blocking, std::move(work));
}

// Blocking; dispatch_print calls it through run_blocking. Once the file is written, an unknown
// printer, a failed submission and a success all pass through the same removal.
Result<void> send_system_image(std::vector<std::uint8_t> const& png, fs::path const& path, std::string const& name) {
  if (auto w = write_file(path, png); !w) return {in_error, "write temp print file: " + w.error()};
  Result<void> out;
  if (!printer_known(name)) {
    out = Result<void>{in_error, "system printer '" + name + "' not found"};
  } else if (auto sent = submit(path, name, false); !sent) {
    out = Result<void>{in_error, "system print failed: " + sent.error()};
  }
  std::error_code ec;
  fs::remove(path, ec);
  return out;
}

asio::awaitable<Result<void>> dispatch_print(Sections sections, PrinterConfig printer, asio::any_io_executor blocking) {
  using R = Result<void>;
  bool const wide = is_wide(printer.paper_width);
  auto wrapped = wrap_sections(sections, wide);
  // Printing to a disabled printer counts as success with nothing sent, whereas send_raw_bytes
  // reports it as an error.
  if (printer.kind == PrinterKind::Disabled) co_return R{};
  if (auto g = guard_job_size(wrapped, wide); !g) co_return g;
  if (printer.kind == PrinterKind::Tcp) {
    auto job = render_to_escpos(wrapped, printer.cut_paper, wide);
    co_return co_await send_tcp(printer.tcp_address, printer.tcp_port, std::move(job));
  }
  if (printer.system_format != SystemPrintFormat::Image) {
    auto job = render_to_escpos(wrapped, printer.cut_paper, wide);
    co_return co_await send_system_raw(std::move(job), printer.system_printer_name, blocking);
  }
  auto png = bitmap_to_png(render_sections(wrapped, wide));
  if (!png) co_return R{in_error, png.error()};
  // send_system_image does not test for an empty name, so it is refused here, before any file is
  // written.
  if (printer.system_printer_name.empty()) co_return R{in_error, std::string(SYSTEM_PRINTER_NAME_NOT_CONFIGURED)};
  auto work = [png = std::move(*png), path = temp_job_path(".png"), name = printer.system_printer_name] {
    return send_system_image(png, path, name);
  };
  co_return co_await sync::run_blocking(blocking, std::move(work));
}

asio::awaitable<Result<void>> send_raw_bytes(PrinterConfig printer, std::vector<std::uint8_t> bytes,
                                             asio::any_io_executor blocking) {
  using R = Result<void>;
  if (printer.kind == PrinterKind::Disabled) co_return R{in_error, std::string(PRINTER_DISABLED)};
  if (printer.kind == PrinterKind::Tcp)
    co_return co_await send_tcp(printer.tcp_address, printer.tcp_port, std::move(bytes));
  if (printer.system_format == SystemPrintFormat::Image) co_return R{in_error, std::string(IMAGE_PRINTER_NO_RAW)};
  co_return co_await send_system_raw(std::move(bytes), printer.system_printer_name, blocking);
}

bool cups_available_at(std::span<fs::path const> sockets) {
  std::error_code ec;
  for (auto const& s : sockets)
    if (fs::exists(fs::symlink_status(s, ec))) return true;
  return false;
}

bool cups_available_linux() {
  static fs::path const SOCKETS[] = {"/var/run/cups/cups.sock", "/run/cups/cups.sock"};
  return cups_available_at(SOCKETS);
}

std::vector<std::string> list_system_printers() {
  // "lpstat -e" names every destination, one a line.
  auto const run = run_tool({"lpstat", "-e"}, false);
  std::vector<std::string> names;
  // A client that did not start or that failed looks the same to callers as a system without
  // printers.
  if (!run.started || run.status != 0) return names;
  std::size_t start = 0;
  while (start < run.output.size()) {
    auto end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    auto line = trimmed(run.output.substr(start, end - start));
    if (!line.empty()) names.push_back(std::move(line));
    // Steps past the newline: for "A\nB\n" start goes 0, 2, 4 and the loop ends at the size, 4. A
    // last line without a newline ends at the size instead.
    start = end + 1;
  }
  return names;
}

std::string current_lang() {
  // The guard lives until the string has been copied into the return value, so the caller never
  // reads the settings unlocked.
  auto guard = veradazud_types::types::settings::global_settings()->lock();
  return guard->system.language;
}

}  // namespace veradazud_server::models::cafeteria::printer
