#pragma once
// The timer of the cloud link, on the link's clock (cloud_link.hpp). Under
// the tests' virtual time it looks at the clock every millisecond, so that a
// test that advances the clock sees its timers fire at once; otherwise it is
// an ordinary steady timer.
//
// Include from .cpp files only (Asio).

#include <algorithm>
#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>

#include "veradazud_server/models/cloud_link.hpp"

namespace veradazud_server::models::cloud_link {

struct LinkWaitTraits {
  static LinkClock::duration to_wait_duration(LinkClock::duration const& d) {
    if (!LinkClock::is_virtual()) return d;
    return std::min<LinkClock::duration>(d, std::chrono::milliseconds(1));
  }
  static LinkClock::duration to_wait_duration(LinkClock::time_point const& t) {
    return to_wait_duration(t - LinkClock::now());
  }
};

using LinkTimer = boost::asio::basic_waitable_timer<LinkClock, LinkWaitTraits>;

}  // namespace veradazud_server::models::cloud_link
