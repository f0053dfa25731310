#pragma once
// What a child process inherits: a program started with posix_spawn (no
// descriptor closed on purpose, as the window's web-view helpers are
// started) and the sockets of its descriptor table that are listening or
// bound sockets of this host.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace inherited {

// A child that sleeps until it is ended; kills and reaps it on destruction.
class Child {
 public:
  Child() {
    char arg0[] = "sleep";
    char arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  Child(Child const&) = delete;
  Child& operator=(Child const&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The socket inodes that /proc/net lists as listening TCP sockets or bound
// UDP sockets (any state) of this network namespace on one of `ports`.
inline std::set<std::string> listening_socket_inodes(std::set<std::uint16_t> const& ports) {
  std::set<std::string> out;
  for (auto const* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
    bool const tcp = std::string(table).find("tcp") != std::string::npos;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (tcp && st != "0A") continue;  // 0A: LISTEN
      auto const colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      auto const port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      if (!ports.contains(port)) continue;
      if (!inode.empty() && inode != "0") out.insert(inode);
    }
  }
  return out;
}

// The listening or bound sockets on `ports` that process `pid` holds, as
// "fd -> socket:[inode]".
inline std::set<std::string> listening_sockets_held_by(pid_t pid, std::set<std::uint16_t> const& ports) {
  auto const listening = listening_socket_inodes(ports);
  std::set<std::string> held;
  std::error_code ec;
  for (auto const& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rl;
    auto const target = std::filesystem::read_symlink(e.path(), rl).string();
    if (rl || target.rfind("socket:[", 0) != 0) continue;
    auto const inode = target.substr(8, target.size() - 9);
    if (listening.contains(inode)) held.insert(e.path().filename().string() + " -> " + target);
  }
  return held;
}

}  // namespace inherited
