#pragma once
// Giving the memory of a large frame back to the system. A station may send
// frames of up to 64 MiB; their buffers are freed after use, but the
// allocator keeps freed heap pages for later unless asked to return them, so
// a few large frames would leave the server's resident memory high for good.

#include <cstddef>

namespace veradazud_server::network {

// Frames at least this large have their memory returned once handled.
inline constexpr std::size_t LARGE_FRAME_BYTES = 1048576;

// After a frame of `bytes` has been handled and its buffers freed: asks the
// allocator to return free heap pages to the system when the frame was large.
// True when it asked.
bool release_memory_after_frame(std::size_t bytes);

// Makes every allocation of LARGE_FRAME_BYTES or more a mapping of its own,
// given back to the system when it is freed. Left to itself the allocator
// raises that limit after each large block freed (up to 32 MiB), so the
// buffers of the next large frames come from its arenas, whose pages it
// keeps; a trim reaches them only when nothing else holds the arena's top.
// Once per process; later calls do nothing.
void keep_large_buffers_out_of_arenas();

}  // namespace veradazud_server::network
