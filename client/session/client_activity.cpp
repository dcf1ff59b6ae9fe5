// The activity report and the traffic scores of the known servers.
#include "client/session/client_activity.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

#include "client/app/client_states.h"
#include "client/cache/area_interest.h"
#include "client/session/server_connection.h"
#include "client/session/server_list.h"
#include "client/ui/window_results.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/inventory_server_url2_table.h"

namespace {

// cnet6 thread; atomic only so that tests may reset them from theirs.
std::atomic<uint32_t> last_activity_report{0};
std::atomic<uint32_t> last_score_update{0};

// Privilege flag 3: the session neither reports nor scores.
bool silent_session() { return server_connection.privileges[3] != 0; }

bool in_world() { return client_state.load() == STATE_RUNNING; }

}  // namespace

void send_client_activity() {
  const uint32_t now = clock_read_tick();
  if (now - last_activity_report.load() < activity_report_period_ms) return;
  last_activity_report = now;
  // Taken and cleared in one step: a bit the input sets meanwhile is kept
  // for the next report.
  const uint32_t bits = take_client_activity_bits();
  if (bits == 0) return;
  if (!in_world() || silent_session()) return;
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return;
  uint8_t job[8];
  store_u32(job, REQUEST_TYPE_CLIENT_ACTIVITY);
  store_u32(job + 4, bits);
  window_put_job(4, session, std::span<const uint8_t>(job));
}

void current_server_list_key(uint8_t key[16]) {
  uint8_t text[258];
  static_assert(sizeof server_connection.parts.host == 256);
  std::memcpy(text, server_connection.parts.host, 256);
  store_u16(text + 256, uint16_t(server_connection.parts.port));
  md5_context md5;
  md5_init(md5);
  md5_update(md5, std::span<const uint8_t>(text));
  md5_final(md5, key);
}

void update_traffic_scores() {
  if (!in_world() || silent_session()) return;
  const uint32_t now = clock_read_tick();
  if (last_score_update.load() == 0) {
    // A tick of exactly 0 would leave it unarmed one more call: harmless.
    last_score_update = now;
    return;
  }
  if (now - last_score_update.load() < traffic_score_period_ms) return;
  last_score_update = now;
  if (inventory_database < 0) return;  // a client without its inventory keeps no list
  using namespace inventory_server_url2_table;
  const int table = inventory_tables[row_number];
  uint8_t row[row_size] = {};
  current_server_list_key(row);
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "update_traffic_scores()");
  int rc = db_expect(db_retrieve(table, row, db_equal, "PRIMARY"),
                     "update_traffic_scores() : db_retrieve()", db_err_no_record);
  if (rc == 0 && std::memcmp(row + id.offset, server_connection.pid, 8) == 0) {
    uint8_t* block = row + traffic_score_block;
    decay_traffic_scores(block);
    for (size_t at : {size_t(4), size_t(8)}) {
      float score;
      std::memcpy(&score, block + at, 4);
      score += 1.0f;
      std::memcpy(block + at, &score, 4);
    }
    db_expect(db_update(table, row, "PRIMARY"), "update_traffic_scores() : db_update()");
  }
  transaction.commit_or_stop("update_traffic_scores()");
}

void decay_traffic_scores(uint8_t block[12]) {
  const uint32_t t = five_minute_units(clock_read_stamp());
  const int32_t d = int32_t(t - load_u32(block));
  // The rates are single-precision constants; the powers are taken in double.
  constexpr float per_month = 1.0f / 8640.0f, per_day = 1.0f / 288.0f;
  float month, day;
  std::memcpy(&month, block + 4, 4);
  std::memcpy(&day, block + 8, 4);
  month = float(month * std::pow(0.5, double(d) * double(per_month)));
  day = float(day * std::pow(0.5, double(d) * double(per_day)));
  std::memcpy(block + 4, &month, 4);
  std::memcpy(block + 8, &day, 4);
  store_u32(block, t);
}

void on_server_session_lost(int32_t) {
  // The area interest manager waits for the next world entry.
  area_interest.active = false;
}

void reset_client_activity_for_tests() {
  last_activity_report = 0;
  last_score_update = 0;
}
