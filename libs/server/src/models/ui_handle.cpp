/*
 * Sends named JSON events to the user interface, as text to a desktop shell or as a JSON value to
 * a sink, after replacing non-empty strings under secret-looking member names with "***".
 * emit_json serves both kinds of shell; the late and batch functions use a BatchingDesktop when
 * the handle holds one and otherwise fall back to emit_json. Serialising and masking for a desktop
 * meet in json_text, so a new path to the desktop has to go through it as well. The last part
 * fills the process-wide handle slot, which accepts a single set.
 */
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_server/models/types.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "veradazud_types/panic.hpp"

namespace veradazud_server::models::ui_handle {

namespace {

// Member names are compared lower-cased with "_" and "-" removed, so that
// connection_key, connectionKey and Connection-Key are one name. Every event
// to the window passes here, most of them station tiles of some fifty
// members, so the name is squeezed into a buffer on the stack.
constexpr std::size_t SQUEEZE_MAX = 64;

struct Squeezed {
  std::array<char, SQUEEZE_MAX> buf{};
  std::size_t n = 0;
  bool overflow = false;
  // Points into buf, so the view is valid only while this object lives; keep the Squeezed in a
  // local before taking it.
  std::string_view view() const { return {buf.data(), n}; }
};

// On overflow the result holds just the first 64 kept characters, so the caller has to test the
// flag before matching endings.
Squeezed squeeze(std::string_view key) {
  Squeezed out;
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    // The test stands after the separator check and before the store: exactly 64 kept characters
    // fit, and the 65th sets the flag.
    if (out.n == SQUEEZE_MAX) {
      out.overflow = true;
      break;
    }
    // tolower is undefined for negative values, which the bytes of a non-ASCII name can be where
    // char is signed; hence the cast.
    out.buf[out.n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string squeeze_long(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Expects a name already squeezed. accessToken arrives as "accesstoken" and ends with "token", so
// it is secret; token_count arrives as "tokencount" and is not. The two EXACT names have to match
// as a whole.
bool is_secret_squeezed(std::string_view k) {
  static constexpr std::array<std::string_view, 9> ENDINGS = {
      "password", "passwd", "pwd", "secret", "token", "apikey", "connectionkey", "bearer", "privatekey"};
  static constexpr std::array<std::string_view, 2> EXACT = {"authorization", "cookie"};
  if (std::find(EXACT.begin(), EXACT.end(), k) != EXACT.end()) return true;
  return std::any_of(ENDINGS.begin(), ENDINGS.end(), [&](auto e) { return ends_with(k, e); });
}

bool is_secret_member(std::string_view key) {
  auto const k = squeeze(key);
  // The endings sit at the tail of the name, which a full buffer has cut off, so a long name is
  // squeezed again on the heap in full.
  if (k.overflow) return is_secret_squeezed(squeeze_long(key));
  return is_secret_squeezed(k.view());
}

// Whether mask_secret_members would change anything: most payloads carry no
// secret, and they are written as they stand, without a masked copy.
bool has_secret_members(nlohmann::json const& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Must stay the same condition as in mask_secret_members. If it were narrower here, a
      // payload would go out unmasked because no copy is made for it.
      if (it->is_string() && !it->get_ref<std::string const&>().empty() && is_secret_member(it.key())) return true;
      if ((it->is_object() || it->is_array()) && has_secret_members(*it)) return true;
    }
  } else if (value.is_array()) {
    for (auto const& e : value)
      if ((e.is_object() || e.is_array()) && has_secret_members(e)) return true;
  }
  return false;
}

// dump throws on strings that are not valid UTF-8; the catch turns that into an error value, so
// one bad payload does not unwind through the emitter.
Result<std::string, UiEmitError> json_text(nlohmann::json const& payload) {
  try {
    if (!has_secret_members(payload)) return {boost::system::in_place_value, payload.dump()};
    // The payload belongs to the caller and is const, so the masking works on a copy.
    nlohmann::json masked = payload;
    mask_secret_members(masked);
    return {boost::system::in_place_value, masked.dump()};
  } catch (nlohmann::json::exception const& e) {
    return UiEmitError{e.what()};
  }
}

}  // namespace

// Changes the value in place and descends through objects and arrays. Empty strings, numbers,
// booleans and null stay as they are, even under a secret name.
void mask_secret_members(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it->is_string() && !it->get_ref<std::string const&>().empty() && is_secret_member(it.key())) {
        *it = "***";
      } else {
        mask_secret_members(*it);
      }
    }
  } else if (value.is_array()) {
    for (auto& e : value) mask_secret_members(e);
  }
}

Result<std::string> UiEventSink::app_config_dir() {
  return {veradazud_types::in_error, "no app_config_dir for this shell"};
}

