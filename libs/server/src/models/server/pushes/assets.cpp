/*
 * Turns ids and names received as text into file paths, MIME types and store launch links. Each
 * path function first runs the id through sanitize_asset_id, then joins it to a folder below the
 * working root. Menu and background assets may still lie in an older folder, so they go through
 * resolve_asset_path, which moves a file on its first lookup. Push and update paths only make sure
 * that their folder exists. The remaining functions work on their arguments alone, and no state is
 * kept between calls.
 */
#include "veradazud_server/models/server/pushes/assets.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

using veradazud_types::in_error;
namespace cm = veradazud_types::types::client_menu;
namespace cs = veradazud_types::types::client_server;

namespace {

// Changes only the ASCII letters, whatever the locale; the bytes of a UTF-8 character pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string trimmed(std::string_view s) { return std::string(veradazud_types::text::trim(s)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The extension of the last path component: after its last "."; none when
// that "." is its first character or there is none.
std::optional<std::string> extension_of(std::string_view name) {
  // Both separators count on every platform, so a Windows path is cut correctly on Linux too.
  auto const slash = name.find_last_of("/\\");
  auto const base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto const dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "photo.tar.GZ" gives "gz". "photo." gives an empty extension rather than none; the MIME
  // lookups treat both as unknown.
  return ascii_lower(base.substr(dot + 1));
}

fs::path data_dir() { return app_paths::paths()->working_root; }

// A path result: a path also converts to the error text, so it is placed
// explicitly.
Result<fs::path> found(fs::path p) { return Result<fs::path>(boost::system::in_place_value, std::move(p)); }

// The id is checked before the disk is touched, so a refused id creates no folder. The file itself
// need not exist.
Result<fs::path> created_folder_path(fs::path const& folder, std::string_view id, std::string_view err) {
  auto const clean = sanitize_asset_id(id);
  if (!clean) return {in_error, ERR_INVALID_ASSET_ID};
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(folder, ec);
  if (ec) return {in_error, std::string(err) + ec.message()};
  return found(folder / *clean);
}

}  // namespace

