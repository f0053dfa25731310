#pragma once
// The thread on which recordings are written and finalised (never an
// asynchronous worker): the emitter's frame writes and the stops of the
// session-ending paths.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace veradazud_server::models::remote_management {

boost::asio::thread_pool& recording_pool();
// stop_recording for each session, on the recording pool; waits for them.
boost::asio::awaitable<void> stop_recordings(std::vector<std::uint64_t> session_ids);

}  // namespace veradazud_server::models::remote_management
