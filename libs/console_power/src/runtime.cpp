// The installed runtime of the power service.

#include "veradazud_server/models/console_power/runtime.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "veradazud_console_net/net.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::console_power {

namespace {

// Holds the one installed runtime together with the mutex guarding it; `rt` stays empty until
// install_runtime runs, and the accessors below rely on that to tell an installed service from a
// bare one.
struct Slot {
  std::mutex m;
  std::optional<PowerRuntime> rt;
};
// The slot is allocated once and deliberately never freed, so a coroutine or thread still running
// at process exit cannot meet a destroyed mutex.
Slot& slot() {
  static Slot& s = *new Slot;
  return s;
}

}  // namespace

// Fills in the executor, clocks and broadcast lookups only. The Remote Play values and the webOS
// manifest stay empty until load_deployment_values adds them.
PowerRuntime default_runtime(boost::asio::any_io_executor ex) {
  PowerRuntime rt;
  rt.executor = std::move(ex);
  rt.clock = steady_worker_clock();
  rt.now_secs = [] { return veradazud_types::time::now_secs(); };
  rt.ports.broadcast_for = [](boost::asio::ip::address_v4 a) { return veradazud_console_net::net::broadcast_for(a); };
  rt.ports.broadcast_targets = [] {
    std::vector<boost::asio::ip::address_v4> out;
    for (auto const& t : veradazud_console_net::net::broadcast_targets()) out.push_back(t.broadcast);
    return out;
  };
  return rt;
}

// Both values are optional: if the protocol values fail to load, the function logs it and leaves
// `rt` as it was, manifest included, so the service still starts.
void load_deployment_values(PowerRuntime& rt, std::filesystem::path const& config_folder) {
  namespace rp = veradazud_console_net::remoteplay;
  auto values = rp::load_protocol_values(config_folder);
  if (!values) {
    veradazud_types::log::info("veradazud_server::console_power",
                               "console power: no Remote Play values, PlayStations cannot be sent to rest",
                               {{"error", values.error().display()}});
    return;
  }
  rt.remote_play_values = std::make_shared<rp::ProtocolValues const>(std::move(*values));
  // The manifest's texts sit in the same file, which the loader has just
  // checked for its mode.
  std::filesystem::path path = config_folder / rp::PROTOCOL_VALUES_FILE;
  // An environment path replaces the one in the config folder; a variable that is set but empty
  // counts as unset.
  if (char const* env = std::getenv(rp::PROTOCOL_VALUES_ENV); env != nullptr && *env != '\0') path = env;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (auto m = veradazud_console_net::tv::webos::manifest_values_from_json(text.str())) rt.webos_manifest = *m;
}

void install_runtime(PowerRuntime rt) {
  auto& s = slot();
  std::lock_guard lk(s.m);
  s.rt = std::move(rt);
}

// Returns a copy, so a caller can keep it across suspensions without holding the lock. A runtime
// installed later does not reach copies already taken.
PowerRuntime runtime() {
  auto& s = slot();
  std::lock_guard lk(s.m);
  if (!s.rt) throw std::logic_error("console power runtime used before install_runtime");
  return *s.rt;
}

bool runtime_installed() {
  auto& s = slot();
  std::lock_guard lk(s.m);
  return s.rt.has_value();
}

// Unlike runtime(), this works before installation by falling back to the system time. The clock
// function is copied out and called after the lock is released, so a clock that itself reads the
// runtime cannot deadlock.
std::int64_t now_secs() {
  auto& s = slot();
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lk(s.m);
    if (s.rt) clock = s.rt->now_secs;
  }
  return clock ? clock() : veradazud_types::time::now_secs();
}

}  // namespace veradazud_server::models::console_power
