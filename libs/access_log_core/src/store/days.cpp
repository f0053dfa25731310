// Names of a day's files, the list of days, a day's state and its export.

#include <algorithm>
#include <charconv>
#include <vector>

#include "local_clock.hpp"
#include "posix_file.hpp"
#include "store_internal.hpp"

namespace veradazud_access_log_core::store {

namespace {

namespace util = veradazud_access_log_core::detail;

constexpr std::string_view PREFIX = "access-";
// These endings make a file count as part of a day. Temporary files end in .tmp, match none of
// them and stay out of the list of days.
constexpr std::string_view SUFFIXES[] = {".log.zst", ".log", ".sha256"};

fs::path day_file(fs::path const& dir, std::string_view day, std::string_view suffix) {
  std::string name(PREFIX);
  name.append(day).append(suffix);
  return dir / name;
}

// The seal's "sealed_at" as a decimal number, 0 when it is not one.
std::int64_t decimal_or_zero(std::string const& text) {
  std::int64_t value = 0;
  char const* first = text.data();
  // from_chars accepts a minus but no plus, so one plus is skipped first: "+300" gives 300.
  // Trailing letters as in "12ab", a lone sign or a number beyond 64 bits give 0.
  if (!text.empty() && text.front() == '+') ++first;
  auto const [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || first == text.data() + text.size()) return 0;
  return value;
}

}  // namespace

fs::path plain_path(fs::path const& dir, std::string_view day) { return day_file(dir, day, ".log"); }
fs::path compressed_path(fs::path const& dir, std::string_view day) { return day_file(dir, day, ".log.zst"); }
fs::path seal_path(fs::path const& dir, std::string_view day) { return day_file(dir, day, ".sha256"); }

std::string today_key() { return util::format_date(util::local_today()); }

// Returns keys in ascending order without duplicates. A folder that cannot be opened gives an
// empty list, just like a folder with no days. Sealing relies on the order: the pass seals older
// days first, and the search for the previous seal walks the list backwards.
std::vector<std::string> all_days(fs::path const& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string const name = it->path().filename().string();
    if (name.size() <= PREFIX.size() || name.compare(0, PREFIX.size(), PREFIX) != 0) continue;
    for (auto suffix : SUFFIXES) {
      if (name.size() < PREFIX.size() + suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      // For "access-2026-03-05.log.zst" this takes 25 - 7 - 8 = 10 characters from position 7,
      // which is "2026-03-05".
      std::string key = name.substr(PREFIX.size(), name.size() - PREFIX.size() - suffix.size());
      if (util::parse_day_key(key)) out.push_back(std::move(key));
      break;
    }
  }
  std::sort(out.begin(), out.end());
  // unique drops only equal neighbours, so the sort must come first. A day with a compressed file
  // and a seal was added twice.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Newest first. A day that does not resolve, such as one with only a seal left, does not use up a
// place in the limit.
std::vector<std::string> available_days(fs::path const& dir, std::size_t limit) {
  std::vector<std::string> out;
  auto const days = all_days(dir);
  for (auto it = days.rbegin(); it != days.rend() && out.size() < limit; ++it)
    if (resolve_day(dir, *it)) out.push_back(*it);
  return out;
}

DayInfo day_info(fs::path const& dir, std::string_view day) {
  DayInfo info;
  info.date = day;
  auto const found = resolve_day(dir, day);
  // A day that was not found still reports the name and path its plain file would have.
  fs::path const path = found ? found->path : plain_path(dir, day);
  info.compressed = found && found->compressed;
  info.file_name = path.filename().string();
  info.file_path = path.string();

  auto const seal = read_seal(dir, day);
  auto seal_value = [&seal](char const* key) {
    auto const f = seal.find(key);
    return f == seal.end() ? std::string() : f->second;
  };
  auto fill_seal = [&] {
    if (seal.empty()) return;
    info.sealed_hash = seal_value("sha256");
    info.previous_hash = seal_value("previous_sha256");
    info.sealed_at = decimal_or_zero(seal_value("sealed_at"));
    info.signed_ = seal.contains("signature");
  };

  auto const hash = hash_day(dir, day);
  if (!hash) {
    // A sealed compressed day that no longer decodes was changed after
    // sealing: it cannot give back the sealed text, so it shows as tampered.
    if (found && hash.error().code == std::errc::illegal_byte_sequence) {
      fill_seal();
      info.tampered = !info.sealed_hash.empty();
    }
    return info;
  }
  info.exists = true;
  info.size_bytes = hash->bytes;
  info.line_count = hash->lines;
  info.current_hash = hash->sha256_hex;
  std::error_code ec;
  auto const disk = fs::file_size(path, ec);
  info.disk_bytes = ec ? info.size_bytes : disk;
  fill_seal();
  // Without a sealed hash both flags are false: the day is neither confirmed nor contradicted.
  info.verified = !info.sealed_hash.empty() && info.sealed_hash == info.current_hash;
  info.tampered = !info.sealed_hash.empty() && info.sealed_hash != info.current_hash;
  return info;
}

IoResult<void> export_day(fs::path const& dir, std::string_view day, fs::path const& destination) {
  // The source is opened before the destination is truncated, so asking for a missing day leaves
  // an existing destination file as it was.
  auto reader = open_day(dir, day);
  if (!reader)
    return {veradazud_types::in_error, IoError{std::make_error_code(std::errc::no_such_file_or_directory), DAY_MISSING}};
  VZ_TRY_ASSIGN(out, util::open_truncate(destination));
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    VZ_TRY_ASSIGN(n, reader->read(chunk));
    if (n == 0) break;
    VZ_TRY(util::write_all(out.get(), std::string_view(chunk.data(), n)));
  }
  auto const seal = seal_path(dir, day);
  auto seal_copy = destination;
  // Only the last extension is replaced: "day.log" gives "day.sha256". A destination already
  // called "day.sha256" maps to itself, which the check below catches.
  seal_copy.replace_extension("sha256");
  // The seal copy is a courtesy; it must never overwrite the export itself.
  if (seal_copy != destination && util::path_exists(seal)) {
    std::error_code ec;
    // The error code is ignored, so the export succeeds even when the seal cannot be copied.
    fs::copy_file(seal, seal_copy, fs::copy_options::overwrite_existing, ec);
  }
  return {};
}

}  // namespace veradazud_access_log_core::store
