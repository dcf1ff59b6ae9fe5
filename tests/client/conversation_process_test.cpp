// Talking end to end on loopback against our server, under one Xvfb: two
// full clients (Anna and Bert) with their Conversation windows and a chat
// client in a terminal (Carl). A line typed with xdotool in Anna's window
// reaches Bert's window and Carl's standard output, a line typed in Carl's
// terminal reaches both windows (the times printed); a stone's script
// that listens answers a line with `say`. Anna blocks Bert, who talks from
// a terminal, with the avatar menu of his line (a right click, then Block):
// his lines are hidden in her window, then shown again after Unblock. What a
// window shows is read from its trace ("info: conversation: NAME: text",
// one line per line added or redrawn); screenshots of Anna's window are
// kept in her folder (KEROVA_RENDER_PICTURES=folder keeps a copy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "script_fixture.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

login_answer stone_owner(int k) {
  login_answer a;
  a.wanted_name = u"Mason";
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x51 + k * 5 + i);
  a.machine_identifier[0] = uint8_t(0x70 + k);
  return a;
}

// A stone at the place where avatars arrive; its script answers "ping".
bool place_listening_stone(server_world& w) {
  uint8_t arrival[16];
  {
    test_client first;
    if (!first.connect(w.port)) return false;
    std::vector<uint8_t> proceed;
    if (!first.log_in(test_key(61), stone_owner(1), nullptr, &proceed) || proceed.size() < 124)
      return false;
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  const uint32_t x = load_u32(arrival), z = load_u32(arrival + 4);
  if (!w.open_database() || db_begin_transaction(server_database) < 0) return false;
  script_item_spec spec;
  spec.source =
      "event start() { set_listen_range(100.0); set_listen_filter(\"ping*\"); }\n"
      "event listen(key k, string s) { say(\"pong from the stone\"); }\n";
  spec.area_x = uint8_t(x >> 24);
  spec.area_y = uint8_t(z >> 24);
  std::string error;
  if (compile_for_test(spec.source, &error).empty()) {
    ADD_FAILURE() << error;
    return false;
  }
  const bool placed = install_script_item_at(spec, arrival);
  if (db_end_transaction(server_database) < 0) return false;
  w.close_database();
  return placed && w.start();
}

struct window_geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

struct display_driver {
  xvfb_server& x;
  std::string run(std::vector<std::string> args) {
    std::string out;
    EXPECT_EQ(x.run(args, &out), 0) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    return out;
  }
  // The process's window of that class, 0 when none (its main window: "C").
  unsigned long find_window(pid_t pid, const std::string& window_class) {
    std::string out;
    if (x.run({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--class", window_class},
              &out) != 0)
      return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
  }
  // The top-level windows: id, size and place.
  struct listed {
    unsigned long id;
    window_geometry g;
  };
  std::vector<listed> top_windows() {
    std::string out;
    x.run({"xwininfo", "-root", "-children"}, &out);
    std::istringstream in(out);
    std::vector<listed> all;
    for (std::string line; std::getline(in, line);) {
      listed l{};
      const size_t at = line.rfind(")  ");
      if (at == std::string::npos || line.find("0x") == std::string::npos) continue;
      l.id = std::strtoul(line.c_str() + line.find("0x"), nullptr, 16);
      if (std::sscanf(line.c_str() + at + 3, "%dx%d+%d+%d", &l.g.width, &l.g.height, &l.g.x, &l.g.y) == 4)
        all.push_back(l);
    }
    return all;
  }
  // The Conversation window of the process: a dialog of the same X client
  // as its main window (the same resource base), the window's width wide.
  unsigned long conversation_window(pid_t pid) {
    const unsigned long main = find_window(pid, "C");
    if (!main) return 0;
    for (const listed& l : top_windows())
      if ((l.id >> 21) == (main >> 21) && l.id != main && l.g.width == 520 && l.g.height > 100)
        return l.id;
    return 0;
  }
  window_geometry geometry(unsigned long window) {
    std::string out = run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    window_geometry g;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("X=", 0) == 0) g.x = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) g.y = std::atoi(line.c_str() + 2);
      if (line.rfind("WIDTH=", 0) == 0) g.width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) g.height = std::atoi(line.c_str() + 7);
    }
    return g;
  }
  // Raises the Conversation window, clicks into its field and types the line.
  void say_in_window(unsigned long window, const std::string& text) {
    window_geometry g = geometry(window);
    run({"xdotool", "windowraise", std::to_string(window)});
    run({"xdotool", "mousemove", std::to_string(g.x + 40), std::to_string(g.y + g.height - 16),
         "click", "1"});
    std::this_thread::sleep_for(100ms);
    run({"xdotool", "type", "--delay", "10", text});
    run({"xdotool", "key", "Return"});
  }
  // A popup menu level of that many rows (22 each) on the screen: its
  // place, or width 0 when none is mapped.
  window_geometry find_menu(int rows) {
    for (const listed& l : top_windows())
      if (l.g.height == 22 * rows && l.g.width > 20 && l.g.width < 400 && viewable(l.id)) return l.g;
    return {};
  }
  // Mapped and shown (a closed menu's window may linger unmapped).
  bool viewable(unsigned long window) {
    std::string out;
    if (x.run({"xwininfo", "-id", std::to_string(window)}, &out) != 0) return false;
    return out.find("Map State: IsViewable") != std::string::npos;
  }
};

