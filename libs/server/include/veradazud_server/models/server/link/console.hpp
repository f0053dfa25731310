#pragma once
// The station server's single operational lines on standard output and
// standard error. Tests may also receive every line.

#include <functional>
#include <string>

namespace veradazud_server::models::server {

void print_out(std::string const& line);
void print_err(std::string const& line);

// Receives (is_stderr, line) for every printed line besides the stream; an
// empty function removes the tap.
void set_console_tap(std::function<void(bool, std::string const&)> tap);

}  // namespace veradazud_server::models::server
