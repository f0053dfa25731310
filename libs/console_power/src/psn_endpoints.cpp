// The PlayStation Network endpoint set's file and the cloud's API base.

#include "veradazud_server/models/psn_endpoints.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::psn_endpoints {

namespace fs = std::filesystem;
using veradazud_types::in_error;

fs::path cache_path() { return app_paths::paths()->settings_dir / FILE_NAME; }

std::optional<StoredEndpoints> read_stored(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = veradazud_types::json_text::from_text<StoredEndpoints>(text.str());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string file_text(StoredEndpoints const& e) {
  veradazud_types::json_codec::OrderedJson j;
  veradazud_types::json_codec::encode(j, e);
  auto text = veradazud_types::json_text::write_pretty(j);
  return text ? *text : std::string();
}

veradazud_types::Result<void> write_stored(fs::path const& path, StoredEndpoints const& e) {
  auto const text = file_text(e);
  if (text.empty()) return {in_error, "psn endpoints: not valid UTF-8"};
  auto const tmp = path.parent_path() / (path.filename().string() + ".tmp");
  ::unlink(tmp.c_str());
  int const fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {in_error, std::string("psn endpoints: ") + std::strerror(errno)};
  std::size_t done = 0;
  while (done < text.size()) {
    auto const n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto const err = std::string(std::strerror(errno));
      ::close(fd);
      ::unlink(tmp.c_str());
      return {in_error, "psn endpoints: " + err};
    }
    done += static_cast<std::size_t>(n);
  }
  bool const synced = ::fsync(fd) == 0;
  bool const closed = ::close(fd) == 0;
  if (!synced || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
    auto const err = std::string(std::strerror(errno));
    ::unlink(tmp.c_str());
    return {in_error, "psn endpoints: " + err};
  }
  return {};
}

std::string api_base(state::AppState const& app) {
  auto conn = app.db->get_conn();
  return cloud_http::api_base(*conn);
}

std::int64_t now_secs() { return veradazud_types::time::now_secs(); }

namespace {

constexpr auto FETCH_LIMIT = std::chrono::seconds(8);
constexpr std::string_view LOG = "veradazud_server::psn_endpoints";

struct MemoryCopy {
  std::mutex m;
  std::optional<std::pair<StoredEndpoints, std::int64_t>> copy;
};
MemoryCopy& memory() {
  static MemoryCopy& c = *new MemoryCopy;
  return c;
}

}  // namespace

veradazud_types::Result<StoredEndpoints> fetch(state::AppState const& app) {
  auto const answer =
      cloud_http::http_call("GET", api_base(app) + CONFIG_PATH, std::string(), std::nullopt, FETCH_LIMIT);
  if (!answer.status) return {in_error, answer.error};
  if (*answer.status < 200 || *answer.status > 299) return {in_error, "http " + std::to_string(*answer.status)};
  auto parsed = veradazud_types::json_text::from_text<StoredEndpoints>(answer.body);
  if (!parsed) return {in_error, parsed.error()};
  if (parsed->authorize_url.empty() || parsed->token_url.empty() || parsed->redirect_uri.empty() ||
      parsed->client_id.empty())
    return {in_error, INCOMPLETE};
  parsed->version = 0;
  return std::move(*parsed);
}

void forget_memory_copy() {
  std::lock_guard lk(memory().m);
  memory().copy.reset();
}

veradazud_types::Result<StoredEndpoints> get(state::AppState const& app) { return get_with_file(app, cache_path()); }

veradazud_types::Result<StoredEndpoints> get_with_file(state::AppState const& app, fs::path const& file) {
  auto const now = now_secs();
  {
    std::lock_guard lk(memory().m);
    auto const& c = memory().copy;
    if (c && now - c->second < MEMORY_COPY_SECS) return c->first;
  }
  auto fetched = fetch(app);
  if (fetched) {
    // Neither the set nor the file's text is ever logged: it holds the
    // sign-in client's secret.
    if (auto w = write_stored(file, *fetched); !w)
      veradazud_types::log::warn(LOG, "psn endpoints: could not write the stored copy", {{"error", w.error()}});
    std::lock_guard lk(memory().m);
    memory().copy = std::pair(*fetched, now);
    return fetched;
  }
  if (auto stored = read_stored(file)) {
    veradazud_types::log::warn(LOG, "psn endpoints: using the stored copy", {{"error", fetched.error()}});
    return std::move(*stored);
  }
  return {in_error, ERR_CONFIG_UNAVAILABLE};
}

}  // namespace veradazud_server::models::psn_endpoints
