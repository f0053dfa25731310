#include "veradazud_server/models/server/link/console.hpp"

#include <cstdio>
#include <mutex>

namespace veradazud_server::models::server {

namespace {
std::mutex tap_m;
std::function<void(bool, std::string const&)>& tap() {
  static std::function<void(bool, std::string const&)> t;
  return t;
}
void emit(bool err, std::string const& line) {
  std::fprintf(err ? stderr : stdout, "%s\n", line.c_str());
  std::lock_guard lk(tap_m);
  if (tap()) tap()(err, line);
}
}  // namespace

void print_out(std::string const& line) { emit(false, line); }
void print_err(std::string const& line) { emit(true, line); }
void set_console_tap(std::function<void(bool, std::string const&)> t) {
  std::lock_guard lk(tap_m);
  tap() = std::move(t);
}

}  // namespace veradazud_server::models::server
