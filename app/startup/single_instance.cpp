/*
 * Picks one primary process per user with a non-blocking flock and passes a one-line request and
 * answer over a Unix socket beside the lock file. acquire checks the folder, takes the lock and
 * only then replaces the socket, so the lock alone decides the role. The object owns both
 * descriptors, and a listening descriptor of -1 marks a primary without a socket.
 * ask_primary_to_present in the second process pairs with serve_one in the first, which blocks in
 * accept4 unless a connection is already waiting.
 */
#include "startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace VeradAzud {

namespace fs = std::filesystem;

namespace {

// Creates the folder 0700 when missing and accepts it only when it is this
// user's own folder, not a link, and closed to others.
bool own_private_dir(fs::path const& dir, std::string& why) {
  // A folder that already exists is no error here; it still has to pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot create " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // lstat looks at the path itself, so a link fails the folder test even when its target is the
  // user's own folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // Any group or other permission bit refuses the folder: 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    why = dir.string() + " is not a private folder of this user";
    return false;
  }
  return true;
}

bool fill_address(fs::path const& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto const s = path.string();
  // The path needs room for its closing zero byte, so a path exactly as long as sun_path is
  // refused too.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    auto const n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line (up to 64 bytes), waiting at most `timeout_ms` in all.
std::string read_line(int fd, int timeout_ms) {
  std::string out;
  // A line may arrive in pieces. On a timeout or a closed peer the partial text is returned, and
  // the callers' exact comparison then fails.
  while (out.size() < 64 && out.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    char buf[64];
    auto const n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

fs::path SingleInstance::default_dir() {
  char const* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt && fs::path(rt).is_absolute()) return fs::path(rt) / "veradazud-server";
  return fs::path("/tmp") / ("veradazud-server-" + std::to_string(::geteuid()));
}

SingleInstance::~SingleInstance() {
  // The socket file goes while the lock is still held; after the release a new primary could
  // already have bound its own socket under this name.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink((dir_ / SOCKET_NAME).c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Role SingleInstance::acquire(fs::path const& dir, std::unique_ptr<SingleInstance>& out,
                                             std::string& why) {
  if (!own_private_dir(dir, why)) return Role::Unavailable;
  auto const lock_path = dir / LOCK_NAME;
  // O_NOFOLLOW makes the open fail when the lock's name is a link.
  int const lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    why = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return Role::Unavailable;
  }
  struct stat st;
  if (::fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(lock_fd);
    why = lock_path.string() + " is not this user's file";
    return Role::Unavailable;
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno == EWOULDBLOCK) return Role::Secondary;
    why = std::string("lock failed: ") + std::strerror(errno);
    return Role::Unavailable;
  }
  // The lock is ours, so a socket file left here belongs to a dead instance.
  auto const sock_path = dir / SOCKET_NAME;
  ::unlink(sock_path.c_str());
  sockaddr_un addr;
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !fill_address(sock_path, addr) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    why = std::string("cannot listen on ") + sock_path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    // Still the only instance: keep the lock without the socket.
    out.reset(new SingleInstance(dir, lock_fd, -1));
    return Role::Primary;
  }
  ::chmod(sock_path.c_str(), 0600);
  out.reset(new SingleInstance(dir, lock_fd, fd));
  return Role::Primary;
}

bool SingleInstance::ask_primary_to_present(fs::path const& dir) {
  sockaddr_un addr;
  if (!fill_address(dir / SOCKET_NAME, addr)) return false;
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The comparison includes the newline, and the steps stop at the first failure.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, PRESENT_REQUEST) &&
            read_line(fd, 5000) == PRESENT_ANSWER;
  ::close(fd);
  return ok;
}

bool SingleInstance::serve_one() {
  if (listen_fd_ < 0) return false;
  int const fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Only this user's processes may ask.
  ucred cred{};
  socklen_t len = sizeof cred;
  bool ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid() &&
            read_line(fd, 1000) == PRESENT_REQUEST;
  // A failed answer is ignored: the request was valid, so the caller still gets true.
  if (ok) (void)write_all(fd, PRESENT_ANSWER);
  ::close(fd);
  return ok;
}

}  // namespace VeradAzud
