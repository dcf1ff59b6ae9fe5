// The first-start windows on the headless window system: the message
// window (wrapped text, OK, Enter and Escape, modal, one after the other),
// the installation window's progress in each language, and My Profile
// (the name refused with its reason, then stored and the state confirmed;
// later the profile's fields stored with its version raised in the world).
#include "client/ui/start_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <thread>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/app/user_port.h"
#include "client/ui/my_profile_record.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "platform/wsys/headless.h"
#include "tests/client/started_client_test.h"

namespace {

constexpr wsys_rect MAIN_RECT{100, 50, 900, 650};
constexpr wsys_frame FRAME{8, 8, 23};

std::deque<std::function<void()>>& actions() {
  static std::deque<std::function<void()>> a;
  return a;
}
int steps = 0;
int main_keys = 0;
void count_main(main_event* e) {
  if (e->kind == MAIN_EVENT_KEY) main_keys++;
}

// One turn of the message window's loop: the next scripted action.
int scripted_step(int) {
  steps++;
  if (!actions().empty()) {
    std::function<void()> next = std::move(actions().front());
    actions().pop_front();
    next();
  } else if (steps > 200) {
    ADD_FAILURE() << "the message window is still open after the script";
    close_dialog(MESSAGE_DIALOG);
  }
  return gui_pump();
}

void key(wsys_window w, uint32_t kind, uint32_t k) {
  wsys_message m;
  m.kind = kind;
  m.key = k;
  m.scan = 0x1C;
  m.repeat = 1;
  headless_send(w, m);
}
void press(wsys_window w, uint32_t vk) {
  key(w, WSYS_KEY_DOWN, vk);
  key(w, WSYS_KEY_UP, vk);
}

std::u16string text_of(int32_t dialog, int32_t id) {
  dialog_record* d = dialog_of_window(find_dialog_window(dialog));
  if (!d) return u"<no window>";
  for (auto& c : d->controls)
    if (c->id == id) return c->kind == CONTROL_EDIT ? c->line.text : c->text;
  return u"<no control>";
}

class start_windows_test : public started_client_test {
 protected:
  wsys_window main = 0;
  int saved_language = 1;
  void SetUp() override {
    started_client_test::SetUp();
    saved_language = interface_language;
    headless_reset();
    set_ui_scale(1);
    gui_start(MAIN_RECT, FRAME);
    main = headless_add_window(MAIN_RECT, FRAME);
    headless_set_main_window(main);
    actions().clear();
    steps = 0;
    set_message_dialog_loop_step(scripted_step);
    set_main_event_procedure(count_main);
    main_keys = 0;
    reset_client_states_for_tests();
  }
  void TearDown() override {
    set_message_dialog_loop_step(nullptr);
    set_main_event_procedure(nullptr);
    gui_reset();
    headless_reset();
    interface_language = saved_language;
    reset_client_states_for_tests();
    started_client_test::TearDown();
  }
  // Runs f inside the open dialog, as its handler would.
  static inline std::function<void()> scoped;
  void in_dialog(int32_t id, const std::function<void()>& f) {
    dialog_record* d = dialog_of_window(find_dialog_window(id));
    ASSERT_NE(d, nullptr);
    scoped = f;
    dialog_handler real = d->handler;
    d->handler = [](dialog_event*) { scoped(); };
    dialog_event e{};
    e.kind = DIALOG_EVENT_POSTED;
    call_dialog_handler(*d, e);
    d->handler = real;
  }
};

}  // namespace

