// The server PC's clipboard through GTK on a private X server: what the
// remote clipboard writes there reads back as the same content, files
// winning over text, text over a picture.

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/desktop_clipboard.hpp"
#include "shell/gtk_app.hpp"
#include "x_server.hpp"

using VeradAzud::LocalClipboard;

TEST(GtkClipboardUnderXvfb, WhatIsWrittenReadsBack) {
  vz_test::XServer x("200x100x24");
  ASSERT_FALSE(x.display().empty());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus: this process has no session bus to reach.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto clip = VeradAzud::shell::gtk_desktop_clipboard();

  ASSERT_TRUE(clip->write_files({"/tmp/a b.txt", "/tmp/dir"}));
  auto files = clip->read();
  ASSERT_TRUE(files) << files.error();
  auto const* f = std::get_if<LocalClipboard::Files>(&files->content);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->paths, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/dir"}));
  auto list = clip->file_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);

  ASSERT_TRUE(clip->write_html("<b>bold</b>", "bold"));
  auto html = clip->read();
  ASSERT_TRUE(html);
  auto const* h = std::get_if<LocalClipboard::Html>(&html->content);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->html, "<b>bold</b>");
  EXPECT_EQ(h->text, "bold");

  ASSERT_TRUE(clip->write_text("just text"));
  auto text = clip->read();
  ASSERT_TRUE(text);
  auto const* t = std::get_if<LocalClipboard::Text>(&text->content);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "just text");
  EXPECT_TRUE(clip->file_list()->empty());

  std::vector<std::uint8_t> px{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  ASSERT_TRUE(clip->write_image(px, 2, 2));
  auto image = clip->read();
  ASSERT_TRUE(image);
  auto const* i = std::get_if<LocalClipboard::Image>(&image->content);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->width, 2u);
  EXPECT_EQ(i->height, 2u);
  EXPECT_EQ(i->rgba, px);
  ::unsetenv("DISPLAY");
}