struct lines_place {
  int x = 0, y = 0, rows = 0;
};
lines_place lines_of(const std::string& trace) {
  lines_place p;
  const size_t at = trace.find("info: conversation window: lines at ");
  if (at != std::string::npos) {
    int w = 0, h = 0;
    std::sscanf(trace.c_str() + at, "info: conversation window: lines at %d,%d size %dx%d, rows of %d",
                &p.x, &p.y, &w, &h, &p.rows);
  }
  return p;
}

std::vector<std::string> display_environment(const xvfb_server& x) {
  return {"DISPLAY=" + x.display, "LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe",
          "LP_NUM_THREADS=2"};
}

TEST(conversation_process_test, two_windows_and_a_terminal_talk_and_a_script_answers) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xwininfo", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(1280, 960));
  display_driver d{x};
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  ASSERT_TRUE(place_listening_stone(w)) << w.trace();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string anna_folder = make_chat_folder("kerova"), bert_folder = make_chat_folder("kerova"),
                    carl_folder = make_chat_folder();
  {
    chat_process anna(anna_folder, "kerova"), bert(bert_folder, "kerova"), carl(carl_folder);
    // The full clients have their users already: on a display they ask
    // nothing and go to the world.
    ASSERT_TRUE(prepare_named_client(anna_folder, "Anna"));
    ASSERT_TRUE(prepare_named_client(bert_folder, "Bert"));
    anna.extra_environment = display_environment(x);
    bert.extra_environment = display_environment(x);
    anna.start(link, "");
    bert.start(link, "");
    carl.start(link, "Carl\n");
    auto anna_trace = [&] { return anna.trace(); };
    auto bert_trace = [&] { return bert.trace(); };
    auto carl_out = [&] { return carl.standard_output(); };
    ASSERT_TRUE(anna.wait_for_trace("info: state IN_WORLD", 1, 120)) << anna.trace();
    ASSERT_TRUE(bert.wait_for_trace("info: state IN_WORLD", 1, 120)) << bert.trace();
    ASSERT_TRUE(wait_for([&] { return carl.standard_error(); }, "in the world\n", 120s))
        << carl.standard_error() << carl.trace();
    unsigned long anna_window = 0, bert_window = 0;
    for (auto until = steady::now() + 60s; steady::now() < until && (!anna_window || !bert_window);) {
      anna_window = d.conversation_window(anna.pid);
      bert_window = d.conversation_window(bert.pid);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(anna_window, 0u) << anna.trace();
    ASSERT_NE(bert_window, 0u) << bert.trace();
    // The two clients' windows stand in the same place: Bert's moves aside,
    // so that nothing of his covers Anna's.
    d.run({"xdotool", "windowmove", std::to_string(bert_window), "700", "60"});

    // Anna's line: in Bert's window and on Carl's terminal.
    std::chrono::milliseconds took{};
    d.say_in_window(anna_window, "hello from Anna");
    ASSERT_TRUE(wait_for(bert_trace, "info: conversation: Anna: hello from Anna", 30s, &took))
        << bert.trace();
    // The time it took is printed, not held to a bound: sanitizer builds on a
    // loaded machine are many times slower than the user's program.
    std::printf("Anna's line in Bert's window after %lld ms\n", (long long)took.count());
    ASSERT_TRUE(wait_for(carl_out, "Anna: hello from Anna\n", 30s, &took)) << carl.standard_output();
    std::printf("then on Carl's terminal after %lld ms more\n", (long long)took.count());
    EXPECT_TRUE(wait_for(anna_trace, "info: conversation: Anna: hello from Anna", 30s));

    // Carl's line: in both windows, timed from its Enter.
    const auto said_at = steady::now();
    auto since_said = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - said_at).count();
    };
    ASSERT_TRUE(carl.send_input("hi from Carl\n"));
    ASSERT_TRUE(wait_for(anna_trace, "info: conversation: Carl: hi from Carl", 30s)) << anna.trace();
    const long long in_anna = since_said();
    ASSERT_TRUE(wait_for(bert_trace, "info: conversation: Carl: hi from Carl", 30s)) << bert.trace();
    const long long in_bert = since_said();
    std::printf("Carl's line in Anna's window after %lld ms, in Bert's after %lld ms\n", in_anna, in_bert);

    // The stone's answer: the chat client prints every object's line; the
    // full clients show an object's line only once their scene has placed
    // the object, which this mesh-less test stone never is.
    ASSERT_TRUE(carl.send_input("ping stone\n"));
    EXPECT_TRUE(wait_for(carl_out, "pong from the stone\n", 30s)) << carl.standard_output() << w.trace();

    const std::string png = anna_folder + "/conversation_talk.png";
    EXPECT_EQ(x.run({"import", "-window", "root", png}), 0);
    if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
      std::filesystem::copy_file(png, std::string(keep) + "/conversation_process_talk.png",
                                 std::filesystem::copy_options::overwrite_existing);
    carl.close_input();
    EXPECT_TRUE(carl.wait_end(30));
    kill(anna.pid, SIGTERM);
    kill(bert.pid, SIGTERM);
    EXPECT_TRUE(anna.wait_end(30));
    EXPECT_TRUE(bert.wait_end(30));
  }
  std::filesystem::remove_all(anna_folder);
  std::filesystem::remove_all(bert_folder);
  std::filesystem::remove_all(carl_folder);
}

