// Sealing a closed day into the SHA-256 chain, compressing it, and the
// periodic pass that seals what the writer left and applies retention.

#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "local_clock.hpp"
#include "posix_file.hpp"
#include "store_internal.hpp"
#include "utf8.hpp"

namespace veradazud_access_log_core::store {

namespace {

namespace util = veradazud_access_log_core::detail;

constexpr int ZSTD_LEVEL = 10;

// Lets a unique_ptr free the context on every way out, including the early returns hidden in the
// VZ_TRY macros.
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

IoError zstd_error(std::size_t code) {
  return {std::make_error_code(std::errc::io_error), std::string("zstd: ") + ZSTD_getErrorName(code)};
}

// The result is dropped because a missing file is normal here: a compressed day no longer has its
// plain file.
void remove_quietly(fs::path const& p) { (void)::unlink(p.c_str()); }

}  // namespace

namespace detail {

// The mutex is not recursive. Code that already holds it must call the _locked functions, since
// seal_day and compress_day would lock it a second time.
std::mutex& folder_lock() {
  static std::mutex m;
  return m;
}

void report_seal_failure(std::string_view day, std::string_view error) {
  std::string line = "[access-log] seal ";
  line.append(day).append(" failed: ").append(error).push_back('\n');
  std::fputs(line.c_str(), stderr);
}

// The plain file may still be there, for example when the seal was written but compression failed.
// The day counts as closed all the same, so the writer does not append to sealed text.
bool day_is_closed(fs::path const& dir, std::string_view day) {
  return util::path_exists(seal_path(dir, day)) || util::path_exists(compressed_path(dir, day));
}

std::string next_day_key(std::string const& day) {
  auto const d = util::parse_day_key(day);
  if (!d) return day;
  return util::format_date(util::civil_from_days(util::days_from_civil(*d) + 1));
}

// The plain file is removed only as the last step, so a failure before that leaves the source in
// place and a later call starts again, truncating the old temporary file. A missing plain file
// counts as success, which makes repeated calls harmless.
IoResult<void> compress_day_locked(fs::path const& dir, std::string_view day) {
  auto const plain = plain_path(dir, day);
  if (!util::path_exists(plain)) return {};
  auto const target = compressed_path(dir, day);
  auto tmp = target;
  tmp += ".tmp";
  VZ_TRY_ASSIGN(in, util::open_read(plain));
  VZ_TRY_ASSIGN(out, util::open_truncate(tmp));

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return {veradazud_types::in_error, util::errno_error(ENOMEM)};
  if (auto const r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, ZSTD_LEVEL); ZSTD_isError(r))
    return {veradazud_types::in_error, zstd_error(r)};
  std::vector<char> in_buf(ZSTD_CStreamInSize());
  std::vector<char> out_buf(ZSTD_CStreamOutSize());
  for (;;) {
    VZ_TRY_ASSIGN(n, util::read_some(in.get(), in_buf.data(), in_buf.size()));
    // A read of 0 bytes is the end of the file. The frame is then closed with empty input, so an
    // empty day also becomes a complete zstd frame.
    ZSTD_EndDirective const mode = n == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer input{in_buf.data(), n, 0};
    for (;;) {
      ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
      std::size_t const remaining = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
      if (ZSTD_isError(remaining)) return {veradazud_types::in_error, zstd_error(remaining)};
      VZ_TRY(util::write_all(out.get(), std::string_view(out_buf.data(), output.pos)));
      // While reading, a chunk is done once its input is consumed, even if zstd still holds some
      // of it back. At the end the call repeats until nothing remains to be flushed.
      bool const done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) break;
    }
    if (n == 0) break;
  }
  // Synced before the rename, so that the final name does not point at data that never reached the
  // disk.
  VZ_TRY(util::sync_fd(out.get()));
  // Released from its owner first, so the descriptor is closed once and a close error can still
  // stop the rename.
  if (::close(out.release()) != 0) return {veradazud_types::in_error, util::errno_error(errno)};
  if (::rename(tmp.c_str(), target.c_str()) != 0) return {veradazud_types::in_error, util::errno_error(errno)};
  // The compressed copy must be on disk before its source goes.
  util::sync_dir(dir);
  if (::unlink(plain.c_str()) != 0) return {veradazud_types::in_error, util::errno_error(errno)};
  return {};
}