// Each factory sets one of the two pointers and leaves the other empty; the methods below test
// desktop_ first and rely on that.
UiHandle UiHandle::desktop(std::shared_ptr<DesktopApp> app) {
  UiHandle h;
  h.desktop_ = std::move(app);
  return h;
}

UiHandle UiHandle::sink(std::shared_ptr<UiEventSink> sink) {
  UiHandle h;
  h.sink_ = std::move(sink);
  return h;
}

// A desktop shell can report a failure to serialise or to send. The sink path returns success once
// emit has returned, and a handle with neither pointer gives an error.
Result<void, UiEmitError> UiHandle::emit_json(std::string_view name, nlohmann::json const& payload) const {
  if (desktop_) {
    auto text = json_text(payload);
    if (!text) return text.error();
    return desktop_->emit_event(name, std::move(*text));
  }
  if (sink_) {
    if (!has_secret_members(payload)) {
      sink_->emit(name, payload);
      return {};
    }
    nlohmann::json masked = payload;
    mask_secret_members(masked);
    sink_->emit(name, masked);
    return {};
  }
  return UiEmitError{"UI handle holds no shell"};
}

// A default-constructed JSON value is null, so a desktop shell receives the text "null" as the
// payload.
Result<void, UiEmitError> UiHandle::emit(std::string_view name) const { return emit_json(name, nlohmann::json()); }

// With a desktop shell control can come back to the caller after the request. Without one
// std::exit ends the process here and does not return.
void UiHandle::exit(int code) const {
  if (desktop_) {
    desktop_->exit(code);
    return;
  }
  std::exit(code);
}

// Panics instead of dereferencing an empty pointer, so callers that may run under a sink have to
// ask is_desktop first.
DesktopApp& UiHandle::as_desktop() const {
  if (!desktop_) veradazud_types::panic("UiHandle::as_desktop: shell code is running under a foreign UI shell (Sink)");
  return *desktop_;
}

std::string UiHandle::debug_text() const { return desktop_ ? "UiHandle::Desktop" : "UiHandle::Sink"; }

Result<std::string> UiHandle::app_config_dir() const {
  if (desktop_) return desktop_->app_config_dir();
  if (sink_) return sink_->app_config_dir();
  return {veradazud_types::in_error, "no app_config_dir for this shell"};
}

// Gives nullptr for a sink and for a desktop app that does not batch. The pointer is borrowed from
// the handle and must not outlive the app.
BatchingDesktop* batching_desktop(UiHandle const& ui) {
  if (!ui.is_desktop()) return nullptr;
  return dynamic_cast<BatchingDesktop*>(&ui.as_desktop());
}

// Only a batching desktop knows late events; for other shells the event goes out at once. The
// batching branch bypasses emit_json, so it calls json_text itself to have secrets masked.
Result<void, UiEmitError> emit_json_late(UiHandle const& ui, std::string_view name, nlohmann::json const& payload) {
  if (auto* b = batching_desktop(ui)) {
    auto text = json_text(payload);
    if (!text) return text.error();
    return b->emit_event_late(name, std::move(*text));
  }
  return ui.emit_json(name, payload);
}

// One failing event does not hold back the others, and the first error is what the caller gets. If
// B of A, B, C cannot be serialised, A and C are still sent and B's error is returned.
Result<void, UiEmitError> emit_json_batch(UiHandle const& ui,
                                          std::vector<std::pair<std::string, nlohmann::json>> const& events) {
  Result<void, UiEmitError> first{};
  if (auto* b = batching_desktop(ui)) {
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(events.size());
    for (auto const& [name, payload] : events) {
      auto text = json_text(payload);
      if (!text) {
        if (first) first = text.error();
        continue;
      }
      texts.emplace_back(name, std::move(*text));
    }
    auto sent = b->emit_events(std::move(texts));
    // A failure of the batch itself is reported only when no event failed to serialise before it.
    if (!sent && first) first = sent;
    return first;
  }
  for (auto const& [name, payload] : events) {
    auto r = ui.emit_json(name, payload);
    if (!r && first) first = r;
  }
  return first;
}

}  // namespace veradazud_server::models::ui_handle

namespace veradazud_server::models::types {

AppHandleSlot GLOBAL_APP_HANDLE;

void AppHandleSlot::set(ui_handle::UiHandle handle) {
  // The exchange lets exactly one caller through, even when two threads arrive together, so
  // handle_ is never built twice.
  if (claimed_.exchange(true, std::memory_order_acq_rel)) veradazud_types::panic("GLOBAL_APP_HANDLE already set");
  handle_.emplace(std::move(handle));
  // Stored last with release order: a reader that sees true through an acquire load also sees the
  // finished handle. claimed_ cannot serve for this, as it turns true before the handle exists.
  set_.store(true, std::memory_order_release);
}

}  // namespace veradazud_server::models::types
