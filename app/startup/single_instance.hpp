#pragma once
// One running server per user. The first instance holds a lock file and
// listens on a Unix socket in the user's runtime folder; a second launch finds
// the lock taken, asks the first over the socket to bring its main window
// forward, and ends. No session bus is needed.
//
// The folder is $XDG_RUNTIME_DIR/veradazud-server, or, without a runtime
// folder, /tmp/veradazud-server-<uid>; it is created 0700 and used only when
// it is this user's own folder and not a link.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace VeradAzud {

class SingleInstance {
 public:
  static constexpr char LOCK_NAME[] = "instance.lock";
  static constexpr char SOCKET_NAME[] = "instance.sock";
  static constexpr char PRESENT_REQUEST[] = "present\n";
  static constexpr char PRESENT_ANSWER[] = "ok\n";

  enum class Role { Primary, Secondary, Unavailable };

  ~SingleInstance();
  SingleInstance(SingleInstance const&) = delete;
  SingleInstance& operator=(SingleInstance const&) = delete;

  static std::filesystem::path default_dir();

  // Primary: the lock is ours and the socket listens (the object is returned).
  // Secondary: another instance holds the lock. Unavailable: the folder or the
  // lock cannot be used; the caller runs on without the guard.
  static Role acquire(std::filesystem::path const& dir, std::unique_ptr<SingleInstance>& out, std::string& why);

  // Secondary side: asks the primary to bring its window forward; true when
  // it answered.
  static bool ask_primary_to_present(std::filesystem::path const& dir);

  // Primary side: the listening socket, and one accepted connection served:
  // true when it carried a present request (answered "ok").
  int listen_fd() const { return listen_fd_; }
  bool serve_one();

 private:
  SingleInstance(std::filesystem::path dir, int lock_fd, int listen_fd)
      : dir_(std::move(dir)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  std::filesystem::path dir_;
  int lock_fd_;
  int listen_fd_;
};

}  // namespace VeradAzud