IoResult<void> seal_day_locked(fs::path const& dir, std::string_view day, SharedSealSigner const& signer) {
  // An existing seal is never rewritten; only an interrupted compression is finished.
  if (util::path_exists(seal_path(dir, day))) return compress_day_locked(dir, day);
  // A day that exists only compressed is not sealed again.
  if (!util::path_exists(plain_path(dir, day))) return {};
  VZ_TRY_ASSIGN(hash, hash_day(dir, day));

  std::string previous_sha256;
  std::string previous_date;
  auto const days = all_days(dir);
  // Finds the newest sealed day before this one. With seals for 2026-03-02 and 2026-03-06, sealing
  // 2026-03-05 links to 2026-03-02. If that seal cannot be read, its date is still recorded but
  // the hash stays empty; for the first sealed day both are empty.
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    if (!(*it < day) || !util::path_exists(seal_path(dir, *it))) continue;
    auto const seal = read_seal(dir, *it);
    if (auto f = seal.find("sha256"); f != seal.end()) previous_sha256 = f->second;
    previous_date = *it;
    break;
  }

  std::string text;
  auto item = [&text](std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).push_back('\n');
  };
  // The empty folder leaves the bare name, such as "access-2026-03-05.log". The seal keeps this
  // plain name after the day is compressed.
  std::string const file_name = plain_path({}, day).string();
  item("date", day);
  item("file", file_name);
  item("sha256", hash.sha256_hex);
  item("previous_sha256", previous_sha256);
  item("size", std::to_string(hash.bytes));
  item("lines", std::to_string(hash.lines));
  item("sealed_at", std::to_string(util::now_seconds()));
  item("algorithm", "SHA-256");
  item("previous_date", previous_date);
  if (signer) {
    // Signs the nine items above exactly as written, line feeds included. Changing their order or
    // format changes the signed bytes.
    std::string const signature = signer->sign(text);
    item("signature_algorithm", signer->algorithm());
    item("public_key", signer->public_key());
    item("signature", signature);
  }

  auto const target = seal_path(dir, day);
  auto tmp = target;
  tmp.replace_extension("sha256.tmp");
  VZ_TRY(util::replace_file(tmp, target, text));
  // The seal stays in place when compression fails; the next pass retries.
  return compress_day_locked(dir, day);
}

}  // namespace detail

IoResult<void> compress_day(fs::path const& dir, std::string_view day) {
  std::lock_guard const lock(detail::folder_lock());
  return detail::compress_day_locked(dir, day);
}

IoResult<void> seal_day(fs::path const& dir, std::string_view day, SharedSealSigner const& signer) {
  std::lock_guard const lock(detail::folder_lock());
  return detail::seal_day_locked(dir, day, signer);
}

// A missing or unreadable seal gives an empty map, so callers cannot tell the two apart. A read
// error halfway also discards what was read, so a partial seal is not used.
std::map<std::string, std::string> read_seal(fs::path const& dir, std::string_view day) {
  std::map<std::string, std::string> out;
  auto fd = util::open_read(seal_path(dir, day));
  if (!fd) return out;
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = util::read_some(fd->get(), buf, sizeof buf);
    if (!n) return {};
    if (*n == 0) break;
    text.append(buf, *n);
  }
  // Read as text: a seal that is not UTF-8 is unreadable.
  for (std::size_t pos = 0; pos < text.size();)
    if (util::next_char(text, pos) == util::INVALID_UTF8) return {};
  std::string_view rest = text;
  while (!rest.empty()) {
    auto const nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto const eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first "=", so a value may itself contain that sign. When a key is
    // repeated, the last value wins.
    out[std::string(util::trim_white_space(line.substr(0, eq)))] = std::string(util::trim_white_space(line.substr(eq + 1)));
  }
  return out;
}

void seal_pending_and_prune(fs::path const& dir, std::uint32_t retention_days, SharedSealSigner const& signer) {
  auto const today_date = util::local_today();
  std::string const today = util::format_date(today_date);
  std::int64_t const keep = retention_days == 0 ? 1 : retention_days;
  std::int64_t const cutoff = util::days_from_civil(today_date) - keep;
  // A retention long enough to push the cutoff outside the supported years turns pruning off.
  bool const has_cutoff = util::in_year_range(util::civil_from_days(cutoff).year);

  for (auto const& day : all_days(dir)) {
    if (!(day < today)) continue;
    // Locked per day rather than for the whole pass, so the writer can get in between two days.
    std::lock_guard const lock(detail::folder_lock());
    if (auto r = detail::seal_day_locked(dir, day, signer); !r) detail::report_seal_failure(day, r.error().text);
    auto const date = util::parse_day_key(day);
    // The cutoff day itself is kept. With 30 days on 2026-03-31 the cutoff is 2026-03-01, so
    // 2026-02-28 is removed and 2026-03-01 stays. An expired day goes even when sealing it has
    // just failed.
    if (has_cutoff && date && util::days_from_civil(*date) < cutoff) {
      remove_quietly(plain_path(dir, day));
      remove_quietly(compressed_path(dir, day));
      remove_quietly(seal_path(dir, day));
    }
  }
}

}  // namespace veradazud_access_log_core::store
