#pragma once
// Completed remote-view frames on their way to the window: the frame record
// the receiver hands over, the registry of windows that asked for binary
// frame packets with their flow control, and the emitter that delivers each
// frame or sends it as the event "remote-frame".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_remote/frame_assembly.hpp"

namespace veradazud_server::models::remote_management {

struct AssembledFrame : veradazud_remote::frame_assembly::AssembledFrame {};

// The clock of the viewers' flow control and of the spacing of keyframe
// requests: the steady clock, unless a test holds it at a time of its own
// (an empty time gives the steady clock back).
std::chrono::steady_clock::time_point flow_clock_now();
void hold_flow_clock(std::optional<std::chrono::steady_clock::time_point> at);

// Takes one frame packet; false when it could not be delivered (the
// subscription then ends).
using FrameSink = std::function<bool(std::vector<std::uint8_t>)>;

// Returns the new subscription's id (1 for the first of the process).
std::uint64_t subscribe_frames(std::string window_label, std::string mac, FrameSink sink);
void ack_frames(std::string const& window_label, std::uint64_t id, std::uint32_t seq);
void unsubscribe_frames(std::uint64_t id);
void unsubscribe_frames_of(std::string const& window_label);

struct DeliveryFlags {
  bool has_subscriber = false;
  bool wants_keyframe = false;
  bool delivered = false;
};
DeliveryFlags deliver_frame(AssembledFrame const& frame);

}  // namespace veradazud_server::models::remote_management
