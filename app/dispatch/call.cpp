#include "dispatch/call.hpp"

namespace VeradAzud::dispatch {

Reply& Reply::operator=(Reply&& o) noexcept {
  if (this != &o) {
    if (sink_) send(false, Json("command " + command_ + " ended without an answer"));
    command_ = std::move(o.command_);
    sink_ = std::exchange(o.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) send(false, Json("command " + command_ + " ended without an answer"));
}

void Reply::send(bool ok, Json const& value) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  std::string text;
  try {
    text = value.dump();
  } catch (Json::exception const& e) {
    ok = false;
    text = Json(std::string("reply could not be encoded: ") + e.what()).dump();
  }
  sink(ok, std::move(text));
}

}  // namespace VeradAzud::dispatch
