#include "web_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/domain5_table.h"
#include "tables/schema_server.h"
#include "web/http.h"
#include "web/slot_watch.h"
#include "web/tcp_service.h"
#include "web/web.h"
#include "web/web_text.h"

scratch_web_database::scratch_web_database() {
  name = "scratch_web_" + std::to_string(getpid()) + ".db";
  (void)db_delete_database(name);
  EXPECT_EQ(open_server_database(name.c_str()), 0);
}

scratch_web_database::~scratch_web_database() {
  (void)close_server_database();
  (void)db_delete_database(name);
}

uint16_t web_service_port() {
  static std::once_flag once;
  static uint16_t port = 0;
  std::call_once(once, [] {
    fill_web_server_config();
    // The settings are parsed here, on the thread that ends the process,
    // not first by a connection thread.
    const uint8_t none[16] = {};
    (void)is_trusted_web_address(none);
    // Test processes run side by side in one folder: each spools into its own.
    web_config.spool_folder = "web_spool_" + std::to_string(getpid());
    mkdir(web_config.spool_folder.c_str(), 0700);
    std::atexit([] { rmdir(web_config.spool_folder.c_str()); });
    // Test processes run side by side: a port is ours only once our own
    // service has opened it.
    static tcp_service* service = nullptr;
    for (uint16_t p = uint16_t(20000 + getpid() % 20000);; p = uint16_t(p + 1 < 60000 ? p + 1 : 20000)) {
      int r = 0;
      service = start_tcp_service(p, on_web_connection, WEB_SLOTS, TCP_BOTH, &web_trace_switch, r);
      if (service) {
        port = p;
        break;
      }
    }
    // Its threads end and are joined before the process's static state goes.
    std::atexit([] { stop_tcp_service(service); });
  });
  return port;
}

int connect_loopback(uint16_t port) { return connect_loopback_from(port, 1); }

int connect_loopback_from(uint16_t port, uint32_t host) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (host != 1) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | (host & 0xFFFFFFu));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

std::string read_until_closed(int fd, int seconds, bool* timed_out) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (timed_out) *timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (timed_out) *timed_out = true;
      return out;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

std::string exchange(uint16_t port, const std::string& request, int seconds) {
  return exchange_from(port, 1, request, seconds);
}

std::string exchange_from(uint16_t port, uint32_t host, const std::string& request, int seconds) {
  int fd = connect_loopback_from(port, host);
  if (fd < 0) return "(no connection)";
  send_all(fd, request);
  std::string reply = read_until_closed(fd, seconds);
  close(fd);
  return reply;
}

void insert_test_domain(uint32_t domain, const std::u16string& name, uint8_t hidden,
                        uint8_t group_level, uint8_t adult) {
  uint8_t row[domain5_table::row_size] = {};
  domain5_table::set_domain_id(row, domain);
  store_wide_text(row + domain5_table::name.offset, 32, name);
  row[398] = group_level;
  domain5_table::set_adult(row, adult);
  domain5_table::set_blocked(row, hidden);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], {row, sizeof row}), 0);
}
