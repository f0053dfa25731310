#pragma once
// Descriptors the server opens are never handed to the programs it starts:
// the window's web-view helpers are spawned with every inheritable
// descriptor, and a helper holding a copy of a listening socket keeps the
// port bound after the server closed it, so a rebind fails for as long as
// the helper lives.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace veradazud_types {

// Sets FD_CLOEXEC on `fd`; false (errno set) when the descriptor is not open.
inline bool set_close_on_exec(int fd) noexcept {
  int const flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  if ((flags & FD_CLOEXEC) != 0) return true;
  return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Opens an Asio socket or acceptor and marks it close-on-exec before
// anything else is done with it; a failure to mark closes it again.
template <class Socket, class Protocol>
void open_close_on_exec(Socket& s, Protocol const& protocol, boost::system::error_code& ec) {
  s.open(protocol, ec);
  if (ec) return;
  if (!set_close_on_exec(s.native_handle())) {
    ec.assign(errno, boost::system::system_category());
    boost::system::error_code ignored;
    s.close(ignored);
  }
}

// Marks an accepted socket close-on-exec (accept does not inherit the flag
// from the listening socket). Used right after every accept.
template <class Socket>
void mark_accepted_close_on_exec(Socket& s) noexcept {
  if (s.is_open()) (void)set_close_on_exec(s.native_handle());
}

// Marks every descriptor of the process above the standard three
// close-on-exec. The window runs it before each web view is made: the
// libraries below the server (the HTTP client, the C++ file streams) open
// some descriptors without the flag, and a helper spawned from the window
// must inherit none of them.
inline void mark_open_descriptors_close_on_exec() noexcept {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  int const own = ::dirfd(dir);
  while (dirent const* e = ::readdir(dir)) {
    char* end = nullptr;
    long const fd = ::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    (void)set_close_on_exec(static_cast<int>(fd));
  }
  ::closedir(dir);
}

}  // namespace veradazud_types
