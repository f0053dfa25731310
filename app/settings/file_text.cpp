#include "settings/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "settings/persist.hpp"
#include "settings/utf8.hpp"

namespace VeradAzud::settings::detail {

veradazud_types::Result<std::string, FileReadError> read_text_file(std::filesystem::path const& path) {
  using R = veradazud_types::Result<std::string, FileReadError>;
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R(boost::system::in_place_error, FileReadError{errno == ENOENT, os_error_text(errno)});
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t const n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int const err = errno;
      ::close(fd);
      return R(boost::system::in_place_error, FileReadError{false, os_error_text(err)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(out)) {
    return R(boost::system::in_place_error, FileReadError{false, "stream did not contain valid UTF-8"});
  }
  return R(boost::system::in_place_value, std::move(out));
}

}  // namespace VeradAzud::settings::detail
