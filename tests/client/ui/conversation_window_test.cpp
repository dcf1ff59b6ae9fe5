// The Conversation window on the headless window system: lines taken on
// code 100 and kept up to the limit, blocked avatars' lines hidden and
// shown again, names filled when known, outside text that cannot stop the
// process, the field said with Enter, the pictures fetched once and drawn,
// the view's appended rows painted alone and the same as a whole paint,
// and the avatar menu on a right click.
#include "client/ui/conversation_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_utilities.h"
#include "client/app/user_port.h"
#include "client/cache/chat_pictures.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/conversation_pictures.h"
#include "client/ui/conversation_text.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "gui/popup_menu.h"
#include "image/pixel_image.h"
#include "net/job_types.h"
#include "tests/gui/dialog_input.h"

namespace {

struct put { uint8_t channel; int32_t session; std::vector<uint8_t> bytes; };
std::vector<put> jobs;
std::vector<std::array<uint8_t, 16>> fetched_pictures;

void record_job(uint8_t ch, int32_t s, std::span<const uint8_t> j) {
  jobs.push_back({ch, s, {j.begin(), j.end()}});
}
void record_fetch(const uint8_t sign[16]) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), sign, 16);
  fetched_pictures.push_back(k);
}

std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

chat_line_record said(uint16_t avatar, std::u16string text, uint8_t kind = 2, uint32_t style = 0) {
  chat_line_record r;
  r.avatar_id = avatar;
  r.chat_kind = kind;
  r.style = style;
  r.text = std::make_shared<const std::u16string>(std::move(text));
  return r;
}

basic_info info_named(const char* name) {
  basic_info b{};
  for (size_t i = 0; name[i] && i < 24; ++i) store_u16(b.data() + 2 * i, uint16_t(name[i]));
  return b;
}

// The pending records (a block change) moved on to the window's queue, as
// the main draw's flush does.
void move_pending() {
  for (chat_line_record& r : take_pending_chat_lines()) queue_chat_line(std::move(r));
}

struct conversation_window_test : DialogInput {
  recording_user_port port;
  int saved_language = interface_language;

  void SetUp() override {
    DialogInput::SetUp();
    interface_language = 1;
    client_settings = initial_client_settings();
    reset_conversation_window();
    clear_chat_line_queues();
    clear_basic_info_caches();
    clear_chat_pictures();
    replace_blocked_avatars({});
    jobs.clear();
    fetched_pictures.clear();
    window_put_job = record_job;
    fetch_chat_picture = record_fetch;
    server_connection.connection_id = 5;
    set_user_port(&port);
    open_dialog(CONVERSATION_DIALOG, conversation_window_procedure);
    w = find_dialog_window(CONVERSATION_DIALOG);
    ASSERT_NE(w, 0u);
  }
  void TearDown() override {
    close_menu_levels(POPUP_MENU_DIALOG, 0);
    close_dialog(CONVERSATION_DIALOG);
    gui_pump();
    set_user_port(nullptr);
    server_connection.connection_id = -1;
    fetch_chat_picture = fetch_chat_picture_from_cache_or_server;
    replace_blocked_avatars({});
    clear_chat_line_queues();
    clear_basic_info_caches();
    clear_chat_pictures();
    reset_conversation_window();
    interface_language = saved_language;
    DialogInput::TearDown();
  }
  void post(int32_t code) {
    post_to_dialog(CONVERSATION_DIALOG, code);
    gui_pump();
  }
  void add(chat_line_record r) {
    queue_chat_line(std::move(r));
    post(CONVERSATION_TAKE_LINES);
  }
  std::vector<uint32_t> buffer() { return control(CONVERSATION_LINES).back_buffer; }
};

TEST_F(conversation_window_test, lines_are_added_on_code_100_oldest_first) {
  queue_chat_line(said(7, u"hello"));
  queue_chat_line(said(8, u"bonjour"));
  gui_pump();
  EXPECT_TRUE(conversation_lines().empty()) << "nothing before the code";
  post(CONVERSATION_TAKE_LINES);
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].avatar_id, 7);
  EXPECT_EQ(v[0].text, u"hello");
  EXPECT_EQ(v[1].text, u"bonjour");
  EXPECT_FALSE(v[0].blocked);
  EXPECT_TRUE(take_chat_lines().empty()) << "the window took the whole queue";
}

