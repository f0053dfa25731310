#pragma once
// Several events to the window at once, and notices that may come late.
//
// One event to the desktop shell is one script run in the page's process;
// when many events are due together (the stations' tiles of one second) the
// shell takes them in one go. A shell that can implements BatchingDesktop
// beside DesktopApp; with any other shell or a sink, the events go one by one
// as emit_json sends them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_server/models/ui_handle.hpp"

namespace veradazud_server::models::ui_handle {

class BatchingDesktop {
 public:
  virtual ~BatchingDesktop() = default;
  // Delivers the events in their order, as emit_event would one by one, in
  // one go. A name that emit_event would refuse is skipped; the first such
  // refusal is the error.
  virtual Result<void, UiEmitError> emit_events(std::vector<std::pair<std::string, std::string>> events) = 0;
  // An event that may reach the pages up to a second late, together with the
  // next ones (a notice whose moment the window does not rely on).
  virtual Result<void, UiEmitError> emit_event_late(std::string_view name, std::string json_payload) = 0;
};

// The events in their order, each masked as emit_json masks it. Error: the
// first event that could not be emitted (the others still go).
Result<void, UiEmitError> emit_json_batch(UiHandle const& ui,
                                          std::vector<std::pair<std::string, nlohmann::json>> const& events);

// A notice that may reach the window up to a second late, with the events
// after it; without a batching shell it is emitted at once.
Result<void, UiEmitError> emit_json_late(UiHandle const& ui, std::string_view name, nlohmann::json const& payload);

// The batching shell behind `ui`, if it has one.
BatchingDesktop* batching_desktop(UiHandle const& ui);

}  // namespace veradazud_server::models::ui_handle

namespace veradazud_server::models::server {

// A page of the window has (re)loaded and knows no station yet: every
// station's tile goes to the window with the usage tick's next refresh,
// changed or not.
void window_page_loaded();

}  // namespace veradazud_server::models::server
