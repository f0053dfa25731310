#include "commands/members/member_file_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "commands/menu/asset_ids.hpp"
#include "commands/members/member_text.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace fs = std::filesystem;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

constexpr char LOG_TARGET[] = "veradazud_server::commands";
constexpr std::size_t CHUNK = 131072;

std::string errno_text(int e) { return std::strerror(e); }

std::string hex(unsigned char const* p, std::size_t n) { return veradazud_types::crypto::hex_lower({p, n}); }

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string random_uuid_hex() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return hex(b.data(), b.size());
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtx {
  EVP_MD_CTX* p = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(p); }
};

bool write_all(int fd, char const* p, std::size_t n) {
  while (n > 0) {
    auto const w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

Result<fs::path> member_files_path(std::string_view member_id) {
  auto id = sanitize_asset_id(member_id);
  if (!id) return {in_error, id.error()};
  auto const paths = veradazud_server::models::app_paths::paths();
  if (!paths) return {in_error, MEMBER_FILE_DIRECTORY_CREATE_FAILED};
  return Result<fs::path>(boost::system::in_place_value, paths->members_dir / *id / "files");
}

Result<void> ensure_member_files_dir(fs::path const& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    vzlog::error(LOG_TARGET, "failed to create member files directory", {{"error", ec.message()}});
    return {in_error, MEMBER_FILE_DIRECTORY_CREATE_FAILED};
  }
  return {};
}

std::string member_file_storage_name(fs::path const& source) {
  auto name = random_uuid_hex();
  auto const last = source.filename().string();
  auto const dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  auto const ext_raw = std::string_view(last).substr(dot + 1);
  if (!member_text::is_clean_text(ext_raw)) return name;
  auto const ext = veradazud_types::text::trim(ext_raw);
  if (ext.empty() || ext.size() > 16) return name;
  for (char ch : ext) {
    bool const ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!ok) return name;
  }
  return name + "." + veradazud_types::text::ascii_lower(ext);
}

Result<std::string> member_file_original_name(fs::path const& source) {
  auto const last = source.filename().string();
  if (last.empty() || !member_text::is_clean_text(last)) return {in_error, MEMBER_FILE_SOURCE_NAME_INVALID};
  return validate_member_file_disk_name(last);
}

Result<std::string> validate_member_file_disk_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return {in_error, MEMBER_FILE_SOURCE_NAME_INVALID};
  }
  return Result<std::string>(boost::system::in_place_value, std::string(name));
}

Result<CopiedMemberFile> copy_member_file_and_hash(fs::path const& source, fs::path const& target) {
  // Opened without waiting, so that a pipe put in the file's place after the
  // caller looked at it cannot hang the copy; only a regular file is read.
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) {
    vzlog::error(LOG_TARGET, "failed to open member file source",
                 {{"path", source.string()}, {"error", errno_text(errno)}});
    return {in_error, MEMBER_FILE_SOURCE_OPEN_FAILED};
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {in_error, MEMBER_FILE_SOURCE_NOT_A_FILE};

  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (out.fd < 0) {
    if (errno == EEXIST) return {in_error, MEMBER_FILE_ALREADY_EXISTS};
    vzlog::error(LOG_TARGET, "failed to create member file target",
                 {{"path", target.string()}, {"error", errno_text(errno)}});
    return {in_error, MEMBER_FILE_COPY_FAILED};
  }

  MdCtx md;
  std::string failure;
  if (!md.p || EVP_DigestInit_ex(md.p, EVP_sha256(), nullptr) != 1) failure = MEMBER_FILE_COPY_FAILED;
  std::uint64_t count = 0;
  std::vector<char> buf(CHUNK);
  while (failure.empty()) {
    auto const n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      vzlog::error(LOG_TARGET, "failed while reading member file",
                   {{"path", source.string()}, {"error", errno_text(errno)}});
      failure = MEMBER_FILE_COPY_FAILED;
      break;
    }
    if (n == 0) break;
    if (!write_all(out.fd, buf.data(), static_cast<std::size_t>(n))) {
      vzlog::error(LOG_TARGET, "failed while writing member file",
                   {{"path", target.string()}, {"error", errno_text(errno)}});
      failure = MEMBER_FILE_COPY_FAILED;
      break;
    }
    EVP_DigestUpdate(md.p, buf.data(), static_cast<std::size_t>(n));
    if (count > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(n)) {
      failure = MEMBER_FILE_TOO_LARGE_CODE;
      break;
    }
    count += static_cast<std::uint64_t>(n);
  }
  if (failure.empty() && ::fsync(out.fd) != 0) {
    vzlog::error(LOG_TARGET, "failed to sync member file", {{"path", target.string()}, {"error", errno_text(errno)}});
    failure = MEMBER_FILE_COPY_FAILED;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failure.empty() && EVP_DigestFinal_ex(md.p, digest, &len) != 1) failure = MEMBER_FILE_COPY_FAILED;
  ::close(out.fd);
  out.fd = -1;
  if (!failure.empty()) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      vzlog::error(LOG_TARGET, "failed to remove partial member file",
                   {{"path", target.string()}, {"cleanup_error", errno_text(errno)}});
    }
    return {in_error, failure};
  }
  return CopiedMemberFile{count, hex(digest, len)};
}

std::string member_file_mime_type(fs::path const& source) {
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"pdf", "application/pdf"},   {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
      {"bmp", "image/bmp"},         {"tif", "image/tiff"},       {"tiff", "image/tiff"},
      {"heic", "image/heic"},       {"svg", "image/svg+xml"},    {"txt", "text/plain"},
      {"csv", "text/csv"},          {"htm", "text/html"},        {"html", "text/html"},
      {"json", "application/json"}, {"xml", "application/xml"},  {"zip", "application/zip"},
      {"gz", "application/gzip"},   {"7z", "application/x-7z-compressed"},
      {"rtf", "application/rtf"},   {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},        {"mp4", "video/mp4"},
  };
  auto const ext = veradazud_types::text::ascii_lower(source.extension().string());
  if (ext.size() > 1) {
    for (auto const& [e, type] : TABLE) {
      if (ext.substr(1) == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace VeradAzud::commands