TEST_F(conversation_window_test, the_line_limit_is_kept_and_the_oldest_go) {
  const size_t extra = 37;
  for (size_t i = 0; i < conversation_lines_max + extra; ++i)
    queue_chat_line(said(1, u16(("line " + std::to_string(i)).c_str())));
  post(CONVERSATION_TAKE_LINES);
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), conversation_lines_max);
  EXPECT_EQ(v.front().text, u16(("line " + std::to_string(extra)).c_str()));
  EXPECT_EQ(v.back().text, u16(("line " + std::to_string(conversation_lines_max + extra - 1)).c_str()));
  EXPECT_EQ(conversation_total_rows(), int32_t(conversation_lines_max));
  // The view follows the newest row.
  EXPECT_GT(conversation_top_row(), int32_t(conversation_lines_max) - 20);
}

TEST_F(conversation_window_test, a_blocked_avatars_lines_are_hidden_and_shown_again) {
  add(said(7, u"from seven"));
  add(said(8, u"from eight"));
  add(said(7, u"seven again"));
  const std::vector<uint32_t> before = buffer();

  add_blocked_avatar(7);
  notify_chat_block_change(7);
  move_pending();
  post(CONVERSATION_TAKE_LINES);
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), 3u) << "a block change adds no line";
  EXPECT_TRUE(v[0].blocked);
  EXPECT_TRUE(v[0].text.empty());
  EXPECT_FALSE(v[1].blocked);
  EXPECT_EQ(v[1].text, u"from eight");
  EXPECT_TRUE(v[2].blocked);
  EXPECT_NE(buffer(), before) << "the hidden lines are drawn otherwise";

  // A line said while blocked comes hidden.
  add(said(7, u"while blocked"));
  EXPECT_TRUE(conversation_lines().back().blocked);

  remove_blocked_avatar(7);
  notify_chat_block_change(7);
  move_pending();
  post(CONVERSATION_TAKE_LINES);
  v = conversation_lines();
  ASSERT_EQ(v.size(), 4u);
  for (const conversation_line_view& l : v) EXPECT_FALSE(l.blocked);
  EXPECT_EQ(v[0].text, u"from seven");
  EXPECT_EQ(v[3].text, u"while blocked");
}

TEST_F(conversation_window_test, names_come_when_the_avatar_info_is_known) {
  add(said(9, u"who am I"));
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FALSE(v[0].name_known);
  EXPECT_EQ(v[0].name, u"#9");
  const uint8_t user[16] = {1, 2, 3};
  const basic_info b = info_named("Alice");
  store_avatar_basic_info(9, 0, user, b.data());
  post(CONVERSATION_NAME_KNOWN + 9);
  v = conversation_lines();
  EXPECT_TRUE(v[0].name_known);
  EXPECT_EQ(v[0].name, u"Alice");
}

TEST_F(conversation_window_test, over_long_and_hostile_outside_text_is_cut_and_cleaned) {
  // Far past a line's limit, with escapes, C1 units, a colour sequence and
  // a picture cut by the end of the text.
  std::u16string text(6000, u'w');
  text[10] = u'\x1b';
  text[11] = u'\x9b';
  text.replace(20, 3, u"\x05\x34\x12");
  text.back() = u'\x08';
  add(said(3, text));
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_LE(v[0].text.size(), chat_line_max_units);
  for (char16_t c : v[0].text) EXPECT_FALSE(c < 32 || (c >= 0x7F && c <= 0x9F)) << int(c);
  EXPECT_GT(v[0].rows, 10) << "wrapped to the window";
  // A long object name and keys typed from the main window past the field.
  chat_line_record o = said(CHAT_NO_AVATAR, u"object speaks");
  o.source = CHAT_FROM_OBJECT;
  o.object_id = 12;
  std::memset(o.name, 'N', sizeof o.name);
  add(o);
  for (int i = 0; i < 700; ++i) post(CONVERSATION_CHAT_KEY + 'a');
  EXPECT_EQ(control(CONVERSATION_FIELD).line.text.size(), chat_say_max_units);
  EXPECT_EQ(conversation_lines().size(), 2u);
}

