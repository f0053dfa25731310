#include "veradazud_server/network/memory_release.hpp"

#include <malloc.h>

#include <mutex>

namespace veradazud_server::network {

bool release_memory_after_frame(std::size_t bytes) {
  if (bytes < LARGE_FRAME_BYTES) return false;
#if defined(__GLIBC__)
  // Walks every arena and returns whole free pages; cheap next to reading a
  // frame of a megabyte or more.
  ::malloc_trim(0);
#endif
  return true;
}

void keep_large_buffers_out_of_arenas() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_FRAME_BYTES)); });
#endif
}

}  // namespace veradazud_server::network
