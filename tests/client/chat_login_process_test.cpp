// The chat client against a real kerova_server on loopback, each in a folder
// of its own: `echo Anna | kerova_chat kerova://127.0.0.1:PORT` makes its
// keys, logs in, reaches the world, stores its records, is seen by a second
// client, and leaves on SIGTERM (and SIGINT) with the departure job.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/session/server_link.h"
#include "core/little_endian.h"
#include "db/block_hook.h"
#include "db/db_file.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/cache_server_table.h"
#include "tables/inventory_pl_info_table.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/client_process.h"

namespace {

using namespace std::chrono_literals;

// The rows of the chat client's databases, read while it is not running.
struct client_rows {
  std::vector<std::vector<uint8_t>> servers;
  std::vector<std::vector<uint8_t>> pl_info;
  bool link_known = false;
};

client_rows read_client_rows(const std::string& folder, const std::string& link) {
  client_rows out;
  install_block_scrambler();
  EXPECT_EQ(open_cache_database((folder + "/client-cache.db").c_str()), 0);
  std::vector<uint8_t> row(cache_server_table::row_size, 0);
  int rc = db_retrieve(cache_tables[cache_row::SERVER], row, db_first, "server_id");
  while (rc == 0) {
    out.servers.push_back(row);
    rc = db_retrieve(cache_tables[cache_row::SERVER], row, db_greater, "server_id");
  }
  EXPECT_EQ(close_cache_database(), 0);
  EXPECT_EQ(open_inventory_database((folder + "/INVENTORY.DB").c_str()), 0);
  std::vector<uint8_t> p(inventory_pl_info_table::row_size, 0);
  rc = db_retrieve(inventory_tables[inventory_row::PL_INFO], p, db_first, "PRIMARY");
  while (rc == 0) {
    out.pl_info.push_back(p);
    rc = db_retrieve(inventory_tables[inventory_row::PL_INFO], p, db_greater, "PRIMARY");
  }
  std::vector<uint8_t> u(1024, 0);
  // The link rebuilt around the address keeps the path "/".
  client_link_checksum(link + "/", u.data());
  out.link_known = db_retrieve(inventory_tables[inventory_row::CLIENT_URL2], u, db_equal,
                               "checksum") == 0;
  EXPECT_EQ(close_inventory_database(), 0);
  set_db_block_hook(nullptr);
  return out;
}

TEST(chat_login_process_test, logs_in_is_seen_leaves_on_signals_and_matches_its_token_again) {
  server_world w;
  ASSERT_TRUE(w.start());
  std::string folder = make_chat_folder();
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);

