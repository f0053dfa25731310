#include "dispatch/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>

#include "dispatch/row.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "startup/panic_hook.hpp"

namespace VeradAzud::dispatch {

namespace asio = boost::asio;

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string missing_state(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. The state has to be registered with the application before this command can be used.";
}

veradazud_types::Result<ArgJson const*> find_json(std::string_view key, Input const& in) {
  if (std::holds_alternative<RawBody>(in.body)) {
    return {veradazud_types::in_error, "command " + in.name + " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload"};
  }
  auto const& args = std::get<ArgJson>(in.body);
  if (!args.is_object()) return static_cast<ArgJson const*>(nullptr);
  auto const it = args.find(std::string(key));
  if (it == args.end()) return static_cast<ArgJson const*>(nullptr);
  return &*it;
}

veradazud_types::Result<std::uint64_t> parse_channel_id(ArgJson const& v) {
  static constexpr std::string_view PREFIX = "__CHANNEL__:";
  auto const bad = [&]() -> veradazud_types::Result<std::uint64_t> {
    return {veradazud_types::in_error, "invalid value: " + veradazud_types::json_codec::describe_found(v) +
                                           ", expected a string in the `__CHANNEL__:ID` format"};
  };
  if (!v.is_string()) return bad();
  auto const& s = v.get_ref<std::string const&>();
  if (s.rfind(PREFIX, 0) != 0 || s.size() == PREFIX.size()) return bad();
  std::uint64_t id = 0;
  for (char c : std::string_view(s).substr(PREFIX.size())) {
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return bad();
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

Dispatcher::Dispatcher(App& app, asio::any_io_executor shell_executor, std::span<CommandRow const> rows)
    : app_(app), executor_(std::move(shell_executor)) {
  for (auto const& r : rows) {
    if (!by_name_.emplace(r.name, &r).second) veradazud_types::panic("duplicate UI command " + std::string(r.name));
  }
}

namespace {

void answer(Reply& reply, Outcome const& out) {
  if (out) reply.ok(*out);
  else reply.err(out.error());
}

asio::awaitable<void> run_task(App* app, CommandRow const* row, UiCommandCall call) {
  Ctx ctx{*app, call.window};
  Input const in{call.name, call.body, app->managed()};
  auto const out = co_await row->run_async(ctx, in);
  answer(call.reply, out);
}

}  // namespace

bool Dispatcher::dispatch(UiCommandCall& call) {
  ipc_breadcrumb::record(call.name);
  auto const it = by_name_.find(call.name);
  if (it == by_name_.end()) return false;
  CommandRow const* row = it->second;
  if (row->mode == Mode::Sync) {
    UiCommandCall taken = std::move(call);
    Ctx ctx{app_, taken.window};
    Input const in{taken.name, taken.body, app_.managed()};
    try {
      answer(taken.reply, row->run_sync(ctx, in));
    } catch (...) {
      // The reply goes out as an error when `taken` is destroyed.
      panic_hook::report(std::current_exception());
    }
    return true;
  }
  asio::co_spawn(executor_, run_task(&app_, row, std::move(call)), [](std::exception_ptr e) {
    if (e) panic_hook::report(e);
  });
  return true;
}

}  // namespace VeradAzud::dispatch