TEST_F(conversation_window_test, enter_in_the_field_says_the_line_with_the_chosen_kind) {
  click(CONVERSATION_FIELD, 5, 5);
  type(u"hi there");
  press(0x0D);
  gui_pump();
  ASSERT_EQ(jobs.size(), 1u);
  const put& j = jobs[0];
  EXPECT_EQ(j.channel, 3);
  EXPECT_EQ(j.session, 5);
  ASSERT_EQ(j.bytes.size(), 24u + 2 * 8);
  EXPECT_EQ(load_u32(j.bytes.data()), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  EXPECT_EQ(load_u32(j.bytes.data() + 20), 2u);
  EXPECT_EQ(load_u16(j.bytes.data() + 24), u'h');
  EXPECT_EQ(load_u16(j.bytes.data() + 24 + 14), u'e');
  EXPECT_TRUE(control(CONVERSATION_FIELD).line.text.empty()) << "said: the field is emptied";
  EXPECT_EQ(record().focused_control->id, CONVERSATION_FIELD) << "the focus stays in the field";

  // The kind button goes say -> whisper -> shout -> say.
  click(CONVERSATION_KIND, 5, 5);
  EXPECT_EQ(conversation_say_kind(), 0u);
  click(CONVERSATION_KIND, 5, 5);
  EXPECT_EQ(conversation_say_kind(), 3u);
  click(CONVERSATION_FIELD, 5, 5);
  type(u"loud");
  press(0x0D);
  gui_pump();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(load_u32(jobs[1].bytes.data() + 20), 3u);
  click(CONVERSATION_KIND, 5, 5);
  EXPECT_EQ(conversation_say_kind(), 2u);
}

TEST_F(conversation_window_test, a_missing_picture_is_fetched_once_then_drawn_when_ready) {
  std::u16string text = u"look ";
  text.push_back(u'\x08');
  const uint8_t sign[16] = {0x11, 0x22, 0x33, 0x44, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int k = 0; k < 8; ++k) text.push_back(char16_t(sign[2 * k] | (sign[2 * k + 1] << 8)));
  add(said(4, text));
  add(said(4, text));
  ASSERT_EQ(fetched_pictures.size(), 1u) << "asked once for both lines";
  EXPECT_EQ(std::memcmp(fetched_pictures[0].data(), sign, 16), 0);
  EXPECT_EQ(conversation_lines()[0].text, u"look {PIC}");
  const std::vector<uint32_t> placeholder = buffer();
  {
    checked_lock hold(chat_picture_table.lock);
    EXPECT_FALSE(chat_picture_table.busy) << "the walk leaves the table free";
    chat_picture_entry& e = register_chat_picture(sign, 0);
    stored_picture_frame f;
    allocate_pixel_image(f.image, 4, 4);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) f.image.set_pixel(x, y, 0xFF0000FFu);  // opaque red
    f.start = 0;
    f.end = 0x7FFFFFFF;
    e.frames.push_back(std::move(f));
    e.total_duration = 0x7FFFFFFF;
    e.ready = true;
  }
  post(CONVERSATION_REDRAW);
  const std::vector<uint32_t> drawn = buffer();
  EXPECT_NE(drawn, placeholder);
  size_t red = 0;
  for (uint32_t p : drawn) red += (p & 0xFFFFFF) == 0xFF0000;
  EXPECT_GT(red, 50u) << "the picture's pixels in the row";
  EXPECT_EQ(fetched_pictures.size(), 1u);
}

TEST_F(conversation_window_test, appended_rows_alone_are_painted_and_match_a_whole_paint) {
  for (int i = 0; i < 40; ++i) add(said(uint16_t(i % 3), u16(("row " + std::to_string(i)).c_str())));
  const uint64_t painted = conversation_painted_rows();
  add(said(2, u"one more"));
  const uint64_t delta = conversation_painted_rows() - painted;
  EXPECT_GE(delta, 1u);
  EXPECT_LE(delta, 3u) << "not the whole view";
  const std::vector<uint32_t> incremental = buffer();
  post(CONVERSATION_REDRAW);
  EXPECT_EQ(buffer(), incremental) << "scrolled and painted rows equal a fresh paint";
}

