#include "veradazud_remote/clipboard_plan.hpp"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <limits>

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

namespace veradazud_remote::clipboard_plan {

namespace fs = std::filesystem;
using veradazud_types::in_error;

namespace {

// One UTF-8 character at `i`: its code point and length, or nothing for an
// invalid sequence (its first byte then counts alone).
struct Cp {
  char32_t cp;
  std::size_t len;
  bool valid;
};
Cp next_cp(std::string_view s, std::size_t i) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || b0 >= 0xF5 || i + len > s.size()) return {0xFFFD, 1, false};
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  bool const overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len, true};
}

void put_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// File-system names as text: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = next_cp(s, i);
    if (c.valid)
      out.append(s.substr(i, c.len));
    else
      put_cp(out, 0xFFFD);
    i += c.len;
  }
  return out;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string_view trim_trailing_seps(std::string_view s) {
  while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
  return s;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Metadata without following a link: 0 unreadable, else the mode.
mode_t lstat_mode(fs::path const& p, std::uint64_t& size) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  size = static_cast<std::uint64_t>(st.st_size);
  return st.st_mode;
}

Result<void> walk(fs::path const& top, std::string const& top_rel, UploadPlan& plan) {
  struct Item {
    fs::path dir;
    std::string rel;
    std::size_t level;
  };
  std::vector<Item> stack{{top, top_rel, 1}};
  while (!stack.empty()) {
    auto item = std::move(stack.back());
    stack.pop_back();
    if (item.level > MAX_PLAN_DEPTH) return {in_error, ERR_PATH_TOO_DEEP};
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(item.dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename().string());
    }
    std::stable_sort(names.begin(), names.end());
    std::set<std::string> seen;
    for (auto const& raw : names) {
      auto const path = item.dir / raw;
      std::uint64_t size = 0;
      auto const mode = lstat_mode(path, size);
      if (mode == 0) continue;
      if (S_ISLNK(mode)) {
        ++plan.skipped_links;
        continue;
      }
      auto const name = unique_name(sanitize_component(lossy_utf8(raw)), seen);
      auto rel = item.rel + "/" + name;
      if (S_ISREG(mode)) {
        plan.add_file(path, std::move(rel), size);
      } else if (S_ISDIR(mode)) {
        plan.dirs.push_back(rel);
        stack.push_back({path, std::move(rel), item.level + 1});
      }
      if (plan.entries() > MAX_PLAN_ENTRIES) return {in_error, ERR_TOO_MANY_FILES};
    }
  }
  return {};
}

}  // namespace

void UploadPlan::add_file(fs::path path, std::string rel, std::uint64_t size) {
  total_bytes = sat_add(total_bytes, size);
  if (size == 0)
    empty_files.push_back(std::move(rel));
  else
    files.push_back({std::move(path), std::move(rel), size});
}

Result<UploadPlan> build_upload_plan(std::vector<fs::path> const& paths) {
  UploadPlan plan;
  std::set<std::string> seen;
  for (auto const& p : paths) {
    std::uint64_t size = 0;
    auto const mode = lstat_mode(p, size);
    if (mode == 0) continue;
    if (S_ISLNK(mode)) {
      ++plan.skipped_links;
      continue;
    }
    auto const last = p.filename().string();
    if (last.empty() || last == "." || last == "..") continue;
    auto const name = unique_name(sanitize_component(lossy_utf8(last)), seen);
    plan.names.push_back(name);
    if (S_ISREG(mode)) {
      plan.add_file(p, name, size);
    } else if (S_ISDIR(mode)) {
      plan.has_folders = true;
      plan.dirs.push_back(name);
      VZ_TRY(walk(p, name, plan));
    }
    if (plan.entries() > MAX_PLAN_ENTRIES) return {in_error, ERR_TOO_MANY_FILES};
  }
  if (plan.names.empty()) return {in_error, ERR_NOTHING_TO_TRANSFER};
  return plan;
}

std::string sanitize_component(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = next_cp(name, i);
    static constexpr std::string_view BAD = "\"*/:<>?\\|";
    bool const bad = c.valid && (is_control(c.cp) || (c.cp < 0x80 && BAD.find(static_cast<char>(c.cp)) != BAD.npos));
    if (bad)
      out.push_back('_');
    else
      out.append(name.substr(i, c.len));
    i += c.len;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "_";
  if (is_windows_device_name(out)) return "_" + out;
  return out;
}

bool is_windows_device_name(std::string_view name) {
  auto stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t' || stem.back() == '\n' || stem.back() == '\r' ||
                           stem.back() == '\v' || stem.back() == '\f'))
    stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

