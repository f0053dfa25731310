/*
 * Writes each line with its newline and flush under one mutex shared by both streams, so lines
 * from several threads do not mix.
 */
#include "startup/console.hpp"

#include <cstdio>
#include <mutex>

namespace VeradAzud {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
void put(std::FILE* f, std::string_view line) {
  std::lock_guard lk(mu());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}
}  // namespace

void print_out(std::string_view line) { put(stdout, line); }
void print_err(std::string_view line) { put(stderr, line); }

}  // namespace VeradAzud
