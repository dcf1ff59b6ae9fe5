// What the chat, member, blocking, ban and profile tests share: a real
// server database in a scratch file, the fake transport, a manual clock,
// and logged-in sessions made directly in the session table, each with its
// user record and its computer's NLQ row.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "server/dispatch.h"
#include "server/event_log.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/public_chat.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server_test_util.h"
#include "world/world.h"

// 2026-12-26 00:00:00 UTC in 100-ns units since 1601.
constexpr int64_t COMMUNITY_DAY_START = (int64_t(1798243200) * 10000000LL) + unix_epoch_stamp;
constexpr int64_t COMMUNITY_HOUR = 36000000000LL;
constexpr uint32_t METRE = 256000;  // packed position units

class Community : public ::testing::Test {
 protected:
  std::string name = "community_" + std::to_string(getpid()) + ".db";
  void SetUp() override;
  void TearDown() override;

  // A logged-in session s with user signature {s+1, tag...}, computer
  // machine (first byte) and the display name.
  void log_in(int32_t s, const std::u16string& user_name, uint8_t machine = 0);
  // Places the session's avatar at x metres east of the centre of area (128, 128).
  void place(int32_t s, double x_metres, double z_metres = 0);
  std::vector<uint8_t> position_of(double x_metres, double z_metres = 0) const;
  const uint8_t* signature(int32_t s) const { return session_records[s].user_signature; }

  // Through the channel's dispatch table, as the channel thread does.
  int send(uint8_t channel, int32_t s, const std::vector<uint8_t>& job);
  // The jobs put to a session so far (and forgets them all when take).
  std::vector<std::vector<uint8_t>> jobs_to(int32_t s, uint32_t type);
  void clear_sent() { fake().put.clear(); }

  // Rows, each in its own transaction.
  void insert(int row_number, const std::vector<uint8_t>& row);
  bool read(int row_number, std::vector<uint8_t>& row, const char* index);
  size_t count_rows(int row_number, const char* index);
};

std::vector<uint8_t> u16_bytes(const std::u16string& s);
std::vector<uint8_t> chat_line(const std::vector<uint8_t>& position, uint32_t kind,
                               const std::u16string& text, uint32_t style = 0x00FFFFFF);
