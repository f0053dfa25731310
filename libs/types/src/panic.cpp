/*
 * Throws a Panic that carries the message and source location.
 */
#include "veradazud_types/panic.hpp"

namespace veradazud_types {
void panic(std::string msg, std::source_location loc) { throw Panic(msg, loc); }
}  // namespace veradazud_types
