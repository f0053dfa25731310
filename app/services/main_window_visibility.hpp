#pragma once
// Hiding and showing the main window, for the screenshot tools: the desktop
// shell registers its implementation in the shared objects at start-up.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace VeradAzud {

class MainWindowVisibility {
 public:
  virtual ~MainWindowVisibility() = default;
  // Errors when there is no main window or it cannot be hidden.
  virtual veradazud_types::Result<void> hide_main() = 0;
  // Shows the main window again and gives it the focus; failures are ignored.
  virtual void show_and_focus_main() = 0;
};

}  // namespace VeradAzud

namespace VeradAzud {

// The desktop's clipboard and folder opener, for the screenshot tools; the
// desktop shell registers its implementation at start-up.
class DesktopHandoff {
 public:
  virtual ~DesktopHandoff() = default;
  // Puts an RGBA picture (rows from the top, 4 bytes a pixel) on the clipboard.
  virtual veradazud_types::Result<void> copy_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height) = 0;
  // Opens the folder with the desktop's default application.
  virtual veradazud_types::Result<void> open_folder(std::string const& path) = 0;
};

}  // namespace VeradAzud
