#include "server/script_vehicle_marks.h"

#include <mutex>

#include "core/time.h"
#include "db/db.h"
#include "server/db_util.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "world/world.h"

namespace {

uint8_t driving[SESSION_COUNT];

}  // namespace

bool script_session_driving(int32_t session) {
  std::lock_guard<checked_mutex> g(position_table_lock);
  return session >= 0 && session < SESSION_COUNT && driving[session] != 0;
}

void start_script_session_vehicle(int32_t session) {
  std::lock_guard<checked_mutex> g(position_table_lock);
  driving[session] = 1;
}

void stop_script_session_vehicle(int32_t session) {
  std::lock_guard<checked_mutex> g(position_table_lock);
  driving[session] = 0;
}

void mark_object_vehicle_state(bool on, uint32_t object_id) {
  uint8_t page0[object_record_size] = {};
  object4_table::set_id(page0, object_id);
  int objects = server_tables[server_row::OBJECT4];
  if (!db_found(db_retrieve(objects, page0, db_equal, "id"),
                "mark_object_vehicle_state() : db_retrieve(OBJECT4)"))
    return;
  if ((object4_table::vehicle_of(page0) != 0) == on) return;
  int64_t before = get_unique_time_stamp();
  object4_table::set_vehicle_stamp(page0, get_unique_time_stamp());
  object4_table::set_vehicle(page0, on ? 1 : 0);
  db_expect(db_update(objects, page0, "id"), "mark_object_vehicle_state() : db_update(OBJECT4)");
  uint8_t row[vehic_table::row_size];
  vehic_table::set_id(row, object_id);
  int vehicles = server_tables[server_row::VEHIC];
  if (on)
    db_expect(db_insert(vehicles, row), "mark_object_vehicle_state() : db_insert(VEHIC)");
  else
    db_expect(db_delete(vehicles, row, "PRIMARY"), "mark_object_vehicle_state() : db_delete(VEHIC)");
  broadcast_object_state(6, page0, before);
}
