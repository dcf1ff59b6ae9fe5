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

TEST(Headless, WindowsKeepPictureCaretAlphaAndPendingPaint) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  wsys_window main = headless_add_window({0, 0, 800, 600}, {8, 8, 23});
  wsys_window w = ws.create_window({{10, 10, 14, 13}, main, 1});
  headless_window_state s = headless_window(w);
  EXPECT_EQ(s.owner, main);
  EXPECT_TRUE(s.resizable);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.alpha, -1);
  // Invalid rectangles gather into their union; the paint takes it once.
  ws.invalidate(w, {1, 1, 2, 2});
  ws.invalidate(w, {0, 2, 1, 3});
  ws.invalidate(w, {3, 3, 3, 9});  // empty: ignored
  s = headless_window(w);
  ASSERT_TRUE(s.has_invalid);
  EXPECT_EQ(s.invalid.left, 0);
  EXPECT_EQ(s.invalid.top, 1);
  EXPECT_EQ(s.invalid.right, 2);
  EXPECT_EQ(s.invalid.bottom, 3);
  static wsys_rect painted{};
  static int paints = 0;
  paints = 0;
  wsys_set_message_handler([](wsys_window, wsys_message& m) -> int64_t {
    if (m.kind == WSYS_PAINT) {
      painted = m.rect;
      paints++;
    }
    return 0;
  });
  EXPECT_TRUE(headless_paint(w));
  EXPECT_FALSE(headless_paint(w));
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(painted.right, 2);
  wsys_set_message_handler(nullptr);
  // Only the presented rectangle of the picture is taken.
  const uint32_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ws.present(w, pixels, 4, 3, {1, 1, 3, 9});
  s = headless_window(w);
  EXPECT_EQ(s.picture, (std::vector<uint32_t>{0, 0, 0, 0, 0, 6, 7, 0, 0, 10, 11, 0}));
  ws.set_window_alpha(w, 165);
  ws.set_caret(w, {1, 2, 3, 2, 12});
  ws.set_capture(w);
  EXPECT_EQ(headless_window(w).alpha, 165);
  EXPECT_EQ(headless_window(w).caret.height, 12);
  EXPECT_EQ(headless_capture(), w);
  ws.destroy_window(w);
  EXPECT_TRUE(headless_window(w).destroyed);
  EXPECT_FALSE(headless_window(w).caret.shown);
  EXPECT_EQ(headless_capture(), 0u);
  headless_reset();
}

TEST(Headless, WorkAreaOfTheMonitorSharingMostOrNearest) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  wsys_rect area{};
  ASSERT_EQ(ws.get_work_area({0, 0, 10, 10}, area), 0);
  EXPECT_EQ(area.right, 1920);
  headless_set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                         {{1920, 0, 3840, 1080}, {1920, 30, 3840, 1080}}});
  struct c {
    wsys_rect near;
    int32_t work_top;
  };
  const c cases[] = {{{100, 100, 200, 200}, 0},     {{1900, 0, 2100, 50}, 30},
                     {{1800, 0, 1950, 50}, 0},      {{5000, 500, 5100, 600}, 30},
                     {{-900, -900, -800, -800}, 0}};
  for (const c& k : cases) {
    ASSERT_EQ(ws.get_work_area(k.near, area), 0);
    EXPECT_EQ(area.top, k.work_top) << k.near.left;
  }
  headless_reset();
}

namespace {
struct drag_record {
  std::vector<uint32_t> kinds;
  std::vector<std::u16string> files;
  int32_t x = 0, y = 0;
};
int record_drag(wsys_window, const wsys_drop_event& e, void* context) {
  drag_record& r = *static_cast<drag_record*>(context);
  r.kinds.push_back(e.kind);
  r.files.assign(e.files.begin(), e.files.end());
  r.x = e.x;
  r.y = e.y;
  return e.has_files ? 1 : 0;
}
}  // namespace

TEST(Headless, DragsReachTheRegisteredWindowOnly) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  wsys_window w = headless_add_window({10, 20, 110, 220}, {0, 0, 0});
  drag_record r;
  EXPECT_EQ(ws.set_drop_handler(w + 1, record_drag, &r), -1);
  ASSERT_EQ(ws.set_drop_handler(w, record_drag, &r), 0);
  headless_drag_result d = headless_drag_files(w, 40, 50, {u"/a", u"/b"});
  EXPECT_TRUE(d.registered);
  EXPECT_EQ(d.enter, 1);
  EXPECT_EQ(d.drop, 1);
  EXPECT_EQ(r.kinds, (std::vector<uint32_t>{WSYS_DROP_ENTER, WSYS_DROP_OVER, WSYS_DROP_DROP}));
  EXPECT_EQ(r.files, (std::vector<std::u16string>{u"/a", u"/b"}));
  EXPECT_EQ(r.x, 40);
  r = {};
  d = headless_drag_files(w, 40, 50, {u"/a"}, false, false);  // no files, then a leave
  EXPECT_EQ(d.over, 0);
  EXPECT_EQ(d.drop, -1);
  EXPECT_EQ(r.kinds, (std::vector<uint32_t>{WSYS_DROP_ENTER, WSYS_DROP_OVER, WSYS_DROP_LEAVE}));
  ASSERT_EQ(ws.set_drop_handler(w, nullptr, nullptr), 0);
  EXPECT_FALSE(headless_drag_files(w, 40, 50, {u"/a"}).registered);
  ASSERT_EQ(ws.set_drop_handler(w, record_drag, &r), 0);
  ws.destroy_window(w);  // a window that goes takes its registration
  EXPECT_FALSE(headless_drag_files(w, 40, 50, {u"/a"}).registered);
  headless_reset();
}

TEST(Headless, ClipboardReadGivesTheBlockOfItsFormat) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  const uint8_t text[] = {'h', 0, 'i', 0, 0, 0};
  ASSERT_EQ(ws.set_clipboard(13, std::span<const uint8_t>(text)), 0);
  std::vector<uint8_t> block;
  ASSERT_EQ(ws.get_clipboard(13, block), 0);
  EXPECT_EQ(block, std::vector<uint8_t>(std::begin(text), std::end(text)));
  EXPECT_EQ(ws.get_clipboard(1, block), -1);
  headless_reset();
}

TEST(Headless, WarpsAreRecordedUntilReset) {
  headless_reset();
  const wsys_backend& ws = wsys_current();
  int32_t x = -1, y = -1;
  uint32_t count = 9;
  EXPECT_FALSE(headless_last_warp(x, y, &count));
  EXPECT_EQ(count, 0u);
  ws.warp_pointer(640, 360);
  ws.warp_pointer(12, -3);
  ASSERT_TRUE(headless_last_warp(x, y, &count));
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -3);
  EXPECT_EQ(count, 2u);
  headless_reset();
  EXPECT_FALSE(headless_last_warp(x, y));
}
