// Two chat clients in terminals against a real kerova_server on loopback:
// a line typed on one's standard input is written on the other's standard
// output as "NAME: text" (the time printed), control characters typed or
// relayed print as plain text, and the end of one's input leaves the world
// as SIGTERM does, with exit status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "script_fixture.h"
#include "test_client.h"
#include "tests/client/client_process.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(terminal_chat_process_test, two_terminals_talk_print_controls_plainly_and_leave_at_end_of_input) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string anna_folder = make_chat_folder(), bert_folder = make_chat_folder();
  {
    chat_process anna(anna_folder), bert(bert_folder);
    auto anna_out = [&] { return anna.standard_output(); };
    auto bert_out = [&] { return bert.standard_output(); };
    auto anna_err = [&] { return anna.standard_error(); };
    auto bert_err = [&] { return bert.standard_error(); };
    // Anna first: Bert finds her there when he arrives.
    anna.start(link, "Anna\n");
    ASSERT_TRUE(wait_for(anna_err, "in the world\n", 90s)) << anna.standard_error() << anna.trace();
    bert.start(link, "Bert\n");
    ASSERT_TRUE(wait_for(bert_err, "in the world\n", 90s)) << bert.standard_error() << bert.trace();
    // Bert sees Anna come (and, below, go).
    EXPECT_TRUE(wait_for(bert_err, "Anna joins\n", 30s)) << bert.standard_error();

    // Each line reaches the other terminal (and the speaker's own); the time
    // it took is printed, not held to a bound (sanitizer builds on a loaded
    // machine are many times slower).
    std::chrono::milliseconds took{};
    ASSERT_TRUE(anna.send_input("hello from Anna\n"));
    ASSERT_TRUE(wait_for(bert_out, "Anna: hello from Anna\n", 10s, &took)) << bert.standard_output();
    std::printf("Anna's line on Bert's terminal after %lld ms\n", (long long)took.count());
    EXPECT_TRUE(wait_for(anna_out, "Anna: hello from Anna\n", 10s)) << anna.standard_output();
    ASSERT_TRUE(bert.send_input("hi Anna\r\n"));
    ASSERT_TRUE(wait_for(anna_out, "Bert: hi Anna\n", 10s, &took)) << anna.standard_output();
    std::printf("Bert's line on Anna's terminal after %lld ms\n", (long long)took.count());

    // Escape sequences, a C1 control (U+009B) and a bad UTF-8 byte typed by
    // Bert reach Anna's terminal as plain text.
    ASSERT_TRUE(bert.send_input("\x1b[2J\x1b]0;owned\x07 \xc2\x9b" "31mred\xff end\n"));
    ASSERT_TRUE(wait_for(anna_out, " end\n", 10s)) << anna.standard_output();
    const std::string out = anna.standard_output();
    EXPECT_NE(out.find("Bert: [2J]0;owned  31mred\xef\xbf\xbd end\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);

    // A line over 512 characters is said cut there.
    ASSERT_TRUE(anna.send_input(std::string(600, 'x') + "\n"));
    ASSERT_TRUE(wait_for(bert_out, "Anna: " + std::string(512, 'x') + "\n", 10s)) << bert.standard_output();
    EXPECT_EQ(bert.standard_output().find(std::string(513, 'x')), std::string::npos);

    // The end of Anna's input: she leaves as on SIGTERM, status 0.
    anna.close_input();
    ASSERT_TRUE(anna.wait_end(30)) << anna.trace();
    EXPECT_TRUE(WIFEXITED(anna.status) && WEXITSTATUS(anna.status) == 0) << anna.status;
    EXPECT_NE(anna.trace().find("info: end of input"), std::string::npos);
    EXPECT_NE(anna.trace().find("info: close signal"), std::string::npos);
    EXPECT_TRUE(w.wait_for_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW", 20)) << w.trace();
    EXPECT_TRUE(wait_for(bert_err, "Anna leaves\n", 30s)) << bert.standard_error();

    // Bert goes on; SIGTERM ends him the same way.
    kill(bert.pid, SIGTERM);
    ASSERT_TRUE(bert.wait_end(30));
    EXPECT_TRUE(WIFEXITED(bert.status) && WEXITSTATUS(bert.status) == 0) << bert.status;
    // The sanitizer builds report nothing in either client.
    EXPECT_EQ(anna.standard_error().find("Sanitizer"), std::string::npos) << anna.standard_error();
    EXPECT_EQ(bert.standard_error().find("Sanitizer"), std::string::npos) << bert.standard_error();
  }
  std::filesystem::remove_all(anna_folder);
  std::filesystem::remove_all(bert_folder);
}

// The process's user and system time in seconds (/proc/PID/stat fields 14
// and 15).
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The places a scripted object at the server's arrival point, whose
// script says the given lines every tick.
void install_speaker(server_world& w, const std::string& source, const std::string& name) {
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    test_client first;
    ASSERT_TRUE(first.connect(w.port));
    login_answer a;
    a.wanted_name = u"First";
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(first.log_in(test_key(61), a, nullptr, &proceed)) << w.trace();
    ASSERT_GE(proceed.size(), 124u);
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = source;
  spec.object_name = name;
  spec.area_x = uint8_t(load_u32(arrival) >> 24);
  spec.area_y = uint8_t(load_u32(arrival + 4) >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();
}

// A script's say reaches the terminal with the object's name, its control
// bytes out.
TEST(terminal_chat_process_test, a_scripts_say_prints_with_the_objects_name) {
  server_world w;
  install_speaker(w,
                  "int n;\n"
                  "event start() { start_timer(1, 0.5); }\n"
                  "event server_restart() { start_timer(1, 0.5); }\n"
                  "event timer(int nr) { n++; say(\"tick \" + itos(n)); start_timer(1, 0.5); }\n",
                  "Fount\x1b[31main");
  if (HasFatalFailure()) return;
  const std::string folder = make_chat_folder();
  {
    chat_process cleo(folder);
    cleo.start("kerova://127.0.0.1:" + std::to_string(w.port), "Cleo\n");
    auto out = [&] { return cleo.standard_output(); };
    ASSERT_TRUE(wait_for([&] { return cleo.standard_error(); }, "in the world\n", 90s)) << cleo.trace();
    ASSERT_TRUE(wait_for(out, "Fount[31main: tick ", 30s)) << cleo.standard_output() << w.trace();
    EXPECT_EQ(cleo.standard_output().find('\x1b'), std::string::npos);
    cleo.close_input();
    ASSERT_TRUE(cleo.wait_end(30));
    EXPECT_TRUE(WIFEXITED(cleo.status) && WEXITSTATUS(cleo.status) == 0) << cleo.status;
  }
  std::filesystem::remove_all(folder);
}

// Not a check but a measure, run by scripts/soak: a script says 1,000
// lines a second to a terminal chat client for KEROVA_CHAT_RELAY_SECONDS
// seconds; the client's CPU time from /proc is printed as the share of one
// core that 1,000 lines a second take.
TEST(terminal_chat_process_test, relay_cpu_of_a_thousand_lines_a_second) {
  const char* seconds_text = std::getenv("KEROVA_CHAT_RELAY_SECONDS");
  if (!seconds_text) GTEST_SKIP() << "KEROVA_CHAT_RELAY_SECONDS not set";
  const int seconds = std::max(1, std::atoi(seconds_text));
  server_world w;
  install_speaker(w,
                  "int n;\n"
                  "event start() { start_timer(1, 0.01); }\n"
                  "event server_restart() { start_timer(1, 0.01); }\n"
                  "event timer(int nr) { int i; for (i = 0; i < 130; i++) { n++;\n"
                  "  say(\"line \" + itos(n) + \" of the relay measure, some forty characters\"); }\n"
                  "  start_timer(1, 0.01); }\n",
                  "Speaker");
  if (HasFatalFailure()) return;
  const std::string folder = make_chat_folder();
  // The trace names every job received: the measure is of the client as
  // users run it, without its trace.
  std::ofstream(folder + "/kerova.ini") << "[settings]\ntrace=n\n";
  {
    chat_process dana(folder);
    dana.start("kerova://127.0.0.1:" + std::to_string(w.port), "Dana\n");
    ASSERT_TRUE(wait_for([&] { return dana.standard_error(); }, "in the world\n", 90s)) << dana.trace();
    ASSERT_TRUE(wait_for([&] { return dana.standard_output(); }, "Speaker: line ", 30s));
    std::this_thread::sleep_for(2s);  // past the start
    const size_t lines_before = count_of(dana.standard_output(), "\n");
    const double cpu_before = process_cpu_seconds(dana.pid);
    const auto start = steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = process_cpu_seconds(dana.pid) - cpu_before;
    const double wall = std::chrono::duration<double>(steady::now() - start).count();
    const size_t lines = count_of(dana.standard_output(), "\n") - lines_before;
    const double rate = double(lines) / wall;
    const double share = cpu / wall * 100.0;
    std::printf("chat relay: %zu lines in %.1f s (%.0f a second), client CPU %.3f s: %.2f %% of a core, "
                "%.2f %% per 1,000 lines a second\n",
                lines, wall, rate, cpu, share, rate > 0 ? share * 1000.0 / rate : 0.0);
    RecordProperty("lines_per_second", int(rate));
    EXPECT_GT(lines, 0u);
    dana.close_input();
    ASSERT_TRUE(dana.wait_end(30));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
