/*
 * Stores menu images under names built from the SHA-256 of their content, so equal content ends up
 * in one file. A source path is opened and read under a size cap, and its bytes then take the same
 * route as bytes handed in directly: the type is settled, raster formats are turned into WebP, and
 * the result is hashed and written. Writing goes through a temporary file linked into place, so a
 * target name appears only once its content is complete.
 */
#include "veradazud_server/models/menu_assets/menu_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "veradazud_server/models/menu_assets/image_webp.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::menu_assets {

namespace {

namespace fs = std::filesystem;
namespace text = veradazud_types::text;
using veradazud_types::in_error;
using veradazud_types::Result;
using Pair = std::pair<std::string_view, std::string_view>;

// Each pair is MIME type, then extension without a dot; the extension becomes the suffix of the
// asset id.
constexpr Pair PNG{"image/png", "png"};
constexpr Pair JPEG{"image/jpeg", "jpg"};
constexpr Pair GIF{"image/gif", "gif"};
constexpr Pair WEBP{"image/webp", "webp"};
constexpr Pair BMP{"image/bmp", "bmp"};
constexpr Pair SVG{"image/svg+xml", "svg"};
constexpr Pair ICO{"image/x-icon", "ico"};

// The length is checked first so that memcmp stays inside the span: "WEBP" at offset 8 needs at
// least 12 bytes.
bool starts(std::span<std::uint8_t const> b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// SVG and ICO have no signature here, so they are accepted only through a declared MIME type or
// extension. The literals convert to string_view up to their first zero byte, so a signature
// containing one would need an explicit length.
std::optional<Pair> sniffed_type(std::span<std::uint8_t const> b) {
  if (starts(b, "\x89PNG\r\n\x1a\n")) return PNG;
  if (starts(b, "\xFF\xD8\xFF")) return JPEG;
  if (starts(b, "GIF89a") || starts(b, "GIF87a")) return GIF;
  // RIFF is a container shared with other formats, so the tag after the four length bytes decides.
  if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return WEBP;
  if (starts(b, "BM")) return BMP;
  return std::nullopt;
}

// The type a store takes for these bytes: the content's signature, else
// the declared MIME type or extension.
std::optional<Pair> asset_type(std::span<std::uint8_t const> b, std::optional<std::string_view> mime,
                               std::optional<std::string_view> extension) {
  auto type = sniffed_type(b);
  if (!type) type = canonical_menu_asset_type(mime, extension);
  return type;
}

std::string hex(unsigned char const* p, std::size_t n) { return veradazud_types::crypto::hex_lower({p, n}); }

std::string errno_text(int e) { return std::strerror(e); }

// Closes the descriptor on every return path; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Throws when hashing fails, unlike the functions here that return a Result.
std::string sha256_hex(std::span<std::uint8_t const> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return hex(digest.data(), len);
}

// A write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An empty span succeeds without a write.
Result<void> write_all(int fd, std::span<std::uint8_t const> bytes) {
  auto const* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    auto const w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return {in_error, errno_text(errno)};
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<void> write_file_once(fs::path const& target, std::span<std::uint8_t const> bytes) {
  return write_file_once_from(target, [bytes](int fd) { return write_all(fd, bytes); });
}

// An existing target is left as it is and counts as success, without fill being called. That suits
// names derived from content; it cannot be used to update a file.
Result<void> write_file_once_from(fs::path const& target, std::function<Result<void>(int fd)> const& fill) {
  std::error_code ec;
  // The status is that of the name itself, so even a dangling symlink counts as existing.
  auto const st = fs::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return {in_error, ec.message()};
  if (fs::exists(st)) return {};
  std::array<unsigned char, 8> r{};
  if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) return {in_error, "random bytes unavailable"};
  // The temporary file sits beside the target because a hard link cannot cross file systems.
  // Random bytes in the name keep parallel writers of one target apart.
  auto const tmp = target.parent_path() / ("." + target.filename().string() + "." + hex(r.data(), r.size()) + ".tmp");
  Fd f;
  f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (f.fd < 0) return {in_error, errno_text(errno)};
  // Callers build the message before the unlink runs, so the unlink cannot change the errno being
  // reported.
  auto fail = [&](std::string why) -> Result<void> {
    ::unlink(tmp.c_str());
    return {in_error, std::move(why)};
  };
  if (auto filled = fill(f.fd); !filled) return fail(filled.error());
  // Content is flushed before the target name is created, so that a crash does not leave the name
  // on data that never reached the disk.
  if (::fsync(f.fd) != 0) return fail(errno_text(errno));
  // Closed by hand because close can still report a write error. The descriptor is set to -1
  // either way, or the destructor would close it a second time.
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(errno_text(errno));
  }
  f.fd = -1;
  // Unlike rename, link does not replace an existing name. EEXIST means another writer got there
  // after the check above, which counts as success.
  if (::link(tmp.c_str(), target.c_str()) != 0 && errno != EEXIST) return fail(errno_text(errno));
  ::unlink(tmp.c_str());
  return {};
}

OpenedFile::~OpenedFile() {
  if (fd >= 0) ::close(fd);
}

// The type is checked on the open descriptor, not on the path, so the file checked is the file
// later read. A failed open, whatever its cause, is reported as NotARegularFile.
Result<OpenedFile, OpenError> open_regular_file(fs::path const& path) {
  using R = Result<OpenedFile, OpenError>;
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return R{in_error, OpenError{OpenFailure::NotARegularFile, errno_text(errno)}};
  OpenedFile f;
  f.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return R{in_error, OpenError{OpenFailure::Io, errno_text(errno)}};
  if (!S_ISREG(st.st_mode)) return R{in_error, OpenError{OpenFailure::NotARegularFile, "not a regular file"}};
  // Non-blocking mode was needed only for the open; it is cleared so that later reads behave
  // normally.
  int const flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return R{in_error, OpenError{OpenFailure::Io, errno_text(errno)}};
  }
  f.size = static_cast<std::uint64_t>(st.st_size);
  return R{boost::system::in_place_value, std::move(f)};
}

