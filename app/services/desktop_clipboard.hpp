#pragma once
// The server PC's own clipboard as the remote clipboard uses it: what it
// holds (files first, then text, a picture only without text, HTML with its
// text) and what may be put on it. The shell provides it; every call blocks
// until the desktop answered. Failures are codes: "clipboardBusy" when the
// clipboard cannot be had, "clipboardWriteFailed" when a write failed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "veradazud_types/result.hpp"

namespace VeradAzud {

inline constexpr char ERR_CLIPBOARD_BUSY[] = "clipboardBusy";
inline constexpr char ERR_CLIPBOARD_WRITE_FAILED[] = "clipboardWriteFailed";

struct LocalClipboard {
  struct None {};
  struct Files {
    std::vector<std::filesystem::path> paths;
  };
  struct Text {
    std::string text;
  };
  struct Html {
    std::string html;
    std::string text;
  };
  struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::variant<None, Files, Text, Html, Image> content;
};

class DesktopClipboard {
 public:
  virtual ~DesktopClipboard() = default;
  virtual veradazud_types::Result<LocalClipboard> read() = 0;
  // The copied files, or an error when the clipboard cannot be read.
  virtual veradazud_types::Result<std::vector<std::filesystem::path>> file_list() = 0;
  virtual veradazud_types::Result<void> write_text(std::string text) = 0;
  // `text` is the plain alternative; none when it is empty.
  virtual veradazud_types::Result<void> write_html(std::string html, std::string text) = 0;
  virtual veradazud_types::Result<void> write_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) = 0;
  virtual veradazud_types::Result<void> write_files(std::vector<std::filesystem::path> paths) = 0;
};

}  // namespace VeradAzud
