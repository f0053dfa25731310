// The server's side of the print-file probe: the budgeted command, the
// one-time check that the host's shell can apply the budget, running one
// child with its input and a wall-clock limit, and reading its answer.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "veradazud_types/log.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_virtual_print::probe {

namespace vzlog = veradazud_types::log;

namespace {

// The two limits that must hold, processor time and address space, end the shell with 97 when they
// cannot be set. The core size limit comes last and is not checked here, so when this text runs
// alone its result becomes the shell's exit status.
std::string budget_statements() {
  return "ulimit -t " + std::to_string(CPU_SECONDS) + " || exit 97; ulimit -v " + std::to_string(ADDRESS_SPACE_KIB) +
         " 2>/dev/null || exit 97; ulimit -c 0";
}

// Owns one descriptor and closes it once. It cannot be copied, since two owners would close the
// same number twice, perhaps after the system had given it to another file. A value of -1 means
// nothing is held, so reset may be called again freely.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Accepts strict UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates
// and nothing above 0x10FFFF. Empty text is valid. The bytes C0 AF decode to 0x2F, which is below
// the two-byte minimum 0x80, and are refused.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto const c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence. A continuation byte in lead position, such
    // as 0x80, matches no pattern and gets length 0, which is refused on the next line.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto const cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Six payload bits are added per continuation byte. For E2 82 AC the value goes from 0x2 to
      // 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes.
    static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                        s.front() == '\f' || s.front() == '\v'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

// from_chars takes no leading plus, so one is removed first. The whole text must be a number in
// range: "+12" gives 12, while "12x", "" and 4294967296 give nullopt.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> read_f64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// The shell takes the argument after the script as $0, so the path is passed as data and spaces or
// quotes in it need no escaping. exec puts the probe in the shell's own process, which keeps the
// limits and leaves run_child with the right pid to kill.
std::vector<std::string> budgeted_command(std::string const& executable) {
  return {"/bin/sh", "-c", budget_statements() + "; exec \"$0\" " + PROBE_SWITCH, executable};
}

// The static is set by the first call and kept for the life of the process, so a failure at that
// moment also stays. Later callers pay nothing, and calls that arrive during the check wait for
// it.
bool limits_supported() {
  static bool const supported = [] {
    std::vector<std::string> const argv = {"/bin/sh", "-c", budget_statements()};
    auto const run = run_child(argv, {}, std::chrono::milliseconds(10'000));
    // A child that timed out or died by a signal has no exit_status, and so counts as unsupported.
    bool const ok = run.exit_status && *run.exit_status == 0;
    if (!ok)
      vzlog::warn("virtual_print", "virtual_print: PDF analysis budget unavailable on this host; virtual printing stays off");
    return ok;
  }();
  return supported;
}

// readlink cuts a long path without an error and adds no terminator. A result that fills the
// buffer may be cut, so it is given up as empty, just like a failed call.
std::string self_executable() {
  std::vector<char> buf(4096);
  ssize_t const n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Starts argv[0], feeds it the input, collects its output up to the cap and waits for its end, all
// against one deadline. If the set-up before the start fails, the result stays at its defaults; if
// the spawn itself fails, start_error holds the error number. Once started, the child is waited
// for before return, killed first if need be.
ChildRun run_child(std::vector<std::string> const& argv, std::span<std::uint8_t const> input,
                   std::chrono::milliseconds timeout, ChildOptions const& options) {
  ChildRun run;
  if (argv.empty()) return run;
  // Standard input is a socket so that writing to a child that is gone
  // fails with EPIPE instead of raising SIGPIPE in the server.
  int in_pair[2];
  // Close-on-exec keeps the parent's ends out of the child. A child holding a copy of in_parent
  // would never see the end of its own input.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return run;
  Fd in_child(in_pair[0]), in_parent(in_pair[1]);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  Fd out_parent(out_pipe[0]), out_child(out_pipe[1]);
  int err_pipe[2] = {-1, -1};
  if (options.keep_error_output && ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  Fd err_parent(err_pipe[0]), err_child(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptors made by dup2 do not carry the close-on-exec flag, so these copies survive the
  // exec while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in_child.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_child.fd, STDOUT_FILENO);
  if (options.keep_error_output)
    posix_spawn_file_actions_adddup2(&actions, err_child.fd, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn call
  // returns.
  for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* empty_env[] = {nullptr};
  char** env = options.inherit_environment ? environ : empty_env;
  pid_t pid = -1;
  int const spawned = options.search_path ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                                          : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    run.start_error = spawned;
    return run;
  }
  run.started = true;
  // The child's ends must be closed here. While this process held a write end of the output pipe,
  // read would never return 0 and the loop below would run until the deadline.
  in_child.reset();
  out_child.reset();
  err_child.reset();

  auto const deadline = std::chrono::steady_clock::now() + timeout;
  // Gives the time left for poll, between 0 and 1000 ms: 250 ms left gives 250, 30 s left gives
  // 1000, and a passed deadline gives 0 rather than a negative value, which poll takes as no
  // limit.
  auto remaining_ms = [&] {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
  };
  ::fcntl(in_parent.fd, F_SETFL, ::fcntl(in_parent.fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(out_parent.fd, F_SETFL, ::fcntl(out_parent.fd, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  // With nothing to send, closing at once lets the child see end of input.
  if (input.empty()) in_parent.reset();
  bool out_open = true;
  bool err_open = err_parent.fd >= 0;
  if (err_open) ::fcntl(err_parent.fd, F_SETFL, ::fcntl(err_parent.fd, F_GETFL) | O_NONBLOCK);
  bool timed_out = false;
  char buf[4096];
  // Feed and read at once: a child that answers before it has read all its
  // input cannot block us, and a large input cannot fill the output pipe.
  while (out_open || err_open || in_parent.fd >= 0) {
    // Tested in every round, so a child that keeps writing cannot hold the loop past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    // Closed streams are left out of the poll set, so positions shift from round to round. A slot
    // of -1 marks a stream that was not polled.
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in_parent.fd >= 0) {
      in_slot = static_cast<int>(n);
      fds[n++] = pollfd{in_parent.fd, POLLOUT, 0};
    }
    if (out_open) {
      out_slot = static_cast<int>(n);
      fds[n++] = pollfd{out_parent.fd, POLLIN, 0};
    }
    if (err_open) {
      err_slot = static_cast<int>(n);
      fds[n++] = pollfd{err_parent.fd, POLLIN, 0};
    }
    int const ready = ::poll(fds, n, remaining_ms());
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Hang-up and error bits count too, not just readiness. The send or read that follows then
    // reports the condition and closes the stream, instead of poll returning at once again and
    // again.
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t const w = ::send(in_parent.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == input.size()) in_parent.reset();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        in_parent.reset();  // the child stopped reading: what it has is its input
      }
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      ssize_t const r = ::read(out_parent.fd, buf, sizeof buf);
      if (r > 0) {
        // Output past the cap is still read but dropped, so the child does not block on a full
        // pipe. With a cap of 10 and 8 bytes kept, a read of 5 adds 2.
        auto const keep = std::min<std::size_t>(static_cast<std::size_t>(r), options.output_cap - run.output.size());
        run.output.append(buf, keep);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_open = false;
      }
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0) {
      ssize_t const r = ::read(err_parent.fd, buf, sizeof buf);
      if (r > 0) {
        auto const keep =
            std::min<std::size_t>(static_cast<std::size_t>(r), options.output_cap - run.error_output.size());
        run.error_output.append(buf, keep);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        err_open = false;
      }
    }
  }
  in_parent.reset();
  int status = 0;
  bool reaped = false;
  // Closed output does not mean the child has ended, so its exit is polled every 5 ms against the
  // same deadline.
  while (!timed_out) {
    pid_t const w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reached on a timeout or when waitpid failed. The blocking wait after the kill clears the child
  // from the process table. reaped stays false, so the kill signal is not reported as the child's
  // own result, and neither exit_status nor signal is set.
  if (!reaped) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  run.timed_out = timed_out;
  if (reaped && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (reaped && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Reads the whole file into memory and has a budgeted child analyse it. An unreadable file, a
// timeout, a failed child and a malformed answer all come back as nullopt, so the caller cannot
// tell them apart. An empty executable means the running program itself.
std::optional<PdfAnalysis> analyze(std::string const& path, std::string const& executable) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::string const exe = executable.empty() ? self_executable() : executable;
  if (exe.empty()) return std::nullopt;
  auto const run = run_child(budgeted_command(exe), bytes, WALL_TIMEOUT);
  if (run.timed_out || !run.exit_status || *run.exit_status != STATUS_OK) return std::nullopt;
  if (!valid_utf8(run.output)) return std::nullopt;
  return parse(run.output);
}

// Reads "pages=" and "box=" lines in any order and skips others. "pages=2\nbox=0 0\n" gives two
// pages and no size; without a valid page count the result is nullopt.
std::optional<PdfAnalysis> parse(std::string_view output) {
  std::optional<std::uint32_t> pages;
  bool pages_valid = false;
  std::optional<std::pair<double, double>> size;
  while (!output.empty()) {
    auto const nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 4) continue;
    if (line.size() >= 6 && line.starts_with("pages=")) {
      pages = read_u32(trim(line.substr(6)));
      // The last pages line decides, even when it is bad: "pages=3" followed by "pages=x" gives
      // nullopt. A bad box line, in contrast, leaves an earlier size in place.
      pages_valid = pages.has_value();
    } else if (line.starts_with("box=")) {
      std::optional<double> w, h;
      std::string_view rest = line.substr(4);
      while (!rest.empty() && !h) {
        auto const start = rest.find_first_not_of(" \t\r\f\v");
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        auto const end = rest.find_first_of(" \t\r\f\v");
        auto const token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        auto v = read_f64(token);
        // Tokens that are not numbers are passed over, so "box=a 612 792" still gives 612 by 792.
        if (!v) continue;
        if (!w) {
          w = v;
        } else {
          h = v;
        }
      }
      // The child writes "0 0" when it found no size; this test turns that back into an empty
      // size.
      if (w && h && *w > 0 && *h > 0) size = std::pair{*w, *h};
    }
  }
  if (!pages_valid) return std::nullopt;
  return PdfAnalysis{*pages, size};
}

}  // namespace veradazud_virtual_print::probe
