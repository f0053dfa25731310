#pragma once
// The place of a station message among its connection's messages in flight.
// Only FRAMES_IN_FLIGHT messages of one connection are handled at once: while
// that many are being handled, the connection's reader holds the next message
// it read and reads no further (replies to the server's own requests are not
// counted), so a station that floods the server holds a few messages' memory
// rather than one task per message, and waits for the server.

#include <cstddef>
#include <memory>

namespace veradazud_server::network {

inline constexpr std::size_t FRAMES_IN_FLIGHT = 4;

// Called by an event sink while its connection's reader hands it a message:
// the message's place, which the sink keeps with the message's handling until
// that ends (the last copy going frees the place). Empty when called anywhere
// else; a sink that does not take it frees the place when it returns.
std::shared_ptr<void const> take_message_slot();

}  // namespace veradazud_server::network