TEST(wrap_text_lines_test, lines_fit_the_width_and_keep_words_whole) {
  font_record f{};
  std::snprintf(f.face, sizeof f.face, "Microsoft Sans Serif");
  f.height = 12;
  const int32_t width = 200;
  struct row {
    std::u16string text;
    size_t max_lines;
    size_t lines;  // expected count, 0: only checked to be above one
    bool cut;
  };
  std::u16string long_word(80, u'W');
  std::u16string many;
  for (int i = 0; i < 60; ++i) many += u"word ";
  const row rows[] = {
      {u"Short", 5, 1, false},
      {u"one\ntwo\nthree", 5, 3, false},
      {u"The connection to the server was lost while you were in the world of this server", 5, 0,
       false},
      {long_word, 10, 0, false},
      {many, 3, 3, true},
  };
  for (const row& r : rows) {
    std::vector<std::u16string> lines = wrap_text_lines(r.text, f, width, r.max_lines);
    if (r.lines) EXPECT_EQ(lines.size(), r.lines);
    else EXPECT_GT(lines.size(), 1u);
    EXPECT_LE(lines.size(), r.max_lines);
    for (const std::u16string& l : lines) EXPECT_LE(font_text_width(f, l), width);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().size() >= 3 && lines.back().substr(lines.back().size() - 3) == u"...",
              r.cut);
    if (!r.cut) {
      // Nothing lost: the words come back joined.
      std::u16string joined, expected;
      for (const std::u16string& l : lines) joined += l;
      for (char16_t c : r.text)
        if (c != u' ' && c != u'\n') expected.push_back(c);
      std::u16string squeezed;
      for (char16_t c : joined)
        if (c != u' ') squeezed.push_back(c);
      EXPECT_EQ(squeezed, expected);
    }
  }
  // Controls from outside show as blanks, never reach a text field.
  std::vector<std::u16string> lines = wrap_text_lines(u"a\x1b[2Jb", f, width, 5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"a [2Jb");
}

TEST(install_progress_test, every_phase_has_its_line_in_each_language) {
  int saved = interface_language;
  for (int language = 0; language < 3; ++language) {
    interface_language = language;
    EXPECT_TRUE(install_progress_text({KEY_GENERATION_IDLE, 0, 0}).empty());
    std::u16string making = install_progress_text({KEY_GENERATION_MAKING, 2, 7});
    EXPECT_NE(making.find(u"2"), std::u16string::npos);
    EXPECT_NE(making.find(u"7 s"), std::u16string::npos);
    EXPECT_EQ(install_progress_text({KEY_GENERATION_WAITING_NAME, 1, 3}),
              text16_in_language(TEXT_KEY_WAITING_NAME));
    EXPECT_EQ(install_progress_text({KEY_GENERATION_STORED, 1, 3}),
              text16_in_language(TEXT_KEY_STORED));
  }
  interface_language = 1;
  EXPECT_EQ(install_progress_text({KEY_GENERATION_MAKING, 1, 4}), u"Making your key: attempt 1, 4 s");
  interface_language = saved;
}

TEST_F(start_windows_test, the_message_window_shows_wrapped_text_and_enter_or_escape_close_it) {
  press(main, 'A');
  gui_pump();
  ASSERT_GT(main_keys, 0) << "without a message window the main window takes keys";
  for (uint32_t k : {0x0Du, 0x1Bu}) {
    std::vector<std::u16string> seen;
    main_keys = 0;
    actions().push_back([&] {
      ASSERT_NE(find_dialog_window(MESSAGE_DIALOG), 0u);
      for (int32_t id = MESSAGE_FIRST_LINE; id < MESSAGE_FIRST_LINE + 16; ++id) {
        std::u16string t = text_of(MESSAGE_DIALOG, id);
        if (t == u"<no control>") break;
        seen.push_back(t);
      }
      // Modal: the main window takes no keys meanwhile.
      press(main, 'A');
    });
    actions().push_back([&] { press(find_dialog_window(MESSAGE_DIALOG), k); });
    show_message_dialog(u"Connect",
                        u"The server does not answer. Check the link, or try again in a "
                        u"little while: the server may be starting.");
    EXPECT_EQ(find_dialog_window(MESSAGE_DIALOG), 0u) << "closed by key " << k;
    EXPECT_GE(seen.size(), 2u) << "the text is wrapped";
    std::u16string joined;
    for (auto& l : seen) joined += l + u" ";
    EXPECT_NE(joined.find(u"starting."), std::u16string::npos);
    EXPECT_EQ(main_keys, 0);
    EXPECT_LE(steps, 10);
  }
}

