// Client installer offers. The installer of a platform is fetched from the
// release endpoint once per target, streamed into a temporary file of the
// "updates" cache folder while its SHA-256 and BLAKE2b-512 digests are taken,
// and kept only when it matches the sidecar digest and the signature; a
// cached copy is checked the same way each time it is offered. A file that
// fails a check is deleted, so the file link never serves it.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/pushes/client_updates.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"
#include "veradazud_update_verify/verify.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace vzlog = veradazud_types::log;
namespace uv = veradazud_update_verify;
using veradazud_types::in_error;
using veradazud_types::Result;
using OfferResult = Result<std::optional<cs::ClientUpdateOffer>>;

namespace {

constexpr std::string_view LOG = "client_update";
// A sidecar or a signature file is a few hundred bytes.
constexpr std::size_t SMALL_BODY_MAX = 64 * 1024;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string trimmed(std::string_view s) { return std::string(veradazud_types::text::trim(s)); }

// The pattern with each "{}" replaced by the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // Values are copied without being scanned, so a "{}" inside a URL is not filled again. When the
  // values run out, the remaining pairs stay as they are: the pattern "{}/{}" with the single
  // value "a" gives "a/{}".
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out.append(*it++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// Makes fetched text fit for one log line: line breaks become the two characters \n or \r, and
// quotes and backslashes are escaped, so the text cannot start a log line of its own.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out.push_back(c);
  }
  return out + "\"";
}

std::uint64_t now_secs() {
  auto const t = std::time(nullptr);
  // std::time reports failure as -1, which would become a huge unsigned time.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}
// When the clock was set back, the elapsed time is 0. An unsigned subtraction would wrap to a huge
// number and end every wait at once.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The wait in seconds after the nth delivery of the same offer: 5 minutes, 30 minutes, 2 hours,
// then 12 hours each time. A station that keeps reporting its old version is thus asked less and
// less often.
std::uint64_t redelivery_delay(std::uint32_t delivered) {
  if (delivered <= 1) return 300;
  if (delivered == 2) return 1800;
  if (delivered == 3) return 7200;
  return 43200;
}

// One entry for each station, keyed by station_key, with m guarding the map and its entries. It
// lives in memory only, so after a restart the waits begin anew.
struct Throttle {
  std::mutex m;
  std::unordered_map<std::string, ClientUpdateOfferState> map;
};
Throttle& throttle() {
  // Never destroyed, so a coroutine that is still running while the process exits finds it intact.
  static Throttle& t = *new Throttle;
  return t;
}
// " AA:BB" and "aa:bb" share one entry. Separators are not unified, so "aa-bb" would be another
// station.
std::string station_key(std::string_view mac) { return ascii_lower(veradazud_types::text::trim(mac)); }

// Runs the blocking work of this code: transfers, hashing and deletions. With two threads, two
// long downloads occupy the pool and further jobs wait for one of them to end.
asio::thread_pool& update_pool() {
  // Process-wide and never destroyed: it outlives the runtimes at exit.
  static asio::thread_pool& pool = *new asio::thread_pool(2);
  return pool;
}

// ---- HTTP ----

void curl_init_once() {
  static std::once_flag once;
  // curl_global_init has to run once before the first handle, and both pool threads may arrive
  // here together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Read the fields in this order: client_failed, a missing status, the status range, then
// body_failed. A 200 status alone does not mean that the body is complete.
struct HttpGet {
  std::optional<long> status;  // none: the request did not complete
  std::string error;           // the HTTP client's error text
  bool client_failed = false;  // no HTTP client could be made
  bool body_failed = false;    // the body could not be kept (too large, disk)
  std::string body;            // small requests only
  std::uint64_t bytes = 0;
};

std::string reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}
// 404 gives "404 Not Found"; a code without a listed phrase, such as 418, gives just "418".
std::string status_text(long status) {
  auto const r = reason_phrase(status);
  return r.empty() ? std::to_string(status) : std::to_string(status) + " " + r;
}
bool ok_status(long s) { return s >= 200 && s <= 299; }

// Says where received bytes go. The pointers are borrowed and must outlive the transfer; a null
// one is skipped. The cap has to be set, because its default of 0 refuses every non-empty body.
struct Sink {
  std::string* body = nullptr;    // small bodies
  std::FILE* file = nullptr;      // streamed bodies
  EVP_MD_CTX* sha = nullptr;
  uv::PrehashState* blake = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t got = 0;
  bool over_cap = false;
  bool write_failed = false;
};

// Called by libcurl for each piece of the body. Returning less than the piece's length makes
// libcurl stop with CURLE_WRITE_ERROR, which http_get then explains from the two flags.
std::size_t sink_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto& s = *static_cast<Sink*>(user);
  auto const len = size * n;
  // Tested before anything is stored, so no more than cap bytes are kept. With a cap of 65536 and
  // 65000 bytes received, a piece of 536 still fits and one of 537 ends the transfer.
  if (s.got + len > s.cap) {
    s.over_cap = true;
    return 0;
  }
  s.got += len;
  if (s.body) s.body->append(data, len);
  if (s.file && std::fwrite(data, 1, len, s.file) != len) {
    s.write_failed = true;
    return 0;
  }
  // The digests see exactly the bytes that were written, in the same order, so the file need not
  // be read again after the download.
  if (s.sha) EVP_DigestUpdate(s.sha, data, len);
  if (s.blake) s.blake->update(std::string_view(data, len));
  return len;
}

