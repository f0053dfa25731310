#pragma once
// What every power test needs whatever its harness: the installation key
// that seals device credentials, and the window events captured by name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_server/models/ui_handle.hpp"

namespace power_test {

// The key lives in a fresh directory of its own, once per process.
inline void init_master_key() {
  static bool const done = [] {
    char tmpl[] = "/tmp/vz-power-key-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto r = veradazud_server::models::game_license::master_key::init(
        [dir] { return veradazud_types::Result<std::filesystem::path>(boost::system::in_place_value, dir); });
    return r.has_value();
  }();
  ASSERT_TRUE(done);
}

class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() {
    std::lock_guard lk(m_);
    return events_;
  }
  std::vector<nlohmann::json> of(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (auto const& [n, p] : all())
      if (n == name) out.push_back(p);
    return out;
  }
  std::size_t count(std::string_view name) { return of(name).size(); }
  void clear() {
    std::lock_guard lk(m_);
    events_.clear();
  }
  // The names of the power events, in order (the registry sends its own).
  std::vector<std::string> power_names() {
    std::vector<std::string> out;
    for (auto const& [n, p] : all())
      if (n.rfind("console_power", 0) == 0) out.push_back(n);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace power_test
