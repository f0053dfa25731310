#pragma once
// The single UI command dispatcher. For every call: record the name in the
// breadcrumbs, look the name up byte for byte, then run a synchronous command
// in place or move an asynchronous one into a task on the shell's runtime
// (where even its arguments are read). Every handled call gets exactly one
// reply. The dispatcher checks nothing beyond reading the arguments and keeps
// no state of its own.

#include <span>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "dispatch/table.hpp"

namespace VeradAzud::dispatch {

// The shell's answer to a name the dispatcher does not handle.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(App& app, boost::asio::any_io_executor shell_executor, std::span<CommandRow const> rows);

  // False only for a name that is not in the table; the call is then left
  // as it was (no reply sent) and the shell answers "Command {name} not
  // found". Otherwise the call is taken over.
  bool dispatch(UiCommandCall& call);

 private:
  App& app_;
  boost::asio::any_io_executor executor_;
  std::unordered_map<std::string_view, CommandRow const*> by_name_;
};

}  // namespace VeradAzud::dispatch