// One GET without headers of its own, following at most a few redirects over
// HTTP(S) only, within the request time-out.
HttpGet http_get(std::string const& url, Sink& sink) {
  curl_init_once();
  HttpGet out;
  // Each call has a handle of its own, so the pool threads share none.
  CURL* h = curl_easy_init();
  if (h == nullptr) {
    out.client_failed = true;
    out.error = "cannot create an HTTP handle";
    return out;
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // The limit covers the whole transfer including the body, so a slow installer download can run
  // into it as well as a dead server.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(INSTALLER_REQUEST_TIMEOUT_SECS));
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  auto const rc = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response arrived, which is how the branches below tell a failed connection
  // from a broken body.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) {
    // CURLE_OK means only that the transfer finished. A 404 also lands here, with its error page
    // in the sink, so callers still have to test ok_status.
    out.status = status;
  } else if (rc == CURLE_WRITE_ERROR && status != 0) {
    // The sink stopped the transfer after the response had begun. The status is kept so that the
    // caller reports a body failure rather than a failed connection.
    out.status = status;
    out.body_failed = true;
    out.error = sink.over_cap ? "body larger than " + std::to_string(sink.cap) + " bytes" : "cannot write the body";
  } else {
    // If the connection was never made, status stays empty and only this text tells why.
    out.error = curl_easy_strerror(rc);
    if (status != 0 && (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
      // The answer had begun: its body could not be read to the end.
      out.status = status;
      out.body_failed = true;
    }
  }
  // Counts the bytes the sink accepted; after a complete download this is the file size that goes
  // into the offer.
  out.bytes = sink.got;
  curl_easy_cleanup(h);
  return out;
}

HttpGet small_get(std::string const& url) {
  std::string body;
  Sink sink;
  sink.body = &body;
  // An answer above this limit comes back with body_failed set and a body cut short, so callers
  // test the flag before they use the text.
  sink.cap = SMALL_BODY_MAX;
  auto out = http_get(url, sink);
  out.body = std::move(body);
  return out;
}

// The digests mean something only when the file was opened and http reports a complete body; after
// a broken transfer they cover just the part received.
struct Download {
  HttpGet http;
  std::string sha256;
  uv::Blake2b512 blake{};
  bool open_failed = false;
};

// Streams the body into `temp`; the caller removes it unless it keeps it.
Download download_to(std::string const& url, fs::path const& temp) {
  Download d;
  // The "x" makes the open fail if the file already exists, so another attempt's file is never
  // overwritten. The "e" keeps the descriptor from being inherited by programs the server starts.
  std::FILE* f = std::fopen(temp.c_str(), "wbxe");
  if (f == nullptr) {
    d.open_failed = true;
    d.http.error = "cannot create " + temp.string();
    return d;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  uv::PrehashState blake;
  Sink sink;
  // The sink only borrows the file and both digest states, so all three must stay alive until
  // http_get returns.
  sink.file = f;
  sink.sha = sha.get();
  sink.blake = &blake;
  sink.cap = INSTALLER_MAX_BYTES;
  d.http = http_get(url, sink);
  // Buffered data may reach the disk only at the close, so a full disk can first show here. The
  // extra conditions keep an earlier error from being replaced by this one.
  if (std::fclose(f) != 0 && d.http.status && ok_status(*d.http.status) && !d.http.body_failed) {
    d.http.body_failed = true;
    d.http.error = "cannot write the body";
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  // Runs after failed transfers too; the caller looks at the failure fields before it compares
  // digests.
  EVP_DigestFinal_ex(sha.get(), digest.data(), &len);
  d.sha256 = veradazud_types::crypto::hex_lower(digest);
  d.blake = blake.finish();
  return d;
}

// Deleting a missing file is no error, so cleanup may call this without knowing how far an attempt
// got.
void remove_quietly(fs::path const& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// ---- cache ----

struct CacheCheck {
  // size and blake are filled only together with hit; after a miss they keep their defaults.
  bool hit = false;
  std::uint64_t size = 0;
  uv::Blake2b512 blake{};
};

// The digest must be lowercase hex, as normalize_sha256_hex returns it, since it is compared as
// text. Any read problem counts as a miss, not an error: the caller then downloads afresh and the
// commit replaces the old files.
CacheCheck check_cache(fs::path const& cache, fs::path const& sidecar, std::string const& digest) {
  CacheCheck c;
  std::error_code ec;
  if (!fs::exists(cache, ec) || ec) return c;
  {
    std::ifstream s(sidecar, std::ios::binary);
    if (!s) return c;
    std::string text((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    // Comparing the stored digest first is cheap and avoids reading a large installer when the
    // release has changed.
    auto const n = normalize_sha256_hex(text);
    if (!n || *n != digest) return c;
  }
  std::ifstream in(cache, std::ios::binary);
  if (!in) return c;
  // The file itself is hashed as well, because the stored digest would still match after the
  // installer was cut short or altered on disk.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  uv::PrehashState blake;
  // Reads in pieces of 1 MiB, so memory use does not grow with the installer.
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the stream's fail flag, yet its bytes count. A
    // file of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB, and then the loop ends.
    auto const got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    EVP_DigestUpdate(sha.get(), buf.data(), got);
    blake.update(std::string_view(buf.data(), got));
    total += got;
  }
  // Only bad() signals a real read error; the end-of-file and fail flags are the normal way out of
  // the loop.
  if (in.bad()) return c;
  std::array<std::uint8_t, 32> d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.get(), d.data(), &len);
  if (veradazud_types::crypto::hex_lower(d) != digest) return c;
  c.hit = true;
  c.size = total;
  // Handed to the caller so that the signature can be checked without a second pass over the file.
  c.blake = blake.finish();
  return c;
}

// Puts the verified download and its digest in place; on failure nothing of
// this attempt stays behind.
Result<void> commit_to_cache(fs::path const& temp_installer, fs::path const& cache, fs::path const& sidecar,
                             std::string const& digest) {
  // Both temporary files lie in this folder, so the renames below stay within one file system and
  // swap in complete files.
  auto const folder = cache.parent_path();
  if (folder.empty()) return {in_error, "cache path has no parent"};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {in_error, ec.message()};
  auto const temp_sha = folder / (".tmp-sha-" + veradazud_types::new_uuid_v4());
  {
    std::ofstream s(temp_sha, std::ios::binary | std::ios::trunc);
    s << digest;
    // Closing first flushes the buffer, so the test that follows also catches a write that failed
    // only at that point.
    s.close();
    if (!s) {
      remove_quietly(temp_sha);
      return {in_error, "cannot write " + temp_sha.string()};
    }
  }
  // The installer goes first. Until the second rename the old digest lies beside the new file, and
  // check_cache takes that mismatch as a miss. If this rename fails, the temporary installer
  // remains and the caller deletes it.
  fs::rename(temp_installer, cache, ec);
  if (ec) {
    remove_quietly(temp_sha);
    return {in_error, ec.message()};
  }
  fs::rename(temp_sha, sidecar, ec);
  if (ec) {
    // Without its digest the installer would be fetched again anyway.
    remove_quietly(temp_sha);
    remove_quietly(cache);
    return {in_error, ec.message()};
  }
  return {};
}

std::string status_name(cs::ClientStatus s) {
  // The null pointer serves only to select the name table by its type.
  for (auto const& [v, n] : enum_names(static_cast<cs::ClientStatus const*>(nullptr)))
    if (v == s) return std::string(n);
  // A value without a listed name still gives printable text for the log.
  return "?";
}

}  // namespace

// ---- throttle ----

bool claim_client_update_offer_slot_at(std::string_view mac, std::string_view client_version, std::string_view target,
                                       std::uint64_t now) {
  auto& t = throttle();
  // Checking and claiming happen under one lock, so of two pings arriving together only one gets
  // the slot.
  std::lock_guard lk(t.m);
  auto const key = station_key(mac);
  auto it = t.map.find(key);
  if (it != t.map.end()) {
    auto const& e = it->second;
    // Counts from the last claim, whatever its target and whether or not an offer came of it. A
    // failing release server is therefore not asked again on every ping.
    if (since(now, e.last_offered_at) < CLIENT_UPDATE_OFFER_MIN_GAP_SECS) return false;
    // Applies only to the same target and client version. After two deliveries, for example, the
    // next claim is refused until 1800 seconds have passed since the second. A new target skips
    // this wait but not the minimum gap above.
    if (e.target == target && e.client_version == client_version && e.delivered_count >= 1 &&
        since(now, e.last_delivered_at) < redelivery_delay(e.delivered_count))
      return false;
  } else {
    it = t.map.emplace(key, ClientUpdateOfferState{}).first;
  }
  auto& e = it->second;
  // A new release, or a station that now reports another version, starts again at zero deliveries
  // and so at the shortest wait. A fresh entry is normally filled in here too.
  if (e.target != target || e.client_version != client_version) {
    e.target = std::string(target);
    e.client_version = std::string(client_version);
    e.last_delivered_at = 0;
    e.delivered_count = 0;
  }
  // Set before the offer is prepared, so pings that arrive during a long download find the slot
  // taken.
  e.last_offered_at = now;
  return true;
}

bool claim_client_update_offer_slot(std::string_view mac, std::string_view client_version, std::string_view target) {
  return claim_client_update_offer_slot_at(mac, client_version, target, now_secs());
}

void note_client_update_offer_delivered_at(std::string_view mac, std::string_view client_version,
                                           std::string_view target, std::uint64_t now) {
  auto& t = throttle();
  std::lock_guard lk(t.m);
  auto it = t.map.find(station_key(mac));
  // The entry may have moved on to another target while this offer was being prepared; a late
  // delivery must not count against the new one. No entry is created here, so a claim has to come
  // first.
  if (it == t.map.end() || it->second.target != target || it->second.client_version != client_version) return;
  auto& e = it->second;
  // Stops at the maximum; wrapping to 0 would switch off the redelivery wait.
  if (e.delivered_count < UINT32_MAX) ++e.delivered_count;
  e.last_delivered_at = now;
}

void note_client_update_offer_delivered(std::string_view mac, std::string_view client_version,
                                        std::string_view target) {
  note_client_update_offer_delivered_at(mac, client_version, target, now_secs());
}

// ---- platforms and files ----

std::optional<std::set<std::string>> parse_catalog_client_platforms(std::optional<std::string> const& text) {
  // None means that the catalog sets no limit, and the caller then lets every platform through.
  if (!text || trimmed(*text).empty()) return std::nullopt;
  std::set<std::string> out;
  std::string_view rest = *text;
  for (;;) {
    auto const comma = rest.find(',');
    // Without a further comma, substr takes the whole rest, so the last item is read too. "
    // Windows, ,macOS" gives "macos" and "windows"; the blank item is dropped.
    auto item = ascii_lower(veradazud_types::text::trim(rest.substr(0, comma)));
    if (!item.empty()) out.insert(std::move(item));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A list of nothing but commas counts as no list. An empty set would shut out every platform.
  if (out.empty()) return std::nullopt;
  return out;
}

// Either field may identify the system. The test for "windows" rather than "win" matters, since
// "darwin" contains "win".
std::optional<std::string> client_manifest_platform_key(cs::OsInfo const& os) {
  auto const a = ascii_lower(veradazud_types::text::trim(os.os));
  auto const b = ascii_lower(veradazud_types::text::trim(os.platform));
  auto const has = [&](std::string_view p) {
    return a.find(p) != std::string::npos || b.find(p) != std::string::npos;
  };
  if (has("windows") || has("win32")) return "windows";
  if (has("darwin") || has("mac")) return "darwin";
  if (has("linux")) return "linux";
  return std::nullopt;
}

std::optional<std::string> client_manifest_platform_key(client::Client const& station) {
  return client_manifest_platform_key(station.os);
}

// Translates a station's key into the name used in the download address and the catalog: "darwin"
// becomes "macos". A key that is not recognised counts as linux.
std::string installer_platform_of(std::string_view key) {
  if (key == "windows") return "windows";
  if (key == "macos" || key == "darwin") return "macos";
  return "linux";
}

// The name serves as the remote file name, the cache file name and the asset id. It carries no
// version, so the cache holds one installer for each platform and a newer one replaces it.
std::string installer_file_name(std::string_view platform) {
  if (platform == "windows") return "update-setup.exe";
  if (platform == "macos") return "update.app.tar.gz";
  return "update.AppImage";
}

std::optional<std::string> normalize_sha256_hex(std::string_view text) {
  // Strips everything around the digest that is not a hex digit, such as quotes or a final line
  // break. The text should hold little else: with " update-setup.exe" after the digest, stripping
  // stops at the final "e", more than 64 characters remain and the result is none.
  auto const hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  while (!text.empty() && !hex(text.front())) text.remove_prefix(1);
  while (!text.empty() && !hex(text.back())) text.remove_suffix(1);
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), hex)) return std::nullopt;
  return ascii_lower(text);
}

// ---- the offer ----

asio::awaitable<OfferResult> prepare_client_installer_offer(std::string target, std::string base_url,
                                                            std::string platform_key, std::string public_key_b64) {
  // Two outcomes carry no offer. An error means that the attempt could not be made here, for lack
  // of a cache path or an HTTP client. An empty success means that the release was refused, and
  // the reason is already in the log.
  auto const none = [] { return OfferResult{std::optional<cs::ClientUpdateOffer>{}}; };
  auto refuse = [&](std::string const& line) {
    vzlog::warn(LOG, line);
    return none();
  };
  // 1-3.
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  auto const platform = installer_platform_of(platform_key);
  auto const asset_id = installer_file_name(platform);
  // With the key "darwin" the address is the base followed by /macos/update.app.tar.gz. The target
  // version takes no part in it; it only labels the offer.
  auto const url = fill("{}/{}/{}", {base_url, platform, asset_id});
  auto const sidecar_url = url + ".sha256";
  auto const sig_url = url + ".sig";
  // 4.
  auto path = update_asset_path(asset_id);
  if (!path) co_return OfferResult{in_error, "update cache path: " + path.error()};
  auto const cache = *path;
  auto const sidecar_cache = cache.parent_path() / (asset_id + ".sha256");
  // 5.
  vzlog::info(LOG, fill("prepare installer offer version={} platform={} cdn_platform={} asset_id={} cache_path={} url={}",
                        {target, platform_key, platform, asset_id, cache.string(), url}));
  auto& pool = update_pool();
  // 7. The sidecar digest.
  // (Each awaited operation is named first: g++ 12 destroys temporaries of a
  // co_await expression twice.)
  auto side_job = [u = sidecar_url] { return small_get(u); };
  // The blocking request runs on the pool while this coroutine is suspended, so the caller's
  // executor stays free. The job carries its own copy of the address.
  auto side_task = sync::run_blocking(pool.get_executor(), std::move(side_job));
  auto side = co_await std::move(side_task);
  // The order of these tests matters: status may be dereferenced only after the check that it is
  // present, and the body is used only after both status and body_failed are cleared.
  if (side.client_failed) co_return OfferResult{in_error, "client installer http client build failed: " + side.error};
  if (!side.status)
    co_return refuse(fill("prepare_client_installer_offer: sidecar fetch failed platform={} url={} err={}",
                          {platform_key, sidecar_url, side.error}));
  if (!ok_status(*side.status))
    co_return refuse(fill("prepare_client_installer_offer: sidecar HTTP {} platform={} url={}",
                          {status_text(*side.status), platform_key, sidecar_url}));
  if (side.body_failed)
    co_return refuse(fill("prepare_client_installer_offer: sidecar body read failed platform={} url={} err={}",
                          {platform_key, sidecar_url, side.error}));
  // Fetched for every offer, even with a full cache. Once the server publishes a new digest, the
  // old copy no longer matches and is replaced.
  auto const digest = normalize_sha256_hex(side.body);
  if (!digest)
    co_return refuse(fill("prepare_client_installer_offer: invalid sidecar sha platform={} url={} raw={}",
                          {platform_key, sidecar_url, quoted_text(side.body)}));
  vzlog::info(LOG, fill("sha256 sidecar received platform={} asset_id={} sha256={}", {platform_key, asset_id, *digest}));
  // 8. The signature.
  auto sig_job = [u = sig_url] { return small_get(u); };
  // Needed before the cache is looked at, because a cached copy has to pass the same signature
  // check and the signature also goes into the offer.
  auto sig_task = sync::run_blocking(pool.get_executor(), std::move(sig_job));
  auto sig = co_await std::move(sig_task);
  if (sig.client_failed) co_return OfferResult{in_error, "client installer http client build failed: " + sig.error};
  if (!sig.status)
    co_return refuse(fill("prepare_client_installer_offer: signature fetch failed platform={} url={} err={}",
                          {platform_key, sig_url, sig.error}));
  if (!ok_status(*sig.status))
    co_return refuse(fill("prepare_client_installer_offer: signature HTTP {} platform={} url={}",
                          {status_text(*sig.status), platform_key, sig_url}));
  if (sig.body_failed)
    co_return refuse(fill("prepare_client_installer_offer: signature body read failed platform={} url={} err={}",
                          {platform_key, sig_url, sig.error}));
  auto const signature = trimmed(sig.body);
  if (signature.empty())
    co_return refuse(fill("prepare_client_installer_offer: empty signature platform={} url={}", {platform_key, sig_url}));
  vzlog::info(LOG, fill("signature received platform={} asset_id={} bytes={}",
                        {platform_key, asset_id, std::to_string(signature.size())}));

  // Used for a cached copy and for a fresh download, so both give the same offer apart from the
  // size. bundle_filename has to be set before artifact_kind is derived from it.
  auto offer_of = [&](std::uint64_t size) {
    cs::ClientUpdateOffer o;
    o.version = target;
    o.asset_id = asset_id;
    o.signature = signature;
    o.sha256 = *digest;
    o.file_size = size;
    o.bundle_filename = asset_id;
    o.artifact_kind = cs::artifact_kind(o.bundle_filename);
    return OfferResult{std::optional<cs::ClientUpdateOffer>{std::move(o)}};
  };

  // 9. A cached copy with this digest is offered once it also carries this
  // signature; one that does not is dropped, so that it is never served.
  auto hit_job = [cache, sidecar_cache, d = *digest] { return check_cache(cache, sidecar_cache, d); };
  auto hit_task = sync::run_blocking(pool.get_executor(), std::move(hit_job));
  auto hit = co_await std::move(hit_task);
  if (hit.hit) {
    // The matching digest shows only that the file is the one the sidecar names; the signature
    // ties it to the public key. A copy accepted under an earlier key is therefore dropped once
    // the key changes.
    if (auto v = uv::verify_digest(hit.blake, signature, public_key_b64); !v) {
      auto drop_job = [cache, sidecar_cache] {
        remove_quietly(cache);
        remove_quietly(sidecar_cache);
        return 0;
      };
      auto drop_task = sync::run_blocking(pool.get_executor(), std::move(drop_job));
      // Waits for the deletion, so both files have been dealt with before the refusal returns.
      // Nothing is downloaded in this call; a later offer finds no cached copy and fetches again.
      co_await std::move(drop_task);
      co_return refuse(fill("prepare_client_installer_offer: signature rejected platform={} asset_id={}: {}",
                            {platform_key, asset_id, v.error()}));
    }
    vzlog::info(LOG, fill("server cache hit platform={} asset_id={} path={} bytes={}",
                          {platform_key, asset_id, cache.string(), std::to_string(hit.size)}));
    co_return offer_of(hit.size);
  }
  // 10. The download, into a temporary the file link does not serve.
  vzlog::info(LOG, fill("downloading installer to server cache platform={} asset_id={} path={} url={}",
                        {platform_key, asset_id, cache.string(), url}));
  // The unique name keeps two downloads for the same platform apart, and the shared folder lets
  // the commit be a plain rename.
  auto const temp = cache.parent_path() / (".tmp-installer-" + veradazud_types::new_uuid_v4());
  auto get_job = [url, temp] { return download_to(url, temp); };
  auto get_task = sync::run_blocking(pool.get_executor(), std::move(get_job));
  auto got = co_await std::move(get_task);
  // The temporary's path is copied into the job. The pool is held by reference, which is sound
  // because it is never destroyed.
  auto drop_temp = [&pool, temp] {
    auto job = [temp] {
      remove_quietly(temp);
      return 0;
    };
    return sync::run_blocking(pool.get_executor(), std::move(job));
  };
  // 11-12. Any refusal from here on drops the temporary first.
  if (got.http.client_failed) {
    auto dropping = drop_temp();
    co_await std::move(dropping);
    co_return OfferResult{in_error, "client installer http client build failed: " + got.http.error};
  }
  // The chain reports the first cause that applies. Transfer failures come before the digest,
  // because the digest of a partial body would only give a misleading integrity message. The
  // signature is checked last, on a body already known to be complete.
  std::optional<std::string> refusal;
  if (got.open_failed) {
    refusal = fill("prepare_client_installer_offer: cache write failed platform={} asset_id={}", {platform_key, asset_id});
  } else if (!got.http.status) {
    refusal = fill("prepare_client_installer_offer: download failed platform={} url={} err={}",
                   {platform_key, url, got.http.error});
  } else if (!ok_status(*got.http.status)) {
    refusal = fill("prepare_client_installer_offer: HTTP {} platform={} url={}",
                   {status_text(*got.http.status), platform_key, url});
  } else if (got.http.body_failed) {
    refusal = fill("prepare_client_installer_offer: body read failed platform={} url={} err={}",
                   {platform_key, url, got.http.error});
  } else if (got.sha256 != *digest) {
    refusal = fill("prepare_client_installer_offer: integrity check failed platform={} asset_id={} expected={} got={}",
                   {platform_key, asset_id, *digest, got.sha256});
  } else if (auto v = uv::verify_digest(got.blake, signature, public_key_b64); !v) {
    refusal = fill("prepare_client_installer_offer: signature rejected platform={} asset_id={}: {}",
                   {platform_key, asset_id, v.error()});
  }
  if (refusal) {
    auto dropping = drop_temp();
    co_await std::move(dropping);
    co_return refuse(*refusal);
  }
  // 13.
  auto store_job = [temp, cache, sidecar_cache, d = *digest] { return commit_to_cache(temp, cache, sidecar_cache, d); };
  auto store_task = sync::run_blocking(pool.get_executor(), std::move(store_job));
  auto stored = co_await std::move(store_task);
  // The installer may already have been renamed and removed by the failed commit; deleting the
  // temporary is then simply a no-op.
  if (!stored) {
    auto dropping = drop_temp();
    co_await std::move(dropping);
    co_return refuse(fill("prepare_client_installer_offer: cache write failed platform={} asset_id={}",
                          {platform_key, asset_id}));
  }
  vzlog::info(LOG, fill("installer saved to server cache platform={} asset_id={} path={} bytes={}",
                        {platform_key, asset_id, cache.string(), std::to_string(got.http.bytes)}));
  // 14.
  co_return offer_of(got.http.bytes);
}

// Decides whether a station gets an offer, then prepares, sends and records it. The cheap checks
// come first, and network work begins only after a slot is claimed. Only a failed preparation is
// returned as an error; a skip, a refusal or a failed send is logged and ends in success.
asio::awaitable<Result<void>> maybe_push_client_update_from_ping(ServerHandle server,
                                                                 std::shared_ptr<veradazud_db::DbConn> db,
                                                                 std::string mac, std::string current,
                                                                 std::string platform_key) {
  // 1. One hold of the read connection (a station's ping asks this, so it
  // never waits for a long write); an unreadable key counts as absent.
  std::optional<std::string> target_raw, base_raw, platforms_raw;
  // Used unless the settings hold a key of their own.
  std::string public_key(uv::DEFAULT_PUBLIC_KEY);
  if (db) {
    // The connection is released at the end of this block, before the first co_await, so it is not
    // held during a download.
    auto conn = db->get_read_conn();
    auto read = [&](std::string_view key) -> std::optional<std::string> {
      auto r = veradazud_db::app_settings::get(*conn, key);
      return r ? *r : std::nullopt;
    };
    target_raw = read("update.target_version");
    base_raw = read("update.client_base_url");
    platforms_raw = read("update.client_platforms");
    if (auto k = read(uv::PUBLIC_KEY_SETTING)) public_key = *k;
  }
  // 2.
  auto const target = trimmed(target_raw.value_or(""));
  auto const base = trimmed(base_raw.value_or(""));
  // Without a database both texts are empty, so that case ends here too.
  if (target.empty() || base.empty()) {
    vzlog::debug(LOG, fill("skip mac={} current={} platform={} reason=missing_catalog target_present={} client_base_present={}",
                           {mac, current, platform_key, target.empty() ? "false" : "true", base.empty() ? "false" : "true"}));
    co_return Result<void>{};
  }
  // 3.
  if (!client_version_is_older(current, target)) {
    // No slot has been claimed yet, so a station that needs no update leaves no trace in the
    // throttle.
    vzlog::debug(LOG, fill("skip mac={} current={} target={} platform={} reason=not_older", {mac, current, target, platform_key}));
    co_return Result<void>{};
  }
  // 4. Claimed before the platform check: a refused platform uses the slot.
  if (!claim_client_update_offer_slot(mac, current, target)) {
    // The usual end for a station that pings often: nothing has been fetched yet.
    vzlog::debug(LOG, fill("throttled mac={} current={} target={} platform={}", {mac, current, target, platform_key}));
    co_return Result<void>{};
  }
  // 5.
  vzlog::info(LOG, fill("update found mac={} current={} target={} platform={}", {mac, current, target, platform_key}));
  // 6.
  auto const cdn_platform = installer_platform_of(platform_key);
  // The list is compared with the installer name, so a Mac station needs "macos" in the catalog,
  // not "darwin". Without a list every platform passes.
  if (auto const listed = parse_catalog_client_platforms(platforms_raw); listed && !listed->contains(cdn_platform)) {
    vzlog::warn(LOG, fill("platform not in catalog target={} mac={} platform={} cdn_platform={}",
                          {target, mac, platform_key, cdn_platform}));
    co_return Result<void>{};
  }
  // 7. The base address as stored.
  vzlog::info(LOG, fill("preparing offer mac={} current={} target={} platform={} cdn_platform={}",
                        {mac, current, target, platform_key, cdn_platform}));
  auto prepare = prepare_client_installer_offer(target, base_raw.value_or(""), platform_key, public_key);
  auto prepared = co_await std::move(prepare);
  // Passed on as an error for the caller to log, unlike the empty result below, whose reason was
  // logged during preparation.
  if (!prepared) co_return Result<void>{in_error, prepared.error()};
  if (!*prepared) {
    vzlog::warn(LOG, fill("offer prepare returned empty mac={} current={} target={} platform={}",
                          {mac, current, target, platform_key}));
    co_return Result<void>{};
  }
  auto offer = std::move(**prepared);
  // Copied now because the offer is moved into the command below, while the last log line still
  // needs the id.
  auto const asset_id = offer.asset_id;
  // 8.
  vzlog::info(LOG, fill("sending update_client mac={} current={} target={} platform={} asset_id={} bytes={} kind={}",
                        {mac, current, target, platform_key, asset_id, std::to_string(offer.file_size), offer.artifact_kind}));
  auto send = send_command(server, mac, Command{cs::command::ClientUpdateAvailable{std::move(offer)}});
  auto reply = co_await std::move(send);
  // 9.
  if (!reply) {
    // Not counted as delivered, so the next attempt waits only for the minimum gap and not for the
    // longer redelivery delay.
    vzlog::warn(LOG, fill("update_client send failed mac={} target={}: {}", {mac, target, reply.error()}));
    co_return Result<void>{};
  }
  // An answer alone is not enough: a station that rejects the offer is not counted as delivered
  // either.
  if (!response_ok(*reply)) {
    vzlog::warn(LOG, fill("update_client rejected mac={} current={} target={} platform={} code={} reason={}",
                          {mac, current, target, platform_key, std::to_string(response_code(*reply)),
                           response_message(*reply)}));
    co_return Result<void>{};
  }
  // The only place where a delivery is counted. It must use the same version and target as the
  // claim, or the entry does not match and the longer waits never begin.
  note_client_update_offer_delivered(mac, current, target);
  vzlog::info(LOG, fill("update_client sent mac={} current={} target={} platform={} asset_id={}",
                        {mac, current, target, platform_key, asset_id}));
  co_return Result<void>{};
}

// Returns at once; the offer runs on the given executor. The coroutine owns its copies of all
// arguments, so the caller need not keep anything alive.
void spawn_client_update_offer(asio::any_io_executor ex, ServerHandle server, std::shared_ptr<veradazud_db::DbConn> db,
                               std::string mac, std::string current, std::string platform_key) {
  asio::co_spawn(
      ex,
      [server = std::move(server), db = std::move(db), mac = std::move(mac), current = std::move(current),
       key = std::move(platform_key)]() -> asio::awaitable<void> {
        auto task = maybe_push_client_update_from_ping(server, db, mac, current, key);
        auto r = co_await std::move(task);
        // The detached start drops the outcome, so this line is the only trace of a returned
        // error.
        if (!r) vzlog::warn(LOG, "maybe_push_client_update_from_ping failed: " + r.error());
      },
      asio::detached);
}

void log_client_update_candidate(std::string_view mac, std::string_view version, std::string_view key,
                                 cs::ClientStatus status, bool session_active) {
  vzlog::debug(LOG, fill("ping candidate mac={} current={} platform={} status={} session_active={}",
                         {mac, version, key, status_name(status), session_active ? "true" : "false"}));
}

}  // namespace veradazud_server::models::server
