// What the server tests share: a fake transport behind the job port, a
// scratch server database with the tables the tests touch, and a trace file
// to read back.
#pragma once

#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "db/db.h"
#include "platform/files.h"
#include "server/job_port.h"
#include "server/server_database_link.h"

// What get_job hands out next, and what the threads did to the transport.
struct fake_transport {
  struct delivery {
    int notice;
    int32_t session;
    std::vector<uint8_t> job;
  };
  struct sent {
    uint8_t channel;
    uint32_t session;
    std::vector<uint8_t> job;
  };
  std::deque<delivery> incoming;
  std::vector<int32_t> waits;  // time-outs asked by get_job
  std::vector<sent> put;
  std::vector<std::pair<uint32_t, bool>> disconnects;
  std::vector<std::pair<uint8_t, uint32_t>> ready_signals;
  std::vector<std::string> calls;   // "hold 6", "release 6", "close 3 0"
  std::vector<uint32_t> logged_in;  // session_logged_in calls
  bool in_use[1024] = {};
  uint32_t slots_used = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> session_keys;  // by set_session_keys
  std::vector<uint32_t> channel7_plain;                                 // by set_channel7_plain
  std::vector<net_address> opened;  // open_connection calls; each gets open_result
  int open_result = -1;
  net_address peer_of[1024] = {};  // what session_peer answers
  uint32_t room[8][1024] = {};     // what outgoing_room answers, by channel and session
  // Run on every get_job before it answers (tests move the clock there).
  void (*on_wait)(int32_t time_out_ms) = nullptr;
};

fake_transport& fake();
// Installs a fresh fake as the server's job port.
void use_fake_transport();
void restore_transport();

// A scratch server database with the named tables (or every table the
// tests use), made the server's database.
struct scratch_server_database {
  std::string name;
  explicit scratch_server_database(const std::string& what);
  ~scratch_server_database();
  int table(int row) const { return server_tables[row]; }
};

// The trace into a fresh file of this test; read() gives its text.
struct scratch_trace {
  std::string name;
  explicit scratch_trace(const std::string& what);
  ~scratch_trace();
  std::string read() const;
};

// A private folder made the current one for the life of the object, so
// that tests running side by side never share settings or backup files.
struct private_folder {
  std::string path, previous;
  private_folder();
  ~private_folder();
};

inline std::string scratch_name(const std::string& what) {
  return "scratch_server_" + what + "_" + std::to_string(getpid());
}