std::optional<std::string> sanitize_asset_id(std::string_view id) {
  auto const t = veradazud_types::text::trim(id);
  // ".." needs this test of its own, because the loop below accepts dots. The two separators would
  // fail there as well.
  if (t.empty() || t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos ||
      t.find("..") != std::string_view::npos)
    return std::nullopt;
  // A list of allowed characters: " logo.png " is accepted as "logo.png", while "my logo.png" is
  // refused for its inner space.
  for (char ch : t) {
    bool const ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || is_digit(ch) || ch == '-' || ch == '.' ||
                    ch == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(t);
}

// The id must already be sanitized, since it is joined to both folders as it stands. A file in the
// current folder wins over one in the older folder.
Result<fs::path> resolve_asset_path(fs::path const& data, std::string_view kind, std::string_view older,
                                    std::string const& id) {
  auto const current = data / "assets" / std::string(kind) / id;
  auto const old = data / std::string(older) / id;
  std::error_code ec;
  (void)fs::symlink_status(current, ec);
  // No error means that an entry exists. The link itself is examined, not its target, so a
  // dangling link also counts as present and is not replaced by the older file.
  if (!ec) return found(current);
  ec.clear();
  (void)fs::symlink_status(old, ec);
  // Neither folder has the file. The current path is still returned, so success does not promise
  // that a file is there.
  if (ec) return found(current);
  // The rename needs its target folder to exist.
  fs::create_directories(current.parent_path(), ec);
  if (ec) return {in_error, "assetMigrationFailed:" + ec.message()};
  fs::rename(old, current, ec);
  // A rename cannot cross file systems, so a copy is tried next. If that fails too, the old file
  // is still in place for a later call.
  if (ec) {
    ec.clear();
    fs::copy_file(old, current, fs::copy_options::overwrite_existing, ec);
    if (ec) return {in_error, "assetMigrationFailed:" + ec.message()};
    std::error_code ignored;
    // A failure to delete is ignored: the copy is complete, and later lookups find the current
    // path first.
    fs::remove(old, ignored);
  }
  return found(current);
}

Result<fs::path> menu_asset_path(std::string_view id) {
  auto const clean = sanitize_asset_id(id);
  if (!clean) return {in_error, ERR_INVALID_ASSET_ID};
  // "logo.png" resolves to assets/menu/logo.png below the working root, after a move from
  // client_menu_assets/logo.png if it was only there.
  return resolve_asset_path(data_dir(), "menu", "client_menu_assets", *clean);
}

Result<fs::path> background_asset_path(std::string_view id) {
  auto const clean = sanitize_asset_id(id);
  if (!clean) return {in_error, ERR_INVALID_ASSET_ID};
  return resolve_asset_path(data_dir(), "background", "client_background_assets", *clean);
}

Result<fs::path> push_asset_path(std::string_view id) {
  return created_folder_path(data_dir() / "assets" / "push", id, "pushDirCreateFailed:");
}

Result<fs::path> update_asset_path(std::string_view id) {
  // The installer cache of client_updates.cpp gets its path here and relies on the folder having
  // been created.
  return created_folder_path(data_dir() / "updates", id, "updateDirCreateFailed:");
}

// Follows links, so a link to a regular file passes. A missing file, a folder or a failed lookup
// gives false.
bool is_servable_asset(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

// Goes by the name alone; the content is never read.
std::string detect_background_mime(std::string_view name) {
  auto const ext = extension_of(name);
  if (!ext) return "application/octet-stream";
  if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
  if (*ext == "png") return "image/png";
  if (*ext == "webp") return "image/webp";
  if (*ext == "bmp") return "image/bmp";
  if (*ext == "gif") return "image/gif";
  if (*ext == "mp4") return "video/mp4";
  if (*ext == "webm") return "video/webm";
  return "application/octet-stream";
}

// Differs from the background list: it knows svg and ico but no video, so "clip.mp4" is
// application/octet-stream here.
std::string detect_menu_asset_mime(std::string_view name) {
  auto const ext = extension_of(name);
  if (!ext) return "application/octet-stream";
  if (*ext == "png") return "image/png";
  if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
  if (*ext == "webp") return "image/webp";
  if (*ext == "gif") return "image/gif";
  if (*ext == "bmp") return "image/bmp";
  if (*ext == "svg") return "image/svg+xml";
  if (*ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

std::string detect_update_mime(std::string_view id) {
  auto const s = ascii_lower(id);
  // Whole suffixes are compared because extension_of would see only "gz" in "update.app.tar.gz".
  auto const ends = [&](std::string_view e) { return s.size() >= e.size() && s.ends_with(e); };
  if (ends(".zip")) return "application/zip";
  if (ends(".tar.gz") || ends(".tgz")) return "application/gzip";
  if (ends(".appimage")) return "application/x-executable";
  if (ends(".exe")) return "application/x-msdownload";
  if (ends(".msi")) return "application/x-msi";
  if (ends(".dmg")) return "application/x-apple-diskimage";
  if (ends(".deb")) return "application/vnd.debian.binary-package";
  return "application/octet-stream";
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space becomes "%20".
std::string encode_uri_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index outside HEX.
    auto const b = static_cast<unsigned char>(c);
    bool const keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 0xF]);
    }
  }
  return out;
}

std::string menu_app_path_for_platform(cm::MenuApp const& app, std::string_view platform) {
  auto const p = ascii_lower(veradazud_types::text::trim(platform));
  std::optional<std::string> const* chosen = nullptr;
  // "darwin" contains "win", so the test asks for "windows" or exactly "win32".
  if (p.find("windows") != std::string::npos || p == "win32") {
    chosen = &app.windows_path;
  } else if (p.find("linux") != std::string::npos) {
    chosen = &app.linux_path;
  } else if (p.find("macos") != std::string::npos || p.find("mac os") != std::string::npos ||
             p.find("darwin") != std::string::npos || p == "mac" || p == "osx") {
    chosen = &app.macos_path;
  }
  // An unknown platform, an unset path and a blank path all fall back to exe_path.
  if (chosen != nullptr && *chosen) {
    auto t = trimmed(**chosen);
    if (!t.empty()) return t;
  }
  return trimmed(app.exe_path);
}

