#include "veradazud_server/models/app_paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "veradazud_types/log.hpp"

namespace veradazud_server::models::app_paths {

namespace {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

constexpr char LOG_TARGET[] = "veradazud_server::models::app_paths";
constexpr std::size_t MAX_ROOT_BYTES = 4096;

std::string trim(std::string_view s) {
  auto const is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The trimmed text of a configured root; nothing for an absent or blank one.
std::optional<std::string> configured(std::optional<std::string> const& root) {
  if (!root) return std::nullopt;
  auto t = trim(*root);
  if (t.empty()) return std::nullopt;
  return t;
}

// Path text with invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string const& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto const n = in.size();
  while (i < n) {
    auto const c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

struct State {
  std::shared_mutex mu;
  AppPathsConfig config;
  std::shared_ptr<ResolvedPaths const> paths;
  std::optional<UnavailableRoot> unavailable_data_root;
};

State& state() {
  static State* s = [] {
    auto* st = new State();
    st->paths = std::make_shared<ResolvedPaths const>(resolve(AppPathsConfig{}, temp_dir() / LEGACY_DIR_NAME));
    return st;
  }();
  return *s;
}

struct Notes {
  std::mutex mu;
  std::vector<std::string> list;
};

Notes& notes() {
  static Notes n;
  return n;
}

std::optional<std::string> env(char const* name) {
  char const* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  return std::nullopt;
}

// The optional text slot of a root, for reading or replacing one of them.
std::optional<std::string>& slot_of(AppPathsConfig& c, LogFolderTarget t) {
  switch (t) {
    case LogFolderTarget::AccessLogs: return c.access_logs_root;
    case LogFolderTarget::AppLogs: return c.app_logs_root;
    case LogFolderTarget::Downloads: return c.downloads_root;
    case LogFolderTarget::ProfileLayers: return c.profile_layers_root;
  }
  return c.app_logs_root;
}

Result<void> decode_root(nlohmann::json const& v, std::optional<std::string>& out, char const* key) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return {in_error, std::string("invalid type for `") + key + "`, expected a string"};
  out = v.get<std::string>();
  return {};
}

Result<AppPathsConfig> decode_pointer(std::string const& text) {
  // The reader refuses a field given twice; the JSON parser would keep the
  // last one, so repeated top-level keys are caught while parsing.
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  nlohmann::json::parser_callback_t const cb = [&](int depth, nlohmann::json::parse_event_t ev,
                                                   nlohmann::json& parsed) {
    if (ev == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      auto const& k = parsed.get_ref<std::string const&>();
      if (!seen.insert(k).second && !duplicate) duplicate = k;
    }
    return true;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, cb);
  } catch (nlohmann::json::exception const& e) {
    return {in_error, e.what()};
  }
  if (!j.is_object()) return {in_error, "invalid type: expected struct AppPathsConfig"};
  AppPathsConfig c;
  static constexpr char const* KEYS[] = {"version", "working_root", "access_logs_root", "app_logs_root",
                                         "downloads_root", "profile_layers_root"};
  if (duplicate && std::find_if(std::begin(KEYS), std::end(KEYS), [&](char const* k) { return *duplicate == k; }) !=
                       std::end(KEYS)) {
    return {in_error, "duplicate field `" + *duplicate + "`"};
  }
  if (auto it = j.find("version"); it != j.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) {
      return {in_error, "invalid value for `version`, expected u32"};
    }
    c.version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  struct Slot {
    char const* key;
    std::optional<std::string> AppPathsConfig::*member;
  };
  static constexpr Slot SLOTS[] = {{"working_root", &AppPathsConfig::working_root},
                                   {"access_logs_root", &AppPathsConfig::access_logs_root},
                                   {"app_logs_root", &AppPathsConfig::app_logs_root},
                                   {"downloads_root", &AppPathsConfig::downloads_root},
                                   {"profile_layers_root", &AppPathsConfig::profile_layers_root}};
  for (auto const& s : SLOTS) {
    if (auto it = j.find(s.key); it != j.end()) VZ_TRY(decode_root(*it, c.*(s.member), s.key));
  }
  return c;
}

std::shared_ptr<ResolvedPaths const> install_locked(State& s, fs::path const& default_root, AppPathsConfig config) {
  auto p = std::make_shared<ResolvedPaths const>(resolve(config, default_root));
  s.config = std::move(config);
  s.paths = p;
  return p;
}

}  // namespace

fs::path find_default_config_dir() {
  auto const legacy = legacy_default_config_dir();
  std::error_code ec;
  if (fs::exists(legacy / "db" / "veradazud.db", ec) || fs::exists(legacy / POINTER_FILE_NAME, ec)) {
    // The pointer's folder when it names one: the line tells where the data
    // actually is, not where the pointer lies.
    auto root = legacy;
    if (auto const pointer = parse_pointer(legacy / POINTER_FILE_NAME))
      if (auto const working = configured(pointer->working_root)) root = fs::path(*working);
    note_resolution("[paths] existing install keeps its data root at " + root.string());
    return legacy;
  }
  return fs::path(INSTALL_DEFAULT_ROOT);
}

// ---- platform folders ------------------------------------------------------------

fs::path temp_dir() {
  if (auto t = env("TMPDIR")) return fs::path(*t);
  return fs::path("/tmp");
}

fs::path user_config_dir() {
  if (auto x = env("XDG_CONFIG_HOME"); x && fs::path(*x).is_absolute()) return fs::path(*x);
  if (auto h = home_dir()) return *h / ".config";
  return temp_dir();
}

std::optional<fs::path> user_download_dir() {
  // XDG user directories: XDG_DOWNLOAD_DIR="$HOME/Downloads" in user-dirs.dirs.
  std::ifstream in(user_config_dir() / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    auto const t = trim(line);
    static constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
    if (t.rfind(KEY, 0) != 0) continue;
    auto v = t.substr(KEY.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) {
      auto const h = home_dir();
      if (!h) return std::nullopt;
      v = h->string() + v.substr(5);
    }
    if (v.empty() || !fs::path(v).is_absolute()) return std::nullopt;
    return fs::path(v);
  }
  return std::nullopt;
}

fs::path legacy_default_config_dir() { return user_config_dir() / LEGACY_DIR_NAME; }

fs::path default_config_dir_for_install() {
  static fs::path const D = find_default_config_dir();
  return D;
}

fs::path platform_app_log_dir() { return default_config_dir_for_install() / "logs"; }

// ---- resolution ------------------------------------------------------------------

ResolvedPaths resolve(AppPathsConfig const& config, fs::path const& default_root) {
  ResolvedPaths p;
  auto const working = configured(config.working_root);
  auto const access = configured(config.access_logs_root);
  auto const app_logs = configured(config.app_logs_root);
  auto const downloads = configured(config.downloads_root);
  auto const layers = configured(config.profile_layers_root);

  p.default_root = default_root;
  p.working_root = working ? fs::path(*working) : default_root;
  auto const& w = p.working_root;
  p.db_file = w / "db" / "veradazud.db";
  p.backups_dir = w / "backups";
  p.settings_dir = w / "settings";
  p.settings_file = w / "settings" / "settings.json";
  p.assets_dir = w / "assets";
  p.recordings_dir = w / "recordings";
  p.clients_dir = w / "clients";
  p.consoles_dir = w / "consoles";
  p.members_dir = w / "members";
  p.appdata_dir = w / "appdata";
  p.screens_dir = default_root / "screens";
  p.default_access_logs_dir = w / "access-logs";
  p.access_logs_dir = access ? fs::path(*access) : p.default_access_logs_dir;
  p.default_app_logs_dir = working ? w / "logs" : default_root / "logs";
  p.app_logs_dir = app_logs ? fs::path(*app_logs) : p.default_app_logs_dir;
  auto const dl = user_download_dir();
  p.default_downloads_dir = dl ? *dl / "VeradAzud" : w / "downloads";
  p.downloads_dir = downloads ? fs::path(*downloads) : p.default_downloads_dir;
  p.default_profile_layers_dir = w / "profile-layers";
  p.profile_layers_dir = layers ? fs::path(*layers) : p.default_profile_layers_dir;
  p.working_root_is_default = !working;
  p.access_logs_is_default = !access;
  p.app_logs_is_default = !app_logs;
  p.downloads_is_default = !downloads;
  p.profile_layers_is_default = !layers;
  return p;
}

std::shared_ptr<ResolvedPaths const> paths() {
  auto& s = state();
  std::shared_lock lk(s.mu);
  return s.paths;
}

AppPathsConfig current_config() {
  auto& s = state();
  std::shared_lock lk(s.mu);
  return s.config;
}

void init(fs::path const& default_root, AppPathsConfig config) {
  auto& s = state();
  std::unique_lock lk(s.mu);
  install_locked(s, default_root, std::move(config));
}

AppPathsConfig init_guarded(fs::path const& default_root) {
  auto config = read_pointer(default_root);
  // The data root holds the database and the settings: falling back to the
  // default root would show staff an empty cafe and book every sale into a
  // file nobody reads, and creating it would hide a disk that is not mounted.
  std::optional<UnavailableRoot> unavailable;
  if (auto const root = configured(config.working_root)) {
    if (auto r = check_existing_root(fs::path(*root)); !r) {
      vzlog::error(LOG_TARGET, "configured data folder is unavailable at boot; no database is made elsewhere",
                   {{"root", "data"}, {"path", *root}, {"error", r.error()}});
      unavailable = UnavailableRoot{*root, r.error()};
    }
  }
  struct Guarded {
    char const* name;
    std::optional<std::string> AppPathsConfig::*member;
  };
  static constexpr Guarded GUARDED[] = {{"accessLogs", &AppPathsConfig::access_logs_root},
                                        {"appLogs", &AppPathsConfig::app_logs_root}};
  for (auto const& g : GUARDED) {
    auto const root = configured(config.*(g.member));
    if (!root) continue;
    if (auto r = validate_root(fs::path(*root)); !r) {
      vzlog::error(LOG_TARGET, "configured folder root is unavailable at boot; falling back to the default location",
                   {{"root", g.name}, {"path", *root}, {"error", r.error()}});
      (config.*(g.member)).reset();
    }
  }
  init(default_root, config);
  {
    auto& s = state();
    std::unique_lock lk(s.mu);
    s.unavailable_data_root = std::move(unavailable);
  }
  return config;
}

std::optional<UnavailableRoot> unavailable_data_root() {
  auto& s = state();
  std::shared_lock lk(s.mu);
  return s.unavailable_data_root;
}

Result<void> check_existing_root(fs::path const& root) {
  std::error_code ec;
  if (root.is_absolute() && !fs::exists(root, ec)) return {in_error, "folders.error.missing"};
  // validate_root creates nothing for a folder that exists.
  return validate_root(root);
}

// ---- pointer file ------------------------------------------------------------------

std::optional<AppPathsConfig> parse_pointer(fs::path const& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto r = decode_pointer(ss.str());
  if (!r) {
    vzlog::error(LOG_TARGET, "locations.json parse failed; ignoring this copy",
                 {{"path", file.string()}, {"error", r.error()}});
    return std::nullopt;
  }
  return std::move(*r);
}

AppPathsConfig read_pointer(fs::path const& default_root) {
  if (auto c = parse_pointer(default_root / POINTER_FILE_NAME)) return *c;
  auto const legacy = legacy_default_config_dir();
  if (std::vector(legacy.begin(), legacy.end()) != std::vector(default_root.begin(), default_root.end())) {
    if (auto c = parse_pointer(legacy / POINTER_FILE_NAME)) {
      note_resolution("[paths] relocation pointer read from its legacy home");
      return *c;
    }
  }
  return AppPathsConfig{};
}

Result<void> validate_root(fs::path const& candidate) {
  auto const text = trim(lossy_utf8(candidate.string()));
  if (text.empty()) return {in_error, "folders.error.empty"};
  if (text.size() > MAX_ROOT_BYTES) return {in_error, "folders.error.tooLong"};
  if (text.find('\0') != std::string::npos) return {in_error, "folders.error.invalid"};
  if (!candidate.is_absolute()) return {in_error, "folders.error.notAbsolute"};
  fs::path const p(text);
  for (auto const& part : p) {
    if (part == "..") return {in_error, "folders.error.invalid"};
  }
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec || !fs::is_directory(p, ec)) return {in_error, "folders.error.notWritable"};
  auto const probe = p / ".veradazud_write_test";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return {in_error, "folders.error.notWritable"};
    out << "ok";
    out.flush();
    if (!out) return {in_error, "folders.error.notWritable"};
  }
  fs::remove(probe, ec);
  return {};
}

