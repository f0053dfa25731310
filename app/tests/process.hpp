#pragma once
// Starting the real program from a test, with its own environment and its
// output captured in files.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vz_test {

class Process {
 public:
  // Environment: the test's own, with `set` overriding and `unset` removing.
  Process(std::vector<std::string> argv, std::map<std::string, std::string> const& set,
          std::vector<std::string> const& unset, std::filesystem::path const& out_dir, std::string const& tag) {
    out_ = out_dir / (tag + ".out");
    err_ = out_dir / (tag + ".err");
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      auto const eq = s.find('=');
      if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (auto const& u : unset) env.erase(u);
    for (auto const& [k, v] : set) env[k] = v;
    std::vector<std::string> env_strings;
    for (auto const& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a test can stop it with all its helpers.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // A loaded machine can be short of processes or memory for a while
    // (EAGAIN, ENOMEM: the whole test suite runs in parallel beside other
    // builds); the spawn is retried, waiting longer each time, for up to
    // about a minute before the test gives up.
    int rc = 0;
    auto pause = std::chrono::milliseconds(20);
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data());
      if ((rc != EAGAIN && rc != ENOMEM) || std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
    started_ = rc == 0;
    if (!started_) spawn_error_ = std::strerror(rc);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Process() {
    if (started_ && !status_) {
      ::kill(-pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }

  bool started() const { return started_; }
  // Why the program could not be started (empty when it was).
  std::string const& spawn_error() const { return spawn_error_; }
  pid_t pid() const { return pid_; }

  // The exit status, or nothing when it has not ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t const r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

  // Waits until standard output holds `text`.
  bool wait_out(std::string const& text, std::chrono::milliseconds timeout) const {
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static std::string read(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string spawn_error_;
  std::optional<int> status_;
};

}  // namespace vz_test