std::string lower_utf8(std::string_view text) {
  static locale_t const utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = next_cp(text, i);
    if (!c.valid) {
      out.push_back(text[i]);
    } else if (c.cp < 0x80) {
      out.push_back(static_cast<char>(c.cp >= 'A' && c.cp <= 'Z' ? c.cp + 32 : c.cp));
    } else {
      auto const lower = utf8 ? ::towlower_l(static_cast<wint_t>(c.cp), utf8) : static_cast<wint_t>(c.cp);
      put_cp(out, static_cast<char32_t>(lower));
    }
    i += c.len;
  }
  return out;
}

std::string unique_name(std::string const& name, std::set<std::string>& seen) {
  if (seen.insert(lower_utf8(name)).second) return name;
  auto const dot = name.rfind('.');
  bool const split = dot != std::string::npos && dot != 0;
  auto const stem = split ? name.substr(0, dot) : name;
  auto const ext = split ? name.substr(dot) : std::string();
  for (std::uint64_t n = 2;; ++n) {
    auto candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (seen.insert(lower_utf8(candidate)).second) return candidate;
  }
}

std::string last_component(std::string_view path) {
  auto t = trim_trailing_seps(path);
  auto const at = t.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? t : t.substr(at + 1));
}

std::string parent_rel(std::string_view rel) {
  auto const at = rel.rfind('/');
  return at == std::string_view::npos ? std::string() : std::string(rel.substr(0, at));
}

std::string join_station_path(std::string_view folder, std::string_view rel) {
  if (rel.empty()) return std::string(folder);
  char const sep = folder.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string out(trim_trailing_seps(folder));
  std::size_t start = 0;
  while (true) {
    auto const end = rel.find('/', start);
    out.push_back(sep);
    out.append(rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Result<fs::path> safe_join(fs::path const& folder, std::string_view rel) {
  if (rel.empty()) return {in_error, ERR_INVALID_PATH};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || is_sep(rel[i])) {
      parts.push_back(rel.substr(start, i - start));
      if (parts.size() > MAX_JOIN_PARTS) return {in_error, ERR_INVALID_PATH};
      start = i + 1;
    }
  }
  for (auto part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
      return {in_error, ERR_INVALID_PATH};
    for (std::size_t i = 0; i < part.size();) {
      auto c = next_cp(part, i);
      if (c.valid && is_control(c.cp)) return {in_error, ERR_INVALID_PATH};
      i += c.len;
    }
  }
  fs::path out = folder;
  for (auto part : parts) out /= sanitize_component(part);
  return Result<fs::path>(boost::system::in_place_value, std::move(out));
}

std::vector<std::string> top_level_names(std::vector<StationEntry> const& entries) {
  std::vector<std::string> out;
  std::set<std::string> kept;
  for (auto const& e : entries) {
    auto const first = e.rel.substr(0, e.rel.find_first_of("/\\"));
    auto name = sanitize_component(first);
    if (kept.insert(lower_utf8(name)).second) out.push_back(std::move(name));
  }
  return out;
}

void assign_top_level_names(std::vector<std::string> const& offered, std::vector<StationEntry>& entries) {
  struct Offer {
    std::string trimmed, name, renamed;
  };
  std::vector<Offer> offers;
  std::set<std::string> seen;
  bool any = false;
  for (auto const& p : offered) {
    Offer o{std::string(trim_trailing_seps(p)), last_component(p), {}};
    o.renamed = unique_name(o.name, seen);
    any = any || o.renamed != o.name;
    offers.push_back(std::move(o));
  }
  if (!any) return;
  for (auto& e : entries) {
    Offer const* best = nullptr;
    for (auto const& o : offers) {
      bool const match = e.path == o.trimmed ||
                         (e.path.size() > o.trimmed.size() && e.path.starts_with(o.trimmed) && is_sep(e.path[o.trimmed.size()]));
      if (match && (!best || o.trimmed.size() >= best->trimmed.size())) best = &o;
    }
    if (!best || best->renamed == best->name) continue;
    auto const& n = best->name;
    if (e.rel.starts_with(n) && (e.rel.size() == n.size() || is_sep(e.rel[n.size()])))
      e.rel = best->renamed + e.rel.substr(n.size());
  }
}

Result<std::uint64_t> check_declared_sizes(std::vector<StationEntry> const& entries, std::uint64_t declared) {
  std::uint64_t sum = 0;
  for (auto const& e : entries) sum = sat_add(sum, e.size);
  auto const tolerance = std::max(declared / 10, MIN_SIZE_TOLERANCE);
  if (sum > sat_add(declared, tolerance)) return {in_error, ERR_SIZE_MISMATCH};
  return sum;
}

Result<void> create_empty_file(fs::path const& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return {in_error, ec.message()};
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return {in_error, std::error_code(errno, std::generic_category()).message()};
  out.close();
  if (!out) return {in_error, "write failed"};
  return {};
}

}  // namespace veradazud_remote::clipboard_plan
