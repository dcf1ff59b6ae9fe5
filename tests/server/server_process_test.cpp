// The real program started as "kerova_server" in a world folder of its own:
// the start in its order with the exact banner and trace lines, the port
// rule, the exit status 255 when the port is taken, and what a start leaves
// in the database (event log, server identifier, start count).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/os_services.h"
#include "core/time.h"
#include "db/block_hook.h"
#include "db/db_file.h"
#include "net/crypto/scrambler.h"
#include "net/address.h"
#include "net/connections.h"
#include "net/jobs.h"
#include "net/job_types.h"
#include "net/transport.h"
#include "server/db_util.h"
#include "server_test_util.h"
#include "test_client.h"
#include "../platform/run_program.h"
#include "tests/net/job_builder.h"

namespace {

std::string read_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Trace lines without their date-time prefix and line ends.
std::vector<std::string> trace_lines(const std::string& name) {
  std::vector<std::string> out;
  std::string text = read_text(name);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    size_t cut = line.find(" : ");
    out.push_back(cut == std::string::npos ? line : line.substr(cut + 3));
    at = end + 2;
  }
  return out;
}

struct world_folder {
  private_folder here;
  std::string program;
  world_folder() {
    program = here.path + "/kerova_server";
    EXPECT_EQ(symlink((std::string(KEROVA_BINARY_DIR) + "/kerova").c_str(), program.c_str()), 0);
  }
  void write_ini(const std::string& text) {
    std::ofstream(here.path + "/kerova_server.ini") << text;
  }
  pid_t start() {
    pid_t pid = spawn_program(program, program);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // Exit status, or -1 when it still runs after the wait.
  static int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 50; i++) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool wait_for_trace(const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 50; i++) {
      if (read_text("kerova_server.tra").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static void kill_now(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

TEST(ServerProcess, StartOrderAndExit255WhenThePortIsTaken) {
  world_folder w;
  uint16_t port = 0;
  int held = hold_server_port(port, uint16_t(14000 + getpid() % 900));
  ASSERT_GE(held, 0);
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\ntrace=Yes\n");
  pid_t pid = w.start();
  EXPECT_EQ(world_folder::wait_exit(pid, 60), 255);
  close(held);
  std::vector<std::string> lines = trace_lines("kerova_server.tra");
  ASSERT_GE(lines.size(), 5u) << read_text("kerova_server.tra");
  EXPECT_EQ(lines[0], std::string(83, '='));
  EXPECT_EQ(lines[1], "kerova_server version 305.76");
  EXPECT_EQ(lines[2], "info: listening on udp " + std::to_string(port));
  auto find = [&](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].rfind(prefix, 0) == 0) return int(i);
    return -1;
  };
  int count = find("info: number of transactions so far : ");
  int net = find("error: init_net() returned ");
  EXPECT_GT(count, 2);
  EXPECT_GT(net, count);
  EXPECT_EQ(find("info: starting channel threads .."), -1) << "no thread before the transport";
  EXPECT_TRUE(file_exists("kerova_server_database.db"))
      << "the database is made on the first start";
}

TEST(ServerProcess, PortRule) {
  // Out of range: the default port, which the banner shows before the transport starts.
  // The default cannot be chosen free: it is claimed against the other test
  // processes and held, so that these servers stop at their transport.
  const int claim = claim_test_port_waiting(13000, 120);
  ASSERT_GE(claim, 0);
  const int held = bind_dual_stack(SOCK_DGRAM, 13000);  // -1: taken outside the tests, as good
  for (const char* text : {"16000", "12999", "letters", ""}) {
    world_folder w;
    w.write_ini(std::string("[listen]\nport=") + text + "\n[settings]\ntrace=y\n");
    pid_t pid = w.start();
    EXPECT_TRUE(w.wait_for_trace("info: listening on udp 13000\r\n", 30)) << text;
    world_folder::kill_now(pid);
  }
  if (held >= 0) close(held);
  close(claim);
  // A port in range is taken as given (the bounds: ServerPort.Rule).
  static std::atomic<uint32_t> next{0};
  const uint16_t port = reserve_test_port(13001, 2999, 0, next);
  ASSERT_NE(port, 0);
  world_folder w;
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\ntrace=y\n");
  pid_t pid = w.start();
  EXPECT_TRUE(w.wait_for_trace("info: listening on udp " + std::to_string(port) + "\r\n", 30));
  world_folder::kill_now(pid);
}

TEST(ServerProcess, TraceOnlyWhenAskedFor) {
  world_folder w;
  uint16_t port = 0;
  int held = hold_server_port(port, uint16_t(14900 + getpid() % 90));
  ASSERT_GE(held, 0);
  w.write_ini("[listen]\nport=" + std::to_string(port) +
              "\n[settings]\ntrace=no\ncrash-reports=Yes\n");
  EXPECT_EQ(world_folder::wait_exit(w.start(), 60), 255);
  EXPECT_FALSE(file_exists("kerova_server.tra"));
  EXPECT_FALSE(file_exists("CRASH-REPORTS")) << "only a lower-case y keeps crash reports";
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\ncrash-reports=yes\n");
  EXPECT_EQ(world_folder::wait_exit(w.start(), 60), 255);
  struct stat st {};
  EXPECT_EQ(stat("CRASH-REPORTS", &st), 0);
  close(held);
}

std::vector<std::u16string> event_log_texts(int table) {
  std::vector<std::u16string> out;
  std::vector<uint8_t> r(500, 0);
  int rc = db_retrieve(table, r, db_first, "PRIMARY");
  while (rc >= 0) {
    std::u16string text;
    for (uint32_t i = 0; i < load_u32(r.data() + 16); i++)
      text += char16_t(load_u16(r.data() + 20 + 2 * i));
    out.push_back(text.size() > 8 ? text.substr(8) : text);
    rc = db_retrieve(table, r, db_greater, "PRIMARY");
  }
  return out;
}

TEST(ServerProcess, AStartLeavesItsLinesIdentifierAndCount) {
  world_folder w;
  uint16_t port = 0;
  int held = hold_server_port(port, uint16_t(15100 + getpid() % 800));
  ASSERT_GE(held, 0);
  close(held);  // free again for the server
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\ntrace=y\n");
  uint8_t identifier[2][8] = {};
  for (int round = 0; round < 2; round++) {
    pid_t pid = w.start();
    ASSERT_TRUE(w.wait_for_trace("info: starting channel threads ..\r\n", 60))
        << read_text("kerova_server.tra");
    install_block_scrambler();  // the server's files are scrambled
    // The start's line is stored once the threads run: look until it is there.
    std::vector<std::u16string> lines;
    for (int i = 0; i < 150 && lines.size() < size_t(round + 1); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(open_server_database(server_database_file_name), 0);
      lines = event_log_texts(server_tables[server_row::LLG]);
      (void)close_server_database();
    }
    world_folder::kill_now(pid);
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    lines = event_log_texts(server_tables[server_row::LLG]);
    ASSERT_EQ(lines.size(), size_t(round + 1));
    EXPECT_EQ(lines.back(), u"=== SERVER VERSION 305 STARTING ===");
    std::vector<uint8_t> p(462, 0);
    store_u32(p.data(), 4);
    ASSERT_EQ(db_retrieve(server_tables[server_row::PARAMETER], p, db_equal, "PRIMARY"), 0);
    std::memcpy(identifier[round], p.data() + 24, 8);
    // The month's statistics record counts the starts down from 0.
    date_time_record now{};
    get_utc_date_time(now);
    std::vector<uint8_t> m(462, 0);
    store_u32(m.data(), 1000000000u + 12u * uint32_t(now.year - 1901) + uint32_t(now.month - 1));
    ASSERT_EQ(db_retrieve(server_tables[server_row::PARAMETER], m, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(m[32 + 4 * (now.day - 1)], uint8_t(256 - (round + 1)));
    (void)close_server_database();
    set_db_block_hook(nullptr);
  }
  EXPECT_EQ(std::memcmp(identifier[0], identifier[1], 8), 0) << "kept across starts";
  EXPECT_NE(std::memcmp(identifier[0], "\0\0\0\0\0\0\0\0", 8), 0);
}

}  // namespace

namespace {

// A peer of the server: its own transport with its network thread, one
// connection to the server on loopback.
struct test_peer {
  std::string folder;
  std::unique_ptr<net_transport> t = std::make_unique<net_transport>();
  int session = -1;
  test_peer(const std::string& where, uint16_t port) : folder(where) {
    mkdir(folder.c_str(), 0755);
    EXPECT_EQ(open_transport(*t, 0, false, UDP_IPV4_ONLY, folder.c_str()), 0);
    EXPECT_EQ(start_net_thread(*t), 0);
    session = open_connection(*t, make_ipv4_address(127, 0, 0, 1, port));
  }
  void put(uint32_t ch, const std::vector<uint8_t>& job) {
    put_job(*t, ch, uint32_t(session), job);
  }
  // Waits for the end of the session on channel ch: true when it came.
  bool ended(uint32_t ch, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int32_t s = -1;
      std::vector<uint8_t> job;
      int r = get_job(*t, ch, s, job, 200);
      if ((r == GET_JOB_DISCONNECTING || r == GET_JOB_CLOSED) && s == session) return true;
    }
    return false;
  }
};

TEST(ServerProcess, BadJobsEndOnlyTheirSession) {
  world_folder w;
  uint16_t port = 0;
  int held = hold_server_port(port, uint16_t(13100 + getpid() % 800));
  ASSERT_GE(held, 0);
  close(held);
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\ntrace=y\n");
  pid_t pid = w.start();
  ASSERT_TRUE(w.wait_for_trace("info: starting channel threads ..\r\n", 60));

  struct bad_job {
    uint32_t channel;
    std::vector<uint8_t> job;
    const char* trace;  // nullptr: a size refused without a message
  };
  const bad_job cases[] = {
      {2, job_of(2999999, 12, 0x5A), ": received illegal job type 2999999 - disconnect"},
      {5, job_of(5000001, 8, 0x5A), " : received illegal job type 5000001 - disconnect"},
      {2, job_of(REQUEST_TYPE_RESPONSE, 593, 0x5A), nullptr},
      {6, job_of(REQUEST_TYPE_GET_KEROVA_COLORS, 4, 0x5A),
       " : warning: treat_request_get_kerova_colors() : not logged in - refused"},
      {4, job_of(REQUEST_TYPE_CLIENT_ACTIVITY, 3, 0x5A),
       " : received illegal job type 0 - disconnect"},
  };
  std::vector<std::unique_ptr<test_peer>> peers;
  for (const bad_job& c : cases) {
    peers.push_back(
        std::make_unique<test_peer>(w.here.path + "/peer" + std::to_string(peers.size()), port));
    peers.back()->put(c.channel, c.job);
  }
  for (size_t i = 0; i < peers.size(); i++) EXPECT_TRUE(peers[i]->ended(cases[i].channel, 20)) << i;
  // Each later session was still served; the server runs on.
  EXPECT_EQ(world_folder::wait_exit(pid, 0), -1);
  std::string t = read_text("kerova_server.tra");
  for (const bad_job& c : cases)
    if (c.trace) {
      std::string line = "channel=" + std::to_string(c.channel) + "  session=";
      size_t at = t.find(c.trace);
      ASSERT_NE(at, std::string::npos) << c.trace << "\n" << t;
      EXPECT_NE(t.rfind(line, at), std::string::npos);
    }
  world_folder::kill_now(pid);
}

}  // namespace

namespace {

TEST(ServerProcess, ScramblerKeyFromTheSettings) {
  world_folder w;
  uint16_t port = 0;
  int held = hold_server_port(port, uint16_t(14500 + getpid() % 400));
  ASSERT_GE(held, 0);
  const char* base = "00112233445566778899aabbccddeeff";
  w.write_ini("[listen]\nport=" + std::to_string(port) + "\n[settings]\nscrambler_base=" + base +
              "\nscrambler_addend=0x1234567\n");
  EXPECT_EQ(world_folder::wait_exit(w.start(), 60),
            255);  // the database is made, then the port is taken
  close(held);
  ASSERT_TRUE(file_exists(server_database_file_name));
  install_block_scrambler();
  EXPECT_LT(open_server_database(server_database_file_name), 0)
      << "not readable under the built-in key";
  ASSERT_EQ(set_scrambler_constants_from_text(base, "0x1234567"), 0);
  EXPECT_EQ(open_server_database(server_database_file_name), 0);
  (void)close_server_database();
  set_scrambler_constants_from_text("", "");
  set_db_block_hook(nullptr);

  // A malformed key stops the start before any file is written.
  file_delete(server_database_file_name);
  w.write_ini("[settings]\nscrambler_base=not-hex\n");
  EXPECT_EQ(world_folder::wait_exit(w.start(), 60), 255);
  EXPECT_FALSE(file_exists(server_database_file_name));
}

TEST(ServerProcess, MalformedFrameKeyStopsTheStart) {
  world_folder w;
  for (const char* key :
       {"00112233", "00112233445566778899aabbccddeefg", "00112233445566778899aabbccddeeff00"}) {
    w.write_ini(std::string("[settings]\nframe_key=") + key + "\n");
    EXPECT_EQ(world_folder::wait_exit(w.start(), 60), 255) << key;
    EXPECT_FALSE(file_exists(server_database_file_name)) << key;
  }
}

}  // namespace
