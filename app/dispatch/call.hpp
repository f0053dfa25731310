#pragma once
// One UI command call as the shell hands it to the dispatcher, and its
// one-shot reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeradAzud::dispatch {

// A reply's value keeps its keys in the order they were written, so that a
// record reaches the window in its field order. Arguments are read into the
// sorted value: the message parser refuses an object that repeats a key, and
// the order of the keys given means nothing to a command.
using Json = nlohmann::ordered_json;
using ArgJson = nlohmann::json;
using RawBody = std::vector<std::uint8_t>;

// Settles the interface's pending call exactly once. A reply that is dropped
// unanswered (a handler that ended by exception) answers with an error text,
// so that no call is left pending.
class Reply {
 public:
  // ok: true with the success value's JSON text, false with the error
  // value's JSON text.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Reply() = default;
  Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Reply(Reply&& o) noexcept : command_(std::move(o.command_)), sink_(std::exchange(o.sink_, nullptr)) {}
  Reply& operator=(Reply&& o) noexcept;
  Reply(Reply const&) = delete;
  Reply& operator=(Reply const&) = delete;
  ~Reply();

  void ok(Json const& value) { send(true, value); }
  void err(Json const& value) { send(false, value); }
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void send(bool ok, Json const& value);
  std::string command_;
  Sink sink_;
};

struct UiCommandCall {
  std::string name;
  // The arguments: normally a JSON object; a call may carry raw bytes instead.
  std::variant<ArgJson, RawBody> body = ArgJson::object();
  // The label of the calling window.
  std::string window;
  Reply reply;
};

}  // namespace VeradAzud::dispatch
