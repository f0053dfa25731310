#pragma once
// One UI command through the dispatcher, as the window sends it, waited for.

#include <future>
#include <optional>
#include <string>
#include <utility>

#include "dispatch/dispatcher.hpp"

namespace vz_test {

// The answer of one UI command: whether it succeeded, and its JSON. The
// value is read back sorted, so that tests compare it by content; the text
// is the reply as the window receives it.
struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;
  std::string text;
};

// Dispatches the command and waits for its answer; none when the dispatcher
// has no command of that name.
inline std::optional<CommandAnswer> dispatch_and_wait(VeradAzud::dispatch::Dispatcher& dispatcher,
                                                      std::string const& name, VeradAzud::dispatch::ArgJson args,
                                                      std::string window = {}) {
  std::promise<CommandAnswer> p;
  VeradAzud::dispatch::UiCommandCall c;
  c.name = name;
  c.window = std::move(window);
  c.body = std::move(args);
  c.reply = VeradAzud::dispatch::Reply(name, [&p](bool success, std::string text) {
    auto value = nlohmann::json::parse(text);
    p.set_value({success, std::move(value), std::move(text)});
  });
  if (!dispatcher.dispatch(c)) return std::nullopt;
  return p.get_future().get();
}

}  // namespace vz_test
