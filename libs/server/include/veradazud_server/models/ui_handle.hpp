#pragma once
// The UI handle: how server code of every area tells the management window
// about a change. It emits a named event with a JSON payload to every window,
// asks the shell to end the application, or gives shell-only code the shell's
// application object. Copies are cheap and address the same shell or sink.
//
// Event names are made of letters, digits and "-", "/", ":", "_": plain
// ("settings_updated") or scoped ("logs://new"). A payload of nothing reaches
// the window as JSON null. An emit never waits for the window and never
// retries; the caller logs a failure and goes on.
//
// The generic emit over any record with a JSON form is in ui_handle_emit.hpp
// (it needs the JSON codec).

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::ui_handle {

using veradazud_types::Result;

struct UiEmitError {
  std::string reason;
  std::string const& to_string() const { return reason; }
};

// The desktop shell's application as the server core sees it. The shell in
// app/shell implements it; shell-only code reaches the concrete object
// through UiHandle::as_desktop.
class DesktopApp {
 public:
  virtual ~DesktopApp() = default;
  // Checks the name, then delivers the JSON text to every window's page and
  // to the listeners registered on the shell. Error: the shell's text.
  virtual Result<void, UiEmitError> emit_event(std::string_view name, std::string json_payload) = 0;
  // Asks the shell to end the application with the code; the shell runs its
  // exit handling first.
  virtual void exit(int code) = 0;
  // The application's configuration folder, or the shell's error text.
  virtual Result<std::string> app_config_dir() = 0;
};

// Lets the server core run under another UI shell, which supplies the sink.
class UiEventSink {
 public:
  virtual ~UiEventSink() = default;
  virtual void emit(std::string_view name, nlohmann::json const& payload) = 0;
  // A sink without a configuration folder answers "no app_config_dir for this shell".
  virtual Result<std::string> app_config_dir();
};

class UiHandle {
 public:
  static UiHandle desktop(std::shared_ptr<DesktopApp> app);
  static UiHandle sink(std::shared_ptr<UiEventSink> sink);

  // Emits `payload` (already a JSON value). Values of secret members
  // (passwords, tokens, keys) are masked before they leave the server.
  Result<void, UiEmitError> emit_json(std::string_view name, nlohmann::json const& payload) const;
  // Emits with no payload (the window receives null).
  Result<void, UiEmitError> emit(std::string_view name) const;

  // Ends the application: through the shell's exit handling on the desktop,
  // at once under a sink.
  void exit(int code) const;

  bool is_desktop() const { return static_cast<bool>(desktop_); }
  // Shell-only code: the shell's application. Fatal under a sink.
  DesktopApp& as_desktop() const;

  // "UiHandle::Desktop" or "UiHandle::Sink".
  std::string debug_text() const;

  // The application configuration folder (the UI handle's path resolver).
  Result<std::string> app_config_dir() const;

 private:
  std::shared_ptr<DesktopApp> desktop_;
  std::shared_ptr<UiEventSink> sink_;
};

// Replaces, in place and at any depth, the text value of every member whose
// name marks a secret (password, passwd, pwd, secret, token, api key,
// connection key, private key, authorization, bearer, cookie) by "***".
// Empty texts and values of other kinds are left alone.
void mask_secret_members(nlohmann::json& value);

}  // namespace veradazud_server::models::ui_handle