// Anna blocks Bert, who talks from a terminal, from the avatar menu of his
// line in her window (a right click), and unblocks him again.
TEST(conversation_process_test, a_blocked_avatars_lines_are_hidden_then_shown_again) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xwininfo", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(1280, 960));
  display_driver d{x};
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string anna_folder = make_chat_folder("kerova"), bert_folder = make_chat_folder(),
                    carl_folder = make_chat_folder();
  {
    chat_process anna(anna_folder, "kerova"), bert(bert_folder), carl(carl_folder);
    ASSERT_TRUE(prepare_named_client(anna_folder, "Anna"));
    anna.extra_environment = display_environment(x);
    anna.start(link, "");
    bert.start(link, "Bert\n");
    carl.start(link, "Carl\n");
    auto anna_trace = [&] { return anna.trace(); };
    auto carl_out = [&] { return carl.standard_output(); };
    ASSERT_TRUE(anna.wait_for_trace("info: state IN_WORLD", 1, 120)) << anna.trace();
    ASSERT_TRUE(wait_for([&] { return bert.standard_error(); }, "in the world\n", 120s));
    ASSERT_TRUE(wait_for([&] { return carl.standard_error(); }, "in the world\n", 120s));
    unsigned long anna_window = 0;
    for (auto until = steady::now() + 60s; steady::now() < until && !anna_window;) {
      anna_window = d.conversation_window(anna.pid);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(anna_window, 0u);
    // Bert speaks; Anna blocks him from his line's avatar menu.
    ASSERT_TRUE(bert.send_input("bert line one\n"));
    ASSERT_TRUE(wait_for(anna_trace, "info: conversation: Bert: bert line one", 30s)) << anna.trace();
    const std::string before = anna.trace();
    const lines_place lines = lines_of(before);
    ASSERT_GT(lines.rows, 0) << before;
    // Every line so far is one row; Bert's is the last.
    const int row = int(count_of(before, "info: conversation: ")) - 1;
    const std::string row_x = std::to_string(lines.x + 30),
                      row_y = std::to_string(lines.y + row * lines.rows + lines.rows / 2);
    // A right click on the row shows the menu (clicked again when no menu
    // comes).
    auto open_menu_at = [&](const std::string& px, const std::string& py) {
      window_geometry m;
      for (int attempt = 0; attempt < 3 && m.width == 0; ++attempt) {
        d.run({"xdotool", "mousemove", px, py, "click", "3"});
        for (auto until = steady::now() + 8s; steady::now() < until && m.width == 0;) {
          m = d.find_menu(3);
          std::this_thread::sleep_for(10ms);
        }
      }
      // A new window may still be moved to its place: wait until it stays.
      for (auto until = steady::now() + 3s; m.width != 0 && steady::now() < until;) {
        std::this_thread::sleep_for(50ms);
        const window_geometry again = d.find_menu(3);
        if (again.x == m.x && again.y == m.y && again.width == m.width) break;
        m = again;
      }
      return m;
    };
    // The menu's third item (Block or Unblock); a menu that closed without
    // the choice is opened again from the row.
    auto choose_third_item = [&](window_geometry m, const char* traced) {
      const size_t seen = count_of(anna.trace(), traced);
      for (int attempt = 0; attempt < 4 && m.width != 0; ++attempt) {
        d.run({"xdotool", "mousemove", std::to_string(m.x + 20), std::to_string(m.y + 2 * 22 + 11),
               "click", "1"});
        if (wait_for(anna_trace, traced, 3s, nullptr, seen + 1)) return true;
        m = d.find_menu(3);
        if (m.width == 0) m = open_menu_at(row_x, row_y);
      }
      return false;
    };
    // Anna's window first takes the focus (a click on its lines), so that
    // the menu's own focus stays among her windows.
    d.run({"xdotool", "windowraise", std::to_string(anna_window)});
    d.run({"xdotool", "mousemove", row_x, row_y, "click", "1"});
    std::this_thread::sleep_for(200ms);
    window_geometry menu = open_menu_at(row_x, row_y);
    const std::string png = anna_folder + "/conversation_menu.png";
    EXPECT_EQ(x.run({"import", "-window", "root", png}), 0);
    if (menu.width == 0) {
      std::string out;
      x.run({"xwininfo", "-root", "-children"}, &out);
      ADD_FAILURE() << out;
    }
    ASSERT_GT(menu.width, 0) << "the avatar menu, " << png << " at row " << row << " " << row_x << ","
                             << row_y;
    ASSERT_TRUE(choose_third_item(menu, " blocked\r\n")) << anna.trace();
    ASSERT_TRUE(wait_for(anna_trace, "info: conversation: Bert [blocked]", 30s)) << anna.trace();
    ASSERT_TRUE(bert.send_input("bert line two\n"));
    ASSERT_TRUE(wait_for(carl_out, "Bert: bert line two\n", 30s)) << carl.standard_output();
    ASSERT_TRUE(wait_for(anna_trace, "info: conversation: Bert [blocked]", 30s, nullptr, 2)) << anna.trace();
    EXPECT_EQ(count_of(anna.trace(), "Bert: bert line two"), 0u) << "hidden in Anna's window";

    // Unblocked: both of Bert's lines are shown again.
    d.run({"xdotool", "windowraise", std::to_string(anna_window)});
    d.run({"xdotool", "mousemove", row_x, row_y, "click", "1"});
    std::this_thread::sleep_for(200ms);
    menu = open_menu_at(row_x, row_y);
    ASSERT_GT(menu.width, 0) << "the avatar menu again";
    ASSERT_TRUE(choose_third_item(menu, " unblocked\r\n")) << anna.trace();
    EXPECT_TRUE(wait_for(anna_trace, "info: conversation: Bert: bert line one", 30s, nullptr, 2)) << anna.trace();
    EXPECT_TRUE(wait_for(anna_trace, "info: conversation: Bert: bert line two", 30s)) << anna.trace();
    const std::string shown = anna_folder + "/conversation_shown.png";
    EXPECT_EQ(x.run({"import", "-window", "root", shown}), 0);
    if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES")) {
      std::filesystem::copy_file(png, std::string(keep) + "/conversation_process_menu.png",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(shown, std::string(keep) + "/conversation_process_shown.png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    carl.close_input();
    kill(anna.pid, SIGTERM);
    bert.close_input();
  }
  std::filesystem::remove_all(anna_folder);
  std::filesystem::remove_all(bert_folder);
  std::filesystem::remove_all(carl_folder);
}

}  // namespace
