/*
 * Checks that idle time is cut to whole seconds and that a desktop which cannot be asked gives an
 * error with a text, not a number.
 */
#include "veradazud_server/models/idle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace idle = veradazud_server::models::idle;

TEST(Idle, WholeSecondsRoundDown) {
  EXPECT_EQ(idle::whole_seconds(999), 0u);
  EXPECT_EQ(idle::whole_seconds(1000), 1u);
  EXPECT_EQ(idle::whole_seconds(61'999), 61u);
}

TEST(Idle, NoDesktopGivesAnErrorText) {
  ::unsetenv("DISPLAY");
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  auto const r = idle::get_os_idle_s();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(Idle, WaylandWithoutSessionBusFails) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vz-bus", 1);
  // With no bus at that path, the session cannot be asked.
  auto const r = idle::os_idle_ms();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}
