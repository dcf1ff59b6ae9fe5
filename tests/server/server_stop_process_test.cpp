// The orderly stop of a real kerova_server process: on SIGTERM and SIGINT
// it tells its clients, closes its database and trace and ends with status
// 0, its console lines on standard error; a chat client in the world
// reports the lost server within seconds; a UDP port in use is reported as
// such before the server gives up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "net/job_types.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/platform/run_program.h"

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t) {
  return std::chrono::duration<double>(steady::now() - t).count();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct stop_case {
  int signal_number;
  const char* name;
};

class ServerStop : public ::testing::TestWithParam<stop_case> {};

TEST_P(ServerStop, EndsWithStatusZeroItsLinesAndADatabaseThatReopens) {
  const stop_case c = GetParam();
  server_world w;
  w.error_file = w.here.path + "/stderr.txt";
  ASSERT_TRUE(w.start()) << w.trace();
  // A client in the world: its session ends as the server stops.
  test_client bob;
  ASSERT_TRUE(bob.connect(w.port));
  login_answer a;
  a.wanted_name = u"Bob";
  ASSERT_TRUE(bob.log_in(test_key(1), a));
  const std::string ready = "kerova_server: ready";
  for (int i = 0; i < 500 && read_all(w.error_file).find(ready) == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  ASSERT_TRUE(w.stop_with(c.signal_number));
  ASSERT_TRUE(WIFEXITED(w.status)) << w.status;
  EXPECT_EQ(WEXITSTATUS(w.status), 0);

  // The client was told: the server's departure job reached it.
  std::vector<uint8_t> force = bob.receive_type(0, EVENT_TYPE_FORCE_DISCONNECT_CLIENT, 3000);
  EXPECT_EQ(force.size(), 4u);

  const std::string console = read_all(w.error_file);
  EXPECT_NE(console.find("kerova_server 305.76 in "), std::string::npos) << console;
  EXPECT_NE(console.find("database created"), std::string::npos) << console;
  EXPECT_NE(console.find(ready), std::string::npos) << console;
  EXPECT_NE(console.find(std::string("kerova_server: stopping (") + c.name + ")"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find(std::string("kerova_server: stopped (") + c.name + ")\n"),
            std::string::npos)
      << console;
  const std::string trace = w.trace();
  EXPECT_NE(trace.find(std::string("info: server stops (") + c.name + ")"), std::string::npos);
  // The last line of the trace: nothing is written after it is closed.
  const std::string last = std::string("info: server stopped (") + c.name + ")\r\n";
  ASSERT_GE(trace.size(), last.size());
  EXPECT_EQ(trace.substr(trace.size() - last.size()), last) << trace.substr(trace.size() - 400);

  // The session ended as any disconnected one does, and the file is whole.
  ASSERT_TRUE(w.open_database());
  bool left = false;
  for (const std::u16string& line : stored_event_log_lines())
    left |= line.find(u"Bob LEAVES") != std::u16string::npos;
  EXPECT_TRUE(left);
  w.close_database();

  // A second start opens the same file ("database opened") and stops again.
  ASSERT_TRUE(w.start()) << w.trace();
  ASSERT_TRUE(w.stop_with(c.signal_number));
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) << w.status;
  EXPECT_NE(read_all(w.error_file).find("database opened"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStop,
                         ::testing::Values(stop_case{SIGTERM, "SIGTERM"},
                                           stop_case{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerStopProcess, ChatClientInTheWorldReportsTheLostServerWithinFiveSeconds) {
  server_world w;
  w.error_file = w.here.path + "/stderr.txt";
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder();
  {
    chat_process anna(folder);
    anna.start("kerova://127.0.0.1:" + std::to_string(w.port), "Anna\n");
    ASSERT_TRUE(anna.wait_for_trace("info: state GAME_INIT_FIRST_FRAME")) << anna.trace();
    const std::string lost = "info: state SERVER_DISCONNECTED";
    const size_t lost_before = count_of(anna.trace(), lost);

    const steady::time_point signalled = steady::now();
    kill(w.pid, SIGTERM);
    EXPECT_TRUE(anna.wait_for_trace(lost, lost_before + 1, 5)) << anna.trace();
    // and says so on its standard error, as the trace records.
    EXPECT_TRUE(anna.wait_for_trace("message: Connect: the connection to the server was lost", 1, 5))
        << anna.trace();
    EXPECT_LT(seconds_since(signalled), 5.0);

    ASSERT_TRUE(w.stop_with(SIGTERM));
    EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) << w.status;
    EXPECT_NE(read_all(w.error_file).find("kerova_server: stopped (SIGTERM)"), std::string::npos);
    EXPECT_NE(w.trace().find("info: server stopped (SIGTERM)"), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

TEST(ServerStopProcess, AUdpPortInUseIsReportedAsSuchWithoutAReadyLine) {
  server_world w;
  w.error_file = w.here.path + "/stderr.txt";
  uint16_t held = 0;
  int fd = hold_server_port(held, w.port);
  ASSERT_GE(fd, 0);
  w.port = held;
  w.write_settings();
  EXPECT_FALSE(w.start());
  if (w.pid > 0) ASSERT_TRUE(w.stop_with(SIGKILL));
  close(fd);
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 255) << w.status;
  const std::string console = read_all(w.error_file);
  EXPECT_NE(console.find("error: UDP port " + std::to_string(held) + " is in use"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("ready"), std::string::npos) << console;
  EXPECT_EQ(console.find("listening"), std::string::npos) << console;
  EXPECT_NE(w.trace().find("error: UDP port " + std::to_string(held) + " is in use"),
            std::string::npos);
}

TEST(ServerStopProcess, ATcpPortInUseLeavesTheServerWithoutItsSiteAndSaysSo) {
  server_world w;
  w.error_file = w.here.path + "/stderr.txt";
  int fd = bind_dual_stack(SOCK_STREAM, w.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string ready = "kerova_server: ready (UDP port " + std::to_string(w.port) +
                            ", no web site on TCP port " + std::to_string(w.port) + ")";
  for (int i = 0; i < 500 && read_all(w.error_file).find(ready) == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string console = read_all(w.error_file);
  EXPECT_NE(console.find("error: TCP port " + std::to_string(w.port) +
                         " is in use: the web site is off"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find(ready), std::string::npos) << console;
  ASSERT_TRUE(w.stop_with(SIGTERM));
  close(fd);
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) << w.status;
}

}  // namespace
