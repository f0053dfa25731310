#pragma once
// A file compiled into the program (see cmake/VzEmbed.cmake).

#include <cstddef>
#include <span>
#include <string_view>

namespace vz_embed {
struct File {
  std::string_view path;
  std::span<unsigned char const> bytes;
};
}  // namespace vz_embed