  size_t closes_before = w.count_in_trace(" : close connection\r\n");
  {
    chat_process anna(folder);
    anna.start(link, "Anna\n");
    ASSERT_TRUE(anna.wait_for_trace("info: state IN_WORLD")) << anna.trace();
    EXPECT_TRUE(anna.wait_for_trace("info: state GAME_INIT_FIRST_FRAME"));
    struct stat st;
    ASSERT_EQ(stat((folder + "/INVENTORY.DB").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second client is told where Anna's avatar is.
    test_client bob;
    ASSERT_TRUE(bob.connect(w.port));
    login_answer a;
    a.wanted_name = u"Bob";
    a.machine_identifier[0] = 7;
    std::vector<uint8_t> challenge, proceed;
    ASSERT_TRUE(bob.log_in(test_key(1), a, &challenge, &proceed));
    uint16_t bob_number = load_u16(challenge.data() + 260);
    bool saw_anna = false;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!saw_anna && std::chrono::steady_clock::now() < until) {
      std::vector<uint8_t> j = bob.receive_type(0, EVENT_TYPE_AVATAR_MOVED, 1000);
      for (size_t at = 4; at + 38 <= j.size(); at += 38)
        if (load_u16(j.data() + at) != bob_number) saw_anna = true;
    }
    EXPECT_TRUE(saw_anna);

    kill(anna.pid, SIGTERM);
    ASSERT_TRUE(anna.wait_end());
    EXPECT_TRUE(WIFEXITED(anna.status) && WEXITSTATUS(anna.status) == 0) << anna.status;
    EXPECT_NE(anna.trace().find("info: close signal"), std::string::npos);
    EXPECT_TRUE(w.wait_for_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW", 20)) << w.trace();
    EXPECT_GT(w.count_in_trace(" : close connection\r\n"), closes_before);
    (void)bob.leave(w);
  }
  client_rows first = read_client_rows(folder, link);
  ASSERT_EQ(first.servers.size(), 1u);
  EXPECT_EQ(load_u32(first.servers[0].data()), 1u);
  EXPECT_EQ(first.pl_info.size(), 1u);
  EXPECT_TRUE(first.link_known);

  // The second run is known by its token: the same row, a new token.
  {
    size_t closes = w.count_in_trace(" : close connection\r\n");
    chat_process again(folder);
    again.start(link, "");
    ASSERT_TRUE(again.wait_for_trace("info: state IN_WORLD", 2)) << again.trace();
    // The window's end leaves the server in the running state (16).
    ASSERT_TRUE(again.wait_for_trace("info: state GAME_INIT_FIRST_FRAME", 2));
    kill(again.pid, SIGINT);
    ASSERT_TRUE(again.wait_end());
    EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (w.count_in_trace(" : close connection\r\n") <= closes &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    EXPECT_GT(w.count_in_trace(" : close connection\r\n"), closes);
  }
  client_rows second = read_client_rows(folder, link);
  ASSERT_EQ(second.servers.size(), 1u);
  EXPECT_EQ(load_u32(second.servers[0].data()), 1u);
  EXPECT_NE(std::vector<uint8_t>(second.servers[0].begin() + 4, second.servers[0].end()),
            std::vector<uint8_t>(first.servers[0].begin() + 4, first.servers[0].end()));

  w.kill_now();
  ASSERT_TRUE(w.open_database());
  size_t leaves = 0;
  std::string all;
  for (const std::u16string& line : stored_event_log_lines()) {
    all += std::string(line.begin(), line.end()) + "\n";
    if (line.find(u"Anna") != std::u16string::npos && line.find(u"LEAVES") != std::u16string::npos &&
        line.find(u"DISCONNECTED") == std::u16string::npos)
      leaves++;
  }
  EXPECT_EQ(leaves, 2u) << all;
  // The server knows the chat client by the program kind of its response.
  EXPECT_NE(all.find("Anna ENTERS (IP=127.0.0.1"), std::string::npos) << all;
  EXPECT_NE(all.find("APP=2d"), std::string::npos) << all;
  w.close_database();
  std::filesystem::remove_all(folder);
}

// The full client does the same with the null renderer drawing its frames.
TEST(chat_login_process_test, full_client_logs_in_with_the_null_renderer_and_ends_on_sigterm) {
  server_world w;
  ASSERT_TRUE(w.start());
  std::string folder = make_chat_folder("kerova");
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  {
    chat_process full(folder, "kerova");
    full.start(link, "Anna\n");
    ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD")) << full.trace();
    ASSERT_TRUE(full.wait_for_trace("info: state GAME_INIT_FIRST_FRAME"));
    kill(full.pid, SIGTERM);
    ASSERT_TRUE(full.wait_end());
    EXPECT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    // Without a display its title changes are lines of standard error too.
    std::string err = read_all(folder + "/stderr.txt");
    EXPECT_NE(err.find("\nAnna - Connect - Kerova v305.76 - http://127.0.0.1:" +
                       std::to_string(w.port) + "\n"),
              std::string::npos)
        << err;
  }
  client_rows rows = read_client_rows(folder, link);
  EXPECT_EQ(rows.servers.size(), 1u);
  EXPECT_EQ(rows.pl_info.size(), 1u);
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  bool full_client = false;
  for (const std::u16string& line : stored_event_log_lines())
    full_client |= line.find(u"APP=3D") != std::u16string::npos;
  EXPECT_TRUE(full_client);
  w.close_database();
  std::filesystem::remove_all(folder);
}

}  // namespace
