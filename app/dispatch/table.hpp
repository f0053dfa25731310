#pragma once
// The command table: one row per UI command name, fixed when the program is
// built, with the command's mode, its parameters in declared order and its
// handler. Rows are made with sync_row / async_row (row.hpp) in one table per
// file of an area, which lists its tables in app/commands/<area>/area.cpp.
//
// Include from .cpp files only (Asio, JSON).

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "dispatch/call.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::dispatch {

enum class Mode { Sync, Async };

// A handler's outcome: its value, or its error value (a JSON string for all
// commands but a few that answer with an error record).
using Outcome = veradazud_types::Result<Json, Json>;

// What every handler receives first: the application and the calling window.
struct Ctx {
  App& app;
  std::string window;
};

// What parameter readers see of the call.
struct Input {
  std::string const& name;
  std::variant<ArgJson, RawBody> const& body;
  ManagedState& managed;
};

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Async;
  std::function<Outcome(Ctx&, Input const&)> run_sync;
  std::function<boost::asio::awaitable<Outcome>(Ctx&, Input const&)> run_async;
};

// Several tables as one, in the order given: how an area joins the tables of
// its files, and how the list of all commands joins the areas.
std::vector<CommandRow> join_tables(std::initializer_list<std::span<CommandRow const>> tables);

// The tables of the areas, joined. Names are unique.
std::span<CommandRow const> all_commands();

}  // namespace VeradAzud::dispatch
