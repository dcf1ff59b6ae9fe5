// Two chat clients in terminals against a real kerova_server on loopback:
// a line typed on one's standard input is written on the other's standard
// output as "NAME: text" within a second, control characters typed or
// relayed print as plain text, and the end of one's input leaves the world
// as SIGTERM does, with exit status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_client.h"
#include "tests/client/client_process.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Waits until the text holds what (count times); the time it took.
template <typename Read>
bool wait_for(Read read, const std::string& what, std::chrono::milliseconds limit,
              std::chrono::milliseconds* took = nullptr, size_t count = 1) {
  const auto start = steady::now();
  while (steady::now() - start < limit) {
    if (count_of(read(), what) >= count) {
      if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(terminal_chat_process_test, two_terminals_talk_print_controls_plainly_and_leave_at_end_of_input) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string anna_folder = make_chat_folder(), bert_folder = make_chat_folder();
  {
    chat_process anna(anna_folder), bert(bert_folder);
    anna.start(link, "Anna\n");
    bert.start(link, "Bert\n");
    auto anna_out = [&] { return anna.standard_output(); };
    auto bert_out = [&] { return bert.standard_output(); };
    auto anna_err = [&] { return anna.standard_error(); };
    auto bert_err = [&] { return bert.standard_error(); };
    ASSERT_TRUE(wait_for(anna_err, "in the world\n", 90s)) << anna.standard_error() << anna.trace();
    ASSERT_TRUE(wait_for(bert_err, "in the world\n", 90s)) << bert.standard_error() << bert.trace();

    // Each line reaches the other terminal (and the speaker's own) in time.
    std::chrono::milliseconds took{};
    ASSERT_TRUE(anna.send_input("hello from Anna\n"));
    ASSERT_TRUE(wait_for(bert_out, "Anna: hello from Anna\n", 10s, &took)) << bert.standard_output();
    EXPECT_LT(took.count(), 1000) << "Anna's line took " << took.count() << " ms";
    EXPECT_TRUE(wait_for(anna_out, "Anna: hello from Anna\n", 10s)) << anna.standard_output();
    ASSERT_TRUE(bert.send_input("hi Anna\r\n"));
    ASSERT_TRUE(wait_for(anna_out, "Bert: hi Anna\n", 10s, &took)) << anna.standard_output();
    EXPECT_LT(took.count(), 1000) << "Bert's line took " << took.count() << " ms";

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

    // Bert goes on; SIGTERM ends him the same way.
    kill(bert.pid, SIGTERM);
    ASSERT_TRUE(bert.wait_end(30));
    EXPECT_TRUE(WIFEXITED(bert.status) && WEXITSTATUS(bert.status) == 0) << bert.status;
  }
  std::filesystem::remove_all(anna_folder);
  std::filesystem::remove_all(bert_folder);
}

}  // namespace