TEST_F(conversation_window_test, a_right_click_on_a_line_shows_the_avatar_menu_for_its_speaker) {
  add(said(42, u"right-click me"));
  int32_t row_y = 0;
  while (row_y < 400 && conversation_speaker_at(20, row_y) != 42) row_y++;
  ASSERT_LT(row_y, 400) << "the line is in the view";
  send(WSYS_RBUTTON_DOWN, px(CONVERSATION_LINES, 20), py(CONVERSATION_LINES, row_y), WSYS_HELD_RIGHT);
  send(WSYS_RBUTTON_UP, px(CONVERSATION_LINES, 20), py(CONVERSATION_LINES, row_y));
  gui_pump();
  EXPECT_TRUE(menu_level_open(0));
  int32_t x, y, width, height;
  menu_level_rect(0, x, y, width, height);
  EXPECT_EQ(height, 3 * MENU_ROW_HEIGHT);
  // Below the lines: nobody.
  EXPECT_EQ(conversation_speaker_at(20, 1000), CHAT_NO_AVATAR);
}

TEST_F(conversation_window_test, the_flooding_complaint_names_the_flooder_in_the_administrators_colour) {
  const uint8_t user[16] = {4};
  const basic_info b = info_named("Bob");
  store_avatar_basic_info(5, 0, user, b.data());
  store_avatar_basic_info(5, 0, user, b.data());
  chat_line_record r;
  r.kind = CHAT_LINE_FLOODING;
  r.avatar_id = 5;
  add(r);
  std::vector<conversation_line_view> v = conversation_lines();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].text, u" Administrator : Bob, no flooding !! [mute 10 secs] /");
}

struct split_case {
  std::u16string text;
  std::vector<std::pair<uint32_t, std::u16string>> runs;  // colour, text ("" for a picture)
};

TEST(conversation_text, sequences_become_colours_pictures_or_nothing) {
  std::u16string pic = u"a";
  pic.push_back(u'\x09');
  for (int k = 0; k < 8; ++k) pic.push_back(char16_t(0x0201 + 0x0202 * k));
  pic += u"b";
  const split_case cases[] = {
      {u"plain", {{0x111111, u"plain"}}},
      {std::u16string(u"x\x0004\x00FF\x0000y", 5), {{0x111111, u"x"}, {0x0000FF, u"y"}}},
      {std::u16string(u"x\x0001\x0041y", 4), {{0x111111, u"xy"}}},
      {std::u16string(u"cut\x0005\x0001", 5), {{0x111111, u"cut"}}},
      {u"del\x007f[2J\x009b!", {{0x111111, u"del [2J !"}}},
      {u"esc\x001b[2J", {{0x111111, u"esc"}}},  // ESC opens a picture the end cuts
      {pic, {{0x111111, u"a"}, {0x111111, u""}, {0x111111, u"b"}}},
      {std::u16string(u"p\x0008\x0001\x0002", 4), {{0x111111, u"p"}}},
  };
  for (const split_case& c : cases) {
    std::vector<chat_segment> s = split_chat_text(c.text, 0x111111);
    ASSERT_EQ(s.size(), c.runs.size()) << std::string(c.text.begin(), c.text.end());
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].color, c.runs[i].first);
      if (c.runs[i].second.empty()) {
        EXPECT_EQ(s[i].kind, chat_segment::PICTURE);
        EXPECT_EQ(s[i].sign[0], 0x01);
        EXPECT_EQ(s[i].sign[1], 0x02);
        EXPECT_EQ(s[i].sign[15], 0x10);
      } else {
        EXPECT_EQ(s[i].kind, chat_segment::TEXT);
        EXPECT_EQ(s[i].text, c.runs[i].second);
      }
    }
  }
}

}  // namespace
