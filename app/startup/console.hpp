#pragma once
// Lines the program prints on standard output and standard error besides its
// log (start-up and shutdown messages). Each line is flushed at once.

#include <string_view>

namespace VeradAzud {
void print_out(std::string_view line);
void print_err(std::string_view line);
}  // namespace VeradAzud