// An empty optional means the file exceeds max_bytes, while an error means a read failed. The size
// taken at open is only a first guess, as the file may have grown since. With a limit of 10 and a
// size of 4 the buffer starts at 5 bytes; if that fills, it grows to 11, and an eleventh byte
// proves the file too large.
Result<std::optional<std::vector<std::uint8_t>>> read_opened_file(OpenedFile& file, std::uint64_t max_bytes) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  // The spare byte lets the end of the file be seen without growing the buffer. max_bytes must be
  // below the largest 64-bit value, or the sum wraps to zero.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(file.size, max_bytes) + 1));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (got > max_bytes) return R{boost::system::in_place_value, std::nullopt};
      out.resize(std::min<std::uint64_t>(max_bytes + 1, got * 2 + 1));
    }
    // The buffer has room at this point, so a result of 0 can only mean the end of the file.
    auto const n = ::read(file.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return R{in_error, errno_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return R{boost::system::in_place_value, std::nullopt};
  out.resize(got);
  return R{boost::system::in_place_value, std::move(out)};
}

Result<fs::path> assets_subdir(std::string_view name) {
  auto const paths = veradazud_server::models::app_paths::paths();
  if (!paths) return {in_error, "data folders are not resolved"};
  auto dir = paths->assets_dir / std::string(name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The last test keeps an error from is_directory itself from being replaced by not_a_directory.
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return {in_error, ec.message()};
  return Result<fs::path>(boost::system::in_place_value, std::move(dir));
}

Result<fs::path> menu_assets_dir() { return assets_subdir("menu"); }

// The MIME type wins over the extension: "image/jpg" with "png" gives JPEG. A MIME type that
// matches no entry falls through to the extension.
std::optional<Pair> canonical_menu_asset_type(std::optional<std::string_view> mime,
                                              std::optional<std::string_view> extension) {
  if (mime) {
    auto const m = text::ascii_lower(text::trim(*mime));
    // The shortest entries, such as "image/png", have 9 characters, so anything shorter cannot
    // match.
    if (m.size() >= 9) {
      static constexpr std::pair<std::string_view, Pair> BY_MIME[] = {
          {"image/png", PNG}, {"image/jpeg", JPEG},   {"image/jpg", JPEG},    {"image/webp", WEBP},
          {"image/bmp", BMP}, {"image/gif", GIF},     {"image/svg+xml", SVG}, {"image/x-icon", ICO},
          {"image/vnd.microsoft.icon", ICO}};
      for (auto const& [prefix, pair] : BY_MIME) {
        // Matching by prefix lets parameters follow, as in "image/png; q=1".
        if (std::string_view(m).starts_with(prefix)) return pair;
      }
    }
  }
  if (extension) {
    auto const e = text::ascii_lower(text::trim(*extension));
    static constexpr std::pair<std::string_view, Pair> BY_EXT[] = {{"png", PNG}, {"jpg", JPEG}, {"jpeg", JPEG},
                                                                   {"webp", WEBP}, {"bmp", BMP}, {"gif", GIF},
                                                                   {"svg", SVG}, {"ico", ICO}};
    for (auto const& [name, pair] : BY_EXT) {
      if (e == name) return pair;
    }
  }
  return std::nullopt;
}

// Either argument is enough, and both are compared exactly, so they must already be in lower case.
// SVG and ICO give false and are therefore stored unconverted.
bool is_raster_image_asset(std::string_view mime, std::string_view extension) {
  for (std::string_view m : {"image/png", "image/jpeg", "image/webp", "image/bmp", "image/gif"}) {
    if (mime == m) return true;
  }
  for (std::string_view e : {"png", "jpg", "jpeg", "webp", "bmp", "gif"}) {
    if (extension == e) return true;
  }
  return false;
}

// "a.tar.GZ" gives "gz" and ".png" gives nothing, while "photo." gives an empty string rather than
// no value.
std::optional<std::string> file_name_extension(std::string_view file_name) {
  auto const slash = file_name.find_last_of("/\\");
  auto const last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto const dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::ascii_lower(last.substr(dot + 1));
}

// The type is refused before the size, and store_menu_asset_file keeps the same order. The limit
// applies to declared_size, before any conversion.
Result<ClientMenuAssetRegistration> store_menu_asset_bytes(std::span<std::uint8_t const> bytes,
                                                           std::optional<std::string_view> mime,
                                                           std::optional<std::string_view> extension,
                                                           std::uint64_t declared_size) {
  auto type = asset_type(bytes, mime, extension);
  if (!type) return {in_error, MENU_ASSET_TYPE_NOT_SUPPORTED};
  if (declared_size > MENU_ASSET_MAX_BYTES) return {in_error, MENU_ASSET_TOO_LARGE};
  std::vector<std::uint8_t> converted;
  // This view points at either the input or converted, so converted must stay unchanged until the
  // file is written.
  std::span<std::uint8_t const> stored = bytes;
  if (is_raster_image_asset(type->first, type->second)) {
    auto webp =
        convert_image_to_webp_bounded(bytes, MENU_ASSET_BOX_WIDTH, MENU_ASSET_BOX_HEIGHT, MENU_ASSET_WEBP_QUALITY);
    if (!webp) return {in_error, MENU_ASSET_IMAGE_CONVERT_FAILED};
    converted = std::move(*webp);
    stored = converted;
    type = WEBP;
  }
  ClientMenuAssetRegistration reg;
  // The hash covers the bytes as stored, after conversion, so it matches the file on disk and not
  // the picture handed in.
  reg.checksum = sha256_hex(stored);
  reg.asset_id = reg.checksum + "." + std::string(type->second);
  reg.mime = std::string(type->first);
  reg.size = stored.size();
  auto dir = menu_assets_dir();
  if (!dir) return {in_error, dir.error()};
  auto const target = *dir / reg.asset_id;
  auto written = write_file_once(target, stored);
  if (!written) return {in_error, written.error()};
  reg.local_path = path_text(target);
  return reg;
}

std::string path_text(fs::path const& path) { return veradazud_db::maintenance::lossy_utf8(path.string()); }

// An extension that lossy_utf8 would alter counts as missing.
std::optional<std::string> source_extension(fs::path const& source) {
  auto ext = file_name_extension(source.string());
  if (!ext || veradazud_db::maintenance::lossy_utf8(*ext) != *ext) return std::nullopt;
  return ext;
}

// An extension is required even when the content has a known signature, and it is checked before
// anything is read.
Result<ClientMenuAssetRegistration> store_menu_asset_file(fs::path const& source) {
  auto file = open_regular_file(source);
  if (!file) {
    if (file.error().kind == OpenFailure::NotARegularFile) return {in_error, MENU_ASSET_SOURCE_NOT_FOUND};
    return {in_error, file.error().text};
  }
  auto const ext = source_extension(source);
  if (!ext) return {in_error, MENU_ASSET_EXTENSION_REQUIRED};
  auto bytes = read_opened_file(*file, MENU_ASSET_MAX_BYTES);
  if (!bytes) return {in_error, bytes.error()};
  if (!*bytes) {
    // Past the limit: the type is still the first refusal, told from the
    // file's first bytes.
    std::array<std::uint8_t, 16> head{};
    // pread starts at offset 0 although the earlier reads moved the file position. If it fails,
    // the span is empty and the extension alone decides.
    auto const n = ::pread(file->fd, head.data(), head.size(), 0);
    auto const seen = std::span<std::uint8_t const>(head.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!asset_type(seen, std::nullopt, *ext)) return {in_error, MENU_ASSET_TYPE_NOT_SUPPORTED};
    return {in_error, MENU_ASSET_TOO_LARGE};
  }
  auto const& content = **bytes;
  return store_menu_asset_bytes(content, std::nullopt, *ext, content.size());
}

}  // namespace veradazud_server::models::menu_assets