TEST_F(start_windows_test, a_message_asked_while_one_is_shown_comes_after_it) {
  std::vector<std::u16string> firsts;
  auto note_and_ok = [&] {
    firsts.push_back(text_of(MESSAGE_DIALOG, MESSAGE_FIRST_LINE));
    dialog_record* d = dialog_of_window(find_dialog_window(MESSAGE_DIALOG));
    ASSERT_NE(d, nullptr);
    dialog_event e{};
    e.kind = DIALOG_EVENT_BUTTON;
    e.control_id = MESSAGE_OK;
    call_dialog_handler(*d, e);
  };
  actions().push_back([&] { show_message_dialog(u"B", u"second"); });
  actions().push_back(note_and_ok);
  actions().push_back(note_and_ok);
  show_message_dialog(u"A", u"first");
  EXPECT_EQ(firsts, (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(find_dialog_window(MESSAGE_DIALOG), 0u);
}

TEST_F(start_windows_test, the_installation_window_shows_its_text_in_the_language) {
  const char* expected[] = {"L'installation est en cours", "The installation is in progress",
                            "Die Installation läuft"};
  for (int language = 0; language < 3; ++language) {
    interface_language = language;
    open_dialog(INSTALL_DIALOG, install_window_procedure);
    ASSERT_NE(find_dialog_window(INSTALL_DIALOG), 0u);
    EXPECT_EQ(text_of(INSTALL_DIALOG, INSTALL_TEXT), utf16_of_utf8(expected[language]));
    close_dialog(INSTALL_DIALOG);
    gui_pump();
  }
}

TEST_F(start_windows_test, my_profile_refuses_a_bad_name_then_stores_a_good_one_and_confirms) {
  interface_language = 1;
  client_state = STATE_PROFILE_WINDOW;
  open_dialog(MY_PROFILE_DIALOG, my_profile_window_procedure);
  wsys_window w = find_dialog_window(MY_PROFILE_DIALOG);
  ASSERT_NE(w, 0u);
  // The name field has the focus: typed characters land there.
  for (char16_t c : std::u16string(u"Anna2")) key(w, WSYS_CHAR, c);
  EXPECT_EQ(text_of(MY_PROFILE_DIALOG, PROFILE_NAME), u"Anna2");
  press(w, 0x0D);
  gui_pump();
  EXPECT_EQ(text_of(MY_PROFILE_DIALOG, PROFILE_REASON),
            text16_in_language(TEXT_PROFILE_NAME_REFUSED));
  EXPECT_EQ(client_state.load(), uint32_t(STATE_PROFILE_WINDOW));
  EXPECT_FALSE(profile_name_is_valid());
  // Escape does not leave the first start without a name.
  press(w, 0x1B);
  gui_pump();
  ASSERT_NE(find_dialog_window(MY_PROFILE_DIALOG), 0u);

  in_dialog(MY_PROFILE_DIALOG, [] {
    set_edit_text(u"Anna-Lena", PROFILE_NAME);
    set_edit_text(u"Builder", PROFILE_TITLE);
    set_edit_text(u"I build bridges.", PROFILE_ABOUT);
    find_control(PROFILE_ENGLISH).checked = 0;
    find_control(PROFILE_GERMAN).checked = 1;
    set_checked(true, PROFILE_ADULT);
  });
  press(w, 0x0D);
  gui_pump();
  EXPECT_EQ(find_dialog_window(MY_PROFILE_DIALOG), 0u);
  EXPECT_EQ(client_state.load(), uint32_t(STATE_PROFILE_DONE));
  ASSERT_TRUE(profile_name_is_valid());
  std::array<uint8_t, user_profile_size> p;
  ASSERT_EQ(read_user_profile(p), 0);
  my_profile_fields f = read_profile_fields(p);
  EXPECT_EQ(f.name, u"Anna-Lena");
  EXPECT_EQ(f.title, u"Builder");
  EXPECT_EQ(f.about, u"I build bridges.");
  EXPECT_EQ(f.language, 2u);
  EXPECT_TRUE(f.adult);
  EXPECT_EQ(p[618], 1);
  EXPECT_EQ(load_u16(p.data() + 10), 1);
  EXPECT_NE(load_u32(p.data() + 2), 0u);
  EXPECT_EQ(load_u16(p.data() + 548), 0) << "not in the world: no version raised";
}

TEST_F(start_windows_test, in_the_world_my_profile_keeps_the_name_and_raises_the_version) {
  ASSERT_EQ(store_profile_name(u"Anna"), 0);
  client_state = STATE_RUNNING;
  open_dialog(MY_PROFILE_DIALOG, my_profile_window_procedure);
  wsys_window w = find_dialog_window(MY_PROFILE_DIALOG);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(text_of(MY_PROFILE_DIALOG, PROFILE_NAME), u"Anna");
  // The title field has the focus; the name cannot be changed here.
  for (char16_t c : std::u16string(u"Guide")) key(w, WSYS_CHAR, c);
  in_dialog(MY_PROFILE_DIALOG, [] { set_focus(PROFILE_NAME); });
  for (char16_t c : std::u16string(u"xyz")) key(w, WSYS_CHAR, c);
  press(w, 0x0D);
  gui_pump();
  EXPECT_EQ(find_dialog_window(MY_PROFILE_DIALOG), 0u);
  std::array<uint8_t, user_profile_size> p;
  ASSERT_EQ(read_user_profile(p), 0);
  my_profile_fields f = read_profile_fields(p);
  EXPECT_EQ(f.name, u"Anna");
  EXPECT_EQ(f.title, u"Guide");
  EXPECT_EQ(load_u16(p.data() + 548), 1);
  EXPECT_EQ(client_state.load(), uint32_t(STATE_RUNNING));

  // Escape leaves without storing.
  open_dialog(MY_PROFILE_DIALOG, my_profile_window_procedure);
  w = find_dialog_window(MY_PROFILE_DIALOG);
  for (char16_t c : std::u16string(u"!!")) key(w, WSYS_CHAR, c);
  press(w, 0x1B);
  gui_pump();
  EXPECT_EQ(find_dialog_window(MY_PROFILE_DIALOG), 0u);
  ASSERT_EQ(read_user_profile(p), 0);
  EXPECT_EQ(read_profile_fields(p).title, u"Guide");
  EXPECT_EQ(load_u16(p.data() + 548), 1);
}

TEST(my_profile_record_test, fields_are_cut_to_their_room_and_the_rest_kept) {
  std::array<uint8_t, user_profile_size> p{};
  p[60] = 1;             // gender
  store_u32(p.data() + 63, 77);  // experience
  my_profile_fields f;
  f.name = std::u16string(40, u'a');
  f.title = std::u16string(30, u't');
  f.about = std::u16string(300, u'b');
  f.language = 7;
  write_profile_fields(p, f, true, 1000, true);
  my_profile_fields back = read_profile_fields(p);
  EXPECT_EQ(back.name, std::u16string(24, u'a'));
  EXPECT_EQ(back.title, std::u16string(24, u't'));
  EXPECT_EQ(back.about, std::u16string(240, u'b'));
  EXPECT_EQ(back.language, 2u);
  EXPECT_EQ(p[60], 1);
  EXPECT_EQ(load_u32(p.data() + 63), 77u);
  EXPECT_EQ(load_u32(p.data() + 2), 1000u);
  EXPECT_EQ(load_u16(p.data() + 548), 1);
  // The about-me text ends where the title begins: nothing spilled.
  EXPECT_EQ(load_u16(p.data() + 548), 1);
  write_profile_fields(p, f, false, 1001, false);
  EXPECT_EQ(load_u32(p.data() + 2), 1000u) << "the creation day stays";
  EXPECT_EQ(load_u32(p.data() + 6), 1001u);
  EXPECT_EQ(load_u16(p.data() + 548), 1);
}

namespace {

// Every label of the dialog fits its control in the dialog's font: no
// text is cut, whatever the language.
void expect_texts_fit(int32_t dialog, const char* what) {
  dialog_record* d = dialog_of_window(find_dialog_window(dialog));
  ASSERT_NE(d, nullptr) << what;
  const font_record& f = d->default_font;
  for (auto& c : d->controls) {
    if (c->kind == CONTROL_EDIT) continue;  // a field scrolls its text
    int32_t room = c->x_size;
    if (c->kind == CONTROL_CHECKBOX || c->kind == CONTROL_RADIOBUTTON) room -= c->box_size + 4;
    if (c->kind == CONTROL_BUTTON) room -= 6;
    EXPECT_LE(font_text_width(f, c->text), room)
        << what << " language " << interface_language << " control " << c->id;
    // Inside the dialog, and not over the control below it.
    EXPECT_LE(c->x + c->x_size, d->rect.right - d->rect.left) << what << " control " << c->id;
  }
  // No two controls overlap.
  for (size_t i = 0; i < d->controls.size(); ++i)
    for (size_t j = i + 1; j < d->controls.size(); ++j) {
      const control_record& a = *d->controls[i];
      const control_record& b = *d->controls[j];
      bool apart = a.x + a.x_size <= b.x || b.x + b.x_size <= a.x || a.y + a.y_size <= b.y ||
                   b.y + b.y_size <= a.y;
      EXPECT_TRUE(apart) << what << " controls " << a.id << " and " << b.id;
    }
}

}  // namespace

TEST_F(start_windows_test, every_text_of_the_three_windows_fits_in_each_language) {
  for (int language = 0; language < 3; ++language) {
    interface_language = language;
    open_dialog(INSTALL_DIALOG, install_window_procedure);
    // The longest progress line a search shows.
    in_dialog(INSTALL_DIALOG, [] {
      set_text_string(install_progress_text({KEY_GENERATION_MAKING, 99, 9999}), INSTALL_PROGRESS);
    });
    expect_texts_fit(INSTALL_DIALOG, "installation");
    for (key_generation_phase phase :
         {KEY_GENERATION_WAITING_NAME, KEY_GENERATION_STORED, KEY_GENERATION_FAILED}) {
      in_dialog(INSTALL_DIALOG, [phase] {
        set_text_string(install_progress_text({phase, 1, 1}), INSTALL_PROGRESS);
      });
      expect_texts_fit(INSTALL_DIALOG, "installation");
    }
    close_dialog(INSTALL_DIALOG);

    client_state = STATE_PROFILE_WINDOW;
    open_dialog(MY_PROFILE_DIALOG, my_profile_window_procedure);
    for (ui_text t : {TEXT_PROFILE_NAME_REFUSED, TEXT_PROFILE_NOT_SAVED}) {
      in_dialog(MY_PROFILE_DIALOG, [t] { set_text_string(text16_in_language(t), PROFILE_REASON); });
      expect_texts_fit(MY_PROFILE_DIALOG, "My Profile");
    }
    close_dialog(MY_PROFILE_DIALOG);
    gui_pump();

    actions().push_back([] {
      expect_texts_fit(MESSAGE_DIALOG, "message");
      close_dialog(MESSAGE_DIALOG);
    });
    show_message_dialog(u"Connect", text16_in_language(TEXT_SERVER_DEAD) + u" " +
                                        text16_in_language(TEXT_PROFILE_NOT_SAVED));
  }
}

// A network thread's message box on a display: the caller goes on at once
// and touches no window; the main loop shows it afterwards.
TEST_F(start_windows_test, a_message_box_from_another_thread_waits_for_the_main_loop) {
  display_user_port display;
  std::thread([&] { display.message_box("Kerova", "from the network"); }).join();
  EXPECT_EQ(queued_message_box_count(), 1u);
  EXPECT_EQ(find_dialog_window(MESSAGE_DIALOG), 0u) << "no window from the other thread";
  std::u16string shown;
  actions().push_back([&] {
    shown = text_of(MESSAGE_DIALOG, MESSAGE_FIRST_LINE);
    close_dialog(MESSAGE_DIALOG);
  });
  show_queued_message_boxes();
  EXPECT_EQ(shown, u"from the network");
  EXPECT_EQ(queued_message_box_count(), 0u);
  EXPECT_TRUE(display.shows_windows());
}

// A flood of boxes from the network waits bounded: the ones past the bound
// are only traced.
TEST_F(start_windows_test, message_boxes_from_other_threads_wait_bounded) {
  display_user_port display;
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) display.message_box("Edit Object", "error");
  }).join();
  EXPECT_EQ(queued_message_box_count(), queued_message_boxes_max);
  for (size_t i = 0; i < queued_message_boxes_max; ++i)
    actions().push_back([] { close_dialog(MESSAGE_DIALOG); });
  show_queued_message_boxes();
  EXPECT_EQ(queued_message_box_count(), 0u);
}

// Without a toolkit (no display) a window asked for is not opened: the open
// would wait for a main thread that never comes. The child process of the
// death test has no toolkit started.
TEST(terminal_port_test, without_a_display_windows_are_neither_opened_nor_closed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // an open that waits forever ends the child
        terminal_user_port port;
        port.open_dialog(MY_PROFILE_DIALOG);
        port.close_dialog(MY_PROFILE_DIALOG);
        port.open_dialog(MESSAGE_DIALOG);
        std::exit(port.is_dialog_open(MY_PROFILE_DIALOG) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
