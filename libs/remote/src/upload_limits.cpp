/*
 * Decides how large an upload may grow and where its unfinished data is kept. The overall maximum
 * comes from an environment variable with a default as fallback, a declared size gets some
 * tolerance, and check_read tests each chunk against both limits handed to it. Sums and
 * differences are arranged so that unsigned arithmetic does not wrap.
 */
#include "veradazud_remote/upload_limits.hpp"

#include <cstdlib>
#include <limits>

#include "utf8_check.hpp"

namespace veradazud_remote::upload_limits {

std::uint64_t declared_size_limit(std::uint64_t expected) {
  // A tenth of the size or MIN_TOLERANCE, whichever is larger. Near the top of the range the
  // result stays at the maximum.
  std::uint64_t tol = expected / 10 > MIN_TOLERANCE ? expected / 10 : MIN_TOLERANCE;
  return expected > std::numeric_limits<std::uint64_t>::max() - tol ? std::numeric_limits<std::uint64_t>::max()
                                                                    : expected + tol;
}

namespace {
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool valid_utf8(std::string_view s) {
  return detail::valid_utf8(reinterpret_cast<std::uint8_t const*>(s.data()), s.size());
}
}  // namespace

// Blanks around the number and one leading plus are accepted. Text such as "5MB", zero and numbers
// too large for 64 bits give the default, not an error.
std::uint64_t upload_max_from(std::optional<std::string_view> env) {
  if (!env || !valid_utf8(*env)) return DEFAULT_UPLOAD_MAX;
  auto s = *env;
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return DEFAULT_UPLOAD_MAX;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return DEFAULT_UPLOAD_MAX;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying: with this bound on v, v * 10 + d still fits in 64 bits.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return DEFAULT_UPLOAD_MAX;
    v = v * 10 + d;
  }
  return v == 0 ? DEFAULT_UPLOAD_MAX : v;
}

std::uint64_t upload_max_bytes() {
  char const* v = std::getenv(UPLOAD_MAX_ENV);
  return upload_max_from(v ? std::optional<std::string_view>(v) : std::nullopt);
}

// "clip.mp4" with id "a1/b2" becomes "clip.mp4.a1b2.mcpart" beside dest. Dropping separators and
// dots from the id keeps it from naming another directory.
std::filesystem::path part_file_path(std::filesystem::path const& dest, std::string_view id) {
  std::string safe;
  for (char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') safe.push_back(c);
  auto ext = dest.extension().string();
  std::string old = ext.size() > 1 && valid_utf8(ext) ? ext.substr(1) : "bin";
  auto name = dest.stem().string() + "." + old + "." + safe + ".mcpart";
  return dest.parent_path() / name;
}

bool room_for(std::uint64_t available, std::uint64_t needed) {
  // Falls to zero when less than the margin is free, where a plain subtraction would wrap to a
  // huge number.
  std::uint64_t usable = available > FREE_SPACE_MARGIN ? available - FREE_SPACE_MARGIN : 0;
  return usable >= needed;
}

std::optional<std::string> check_read(std::uint64_t received, std::uint64_t n, std::uint64_t declared,
                                      std::uint64_t max) {
  std::uint64_t left = declared > received ? declared - received : 0;
  // With 90 of 100 bytes received, 10 are left and a chunk of 20 is refused. Passing this test
  // also means the sum below cannot wrap.
  if (n > left) return std::string("streamExceededDeclaredSize");
  if (received + n > max) return std::string("uploadTooLarge");
  return std::nullopt;
}

}  // namespace veradazud_remote::upload_limits
