#pragma once
// Sets the server's time zone for one test and puts the old one back, so that
// the database's 'localtime' and the program's local clock read the same zone.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vz_test {

class ZoneGuard {
 public:
  explicit ZoneGuard(char const* tz) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ZoneGuard(ZoneGuard const&) = delete;
  ZoneGuard& operator=(ZoneGuard const&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vz_test
