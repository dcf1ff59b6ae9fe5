// The script side of the server start and the producers of script events
// that the session and login code call: the owner's login and logout, and
// an avatar leaving its seat.
#include <cstring>
#include <vector>

#include "db/db.h"
#include "db/transaction_guard.h"
#include "server/attachment_mesh_tables.h"
#include "server/db_util.h"
#include "server/script_hooks.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "tables/olg2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

void scripts_resume_parked_events() { resume_parked_scripts(); }

void scripts_create_tables() {
  create_script_tables();
  set_object_item_stopper(stop_and_deallocate_object_item);
  set_worn_particle_ender(end_worn_particle_emission);
}

void scripts_start() {
  {
    db_transaction t;
    t.begin_or_stop(server_database, "allocate_all_running_scripts()");
    allocate_all_running_scripts();
    t.commit_or_stop("allocate_all_running_scripts()");
  }
  drop_stale_tcp_events();
  db_transaction t;
  t.begin_or_stop(server_database, "start_script_clock()");
  start_script_clock();
  t.commit_or_stop("start_script_clock()");
}

void notify_login_subscribers(bool logged_in, const uint8_t signature[16]) {
  namespace si = script_item;
  int olg = server_tables[server_row::OLG2];
  int items = server_tables[server_row::OBJECT_ITEM2];
  std::vector<uint8_t> row(olg2_table::row_size, 0);
  std::memcpy(row.data(), signature, 16);
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(olg, row, mode, "ava"), "notify_login_subscribers() : db_retrieve()") &&
         std::memcmp(row.data(), signature, 16) == 0) {
    mode = db_greater;
    uint8_t item[object_item2_table::row_size] = {};
    std::memcpy(item, row.data() + olg2_table::obj.offset, 8);
    if (db_found(db_retrieve(items, item, db_equal, "key1"),
                 "notify_login_subscribers() : db_retrieve(OBJECT_ITEM2)") &&
        object_item2_table::type_of(item) == si::script_type && si::state_of(item) == si::running) {
      uint8_t data[17];
      std::memcpy(data, signature, 16);
      data[16] = logged_in ? 1 : 0;
      float priority = update_activity_value(item);
      (void)queue_script_event(item, priority, SCRIPT_EVENT_OWNER_LOGIN, data, true, false);
      db_expect(db_update(items, item, "key1"), "notify_login_subscribers() : db_update()");
    }
    row[olg2_table::data.offset] = logged_in ? 1 : 0;
    db_expect(db_update(olg, row, "ava"), "notify_login_subscribers() : db_update(OLG2)");
  }
}

void notify_avatar_unsits(uint32_t seat_object, const uint8_t avatar_signature[16]) {
  queue_object_script_event(avatar_signature, seat_object, SCRIPT_EVENT_AVATAR_UNSITS, {}, false,
                            false, -1);
}