Result<void> write_pointer(fs::path const& default_root, AppPathsConfig const& config) {
  auto c = config;
  c.version = 1;
  nlohmann::ordered_json j;
  j["version"] = c.version;
  auto const put = [&](char const* key, std::optional<std::string> const& v) {
    if (v) j[key] = *v;
    else j[key] = nullptr;
  };
  put("working_root", c.working_root);
  put("access_logs_root", c.access_logs_root);
  put("app_logs_root", c.app_logs_root);
  put("downloads_root", c.downloads_root);
  put("profile_layers_root", c.profile_layers_root);
  auto const bytes = j.dump(2);

  std::error_code ec;
  fs::create_directories(default_root, ec);
  if (ec) return {in_error, ec.message()};
  auto const target = default_root / POINTER_FILE_NAME;
  auto tmp = target;
  tmp.replace_extension("json.tmp");
  // The pointer decides where the cafe's data is: its new text is on the
  // disk before the rename, and the rename before the answer.
  {
    int const fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {in_error, "cannot create " + tmp.string()};
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto const n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bool const ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return {in_error, "cannot write " + tmp.string()};
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {in_error, ec.message()};
  }
  if (int const dir = ::open(default_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    int const rc = ::fsync(dir);
    ::close(dir);
    if (rc != 0) return {in_error, "cannot flush " + default_root.string()};
  }
  return {};
}

// ---- relocation --------------------------------------------------------------------

namespace {

Result<std::shared_ptr<ResolvedPaths const>> apply(auto&& change) {
  auto& s = state();
  std::unique_lock lk(s.mu);
  auto const d = s.paths->default_root;
  auto next = s.config;
  change(next);
  next.version = 1;
  VZ_TRY(write_pointer(d, next));
  return install_locked(s, d, std::move(next));
}

}  // namespace

Result<std::shared_ptr<ResolvedPaths const>> apply_working_root(std::optional<std::string> new_root) {
  return apply([&](AppPathsConfig& c) { c.working_root = configured(new_root); });
}

Result<std::shared_ptr<ResolvedPaths const>> apply_log_root(LogFolderTarget target, std::optional<std::string> new_root) {
  return apply([&](AppPathsConfig& c) { slot_of(c, target) = configured(new_root); });
}

// ---- log folder bootstrap and notes ----------------------------------------------

fs::path bootstrap_log_dir() {
  auto const d = default_config_dir_for_install();
  auto const c = read_pointer(d);
  if (auto r = configured(c.app_logs_root)) return fs::path(*r);
  // A working root that is not there (a disk not mounted) is not created by
  // the log folder either; the run logs in the default root then.
  if (auto w = configured(c.working_root)) {
    std::error_code ec;
    if (fs::is_directory(fs::path(*w), ec)) return fs::path(*w) / "logs";
  }
  return d / "logs";
}

void note_resolution(std::string text) {
  auto& n = notes();
  std::lock_guard lk(n.mu);
  if (std::find(n.list.begin(), n.list.end(), text) == n.list.end()) n.list.push_back(std::move(text));
}

void log_resolution() {
  std::vector<std::string> taken;
  {
    auto& n = notes();
    std::lock_guard lk(n.mu);
    taken.swap(n.list);
  }
  for (auto const& t : taken) vzlog::info(LOG_TARGET, t);
}

}  // namespace veradazud_server::models::app_paths