// Trailing separators are dropped first: "C:\Games\Foo\" gives "Foo", and a path of separators
// only gives an empty string.
std::string basename_from_any_path(std::string_view path) {
  auto t = veradazud_types::text::trim(path);
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  auto const cut = t.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? t : t.substr(cut + 1));
}

std::string normalize_store_platform(std::string_view store_platform) {
  auto const s = ascii_lower(veradazud_types::text::trim(store_platform));
  if (s.empty()) return "none";
  if (s == "steam") return "steam";
  if (s == "epic" || s == "epicgames" || s == "epic_games" || s == "epic-games") return "epic";
  if (s == "gog" || s == "gog_galaxy" || s == "gog-galaxy") return "gog";
  return "none";
}

// Only Steam ids are reduced to digits, trying the most specific form first; ids of other stores
// are just trimmed.
std::string normalize_store_app_id(std::string_view store_key, std::optional<std::string> const& store_app_id) {
  auto const id = trimmed(store_app_id.value_or(""));
  if (id.empty() || store_key != "steam") return id;
  auto const digits_from = [&](std::size_t i) {
    std::string d;
    while (i < id.size() && is_digit(id[i])) d.push_back(id[i++]);
    return d;
  };
  if (auto const at = id.find("appid="); at != std::string::npos) {
    if (auto d = digits_from(at + 6); !d.empty()) return d;
  }
  if (auto const app = id.find("/app/"); app != std::string::npos) {
    // Skips the five characters of "/app/" and any doubled slashes: "/app//730/Name" gives "730".
    auto i = app + 5;
    while (i < id.size() && id[i] == '/') ++i;
    if (auto d = digits_from(i); !d.empty()) return d;
  }
  {
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (!is_digit(id[i])) continue;
      auto d = digits_from(i);
      // Single digits are passed over as probably part of a name: "part 2 id 440" gives "440".
      if (d.size() >= 2) return d;
      i += d.size();
    }
  }
  // Without a longer run the text comes back whole, so "7" stays "7".
  return id;
}

std::optional<std::string> normalize_menu_launch_uri(std::optional<std::string> const& launch_uri) {
  if (!launch_uri) return std::nullopt;
  auto const t = trimmed(*launch_uri);
  if (t.empty()) return std::nullopt;
  // Lowered only for the comparison; the address is returned in its own case.
  auto const lower = ascii_lower(t);
  for (std::string_view scheme : {"steam://", "goggalaxy://", "com.epicgames.launcher://", "http://", "https://"})
    if (lower.starts_with(scheme)) return t;
  if (t.find('.') == std::string::npos) return std::nullopt;
  if (std::any_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; })) return std::nullopt;
  return "https://" + t;
}

// Expects a key as normalize_store_platform returns it; "none" or another spelling gives no link.
std::optional<std::string> default_launch_uri_for_store(std::string_view store_key, std::string_view app_id) {
  auto const id = trimmed(app_id);
  if (id.empty()) return std::nullopt;
  if (store_key == "steam") return "steam://run/" + id;
  if (store_key == "epic") return "com.epicgames.launcher://apps/" + encode_uri_component(id) + "?action=launch&silent=true";
  if (store_key == "gog") return "goggalaxy://openGameView/" + encode_uri_component(id);
  return std::nullopt;
}

cs::AppInfo running_app_to_app_info(cs::RunningAppState const& app) {
  cs::AppInfo out;
  out.name = app.app_name;
  out.path = app.app_exec;
  out.title = app.app_title;
  out.icon = app.icon;
  out.run_time = app.run_time;
  out.pid = app.pid;
  // A negative time becomes 0; a plain cast would turn -1 into the largest unsigned value.
  out.start_time = app.start_time < 0 ? 0 : static_cast<std::uint64_t>(app.start_time);
  return out;
}

}  // namespace veradazud_server::models::server
