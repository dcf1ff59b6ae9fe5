#include "platform/wsys/headless.h"

#include <gtest/gtest.h>

TEST(Headless, WindowsClipboardAndDialogs) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  EXPECT_EQ(&ws, &headless_backend());
  wsys_window w = headless_add_window({10, 20, 110, 220}, {4, 4, 19});
  wsys_rect r{};
  wsys_frame f{};
  ASSERT_EQ(ws.get_window_rect(w, r), 0);
  EXPECT_EQ(r.right, 110);
  ASSERT_EQ(ws.get_window_frame(w, f), 0);
  EXPECT_EQ(f.caption, 19);
  EXPECT_EQ(ws.get_window_rect(w + 1, r), -1);
  EXPECT_EQ(ws.get_window_rect(0, r), -1);
  ws.set_focus(w + 5);  // no such window: the focus stays
  EXPECT_EQ(headless_focus(), 0u);
  ws.set_focus(w);
  EXPECT_EQ(headless_focus(), w);
  const uint8_t text[] = {'h', 'i', 0};
  EXPECT_EQ(ws.set_clipboard(1, std::span<const uint8_t>(text)), 0);
  EXPECT_EQ(headless_clipboard(), (std::vector<uint8_t>{'h', 'i', 0}));
  headless_fail_clipboard(true);
  EXPECT_EQ(ws.set_clipboard(1, std::span<const uint8_t>(text)), -1);
  std::u16string chosen;
  wsys_file_dialog_request req{};
  req.title = u"t";
  EXPECT_EQ(ws.run_file_dialog(req, chosen), -1);  // no answer set: cancelled
  headless_answer_file_dialog(u"/x/y.wav");
  EXPECT_EQ(ws.run_file_dialog(req, chosen), 0);
  EXPECT_EQ(chosen, u"/x/y.wav");
  EXPECT_EQ(headless_last_file_dialog().title, u"t");
  EXPECT_EQ(ws.run_file_dialog(req, chosen), -1);  // one answer, one dialog
  headless_reset();
}
