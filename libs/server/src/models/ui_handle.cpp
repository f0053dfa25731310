#include "veradazud_server/models/ui_handle.hpp"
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
// connection_key, connectionKey and Connection-Key are one name.
std::string squeeze(std::string_view key) {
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

bool is_secret_member(std::string_view key) {
  static constexpr std::array<std::string_view, 9> ENDINGS = {
      "password", "passwd", "pwd", "secret", "token", "apikey", "connectionkey", "bearer", "privatekey"};
  static constexpr std::array<std::string_view, 2> EXACT = {"authorization", "cookie"};
  auto const k = squeeze(key);
  if (std::find(EXACT.begin(), EXACT.end(), k) != EXACT.end()) return true;
  return std::any_of(ENDINGS.begin(), ENDINGS.end(), [&](auto e) { return ends_with(k, e); });
}

}  // namespace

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

Result<void, UiEmitError> UiHandle::emit_json(std::string_view name, nlohmann::json const& payload) const {
  nlohmann::json masked = payload;
  mask_secret_members(masked);
  if (desktop_) {
    std::string text;
    try {
      text = masked.dump();
    } catch (nlohmann::json::exception const& e) {
      return UiEmitError{e.what()};
    }
    return desktop_->emit_event(name, std::move(text));
  }
  if (sink_) {
    sink_->emit(name, masked);
    return {};
  }
  return UiEmitError{"UI handle holds no shell"};
}

Result<void, UiEmitError> UiHandle::emit(std::string_view name) const { return emit_json(name, nlohmann::json()); }

void UiHandle::exit(int code) const {
  if (desktop_) {
    desktop_->exit(code);
    return;
  }
  std::exit(code);
}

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

}  // namespace veradazud_server::models::ui_handle

namespace veradazud_server::models::types {

AppHandleSlot GLOBAL_APP_HANDLE;

void AppHandleSlot::set(ui_handle::UiHandle handle) {
  if (claimed_.exchange(true, std::memory_order_acq_rel)) veradazud_types::panic("GLOBAL_APP_HANDLE already set");
  handle_.emplace(std::move(handle));
  set_.store(true, std::memory_order_release);
}

}  // namespace veradazud_server::models::types
