#include "world/area_catch_up.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_notif_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/object_events.h"
#include "world/world_output.h"

namespace {

int object_table() { return server_tables[server_row::OBJECT4]; }

void set_nr_key(uint8_t* row, area_key area, uint8_t exists, uint16_t nr, uint8_t page) {
  std::memset(row, 0, object_record_size);
  row[object4_table::x.offset] = area.x;
  row[object4_table::y.offset] = area.y;
  row[object4_table::exists.offset] = exists;
  store_u16(row + object4_table::nr.offset, nr);
  row[object4_table::page.offset] = page;
}

bool in_area(const uint8_t* row, area_key area, uint8_t exists) {
  return row[object4_table::x.offset] == area.x && row[object4_table::y.offset] == area.y &&
         row[object4_table::exists.offset] == exists;
}

void set_notif_key(uint8_t* row, area_key area, int32_t session) {
  std::memset(row, 0, area_notif_table::row_size);
  row[area_notif_table::x.offset] = area.x;
  row[area_notif_table::y.offset] = area.y;
  store_i32(row + area_notif_table::cs.offset, session);
}

}  // namespace

uint16_t next_area_object_nr(area_key area) {
  static thread_local uint8_t row[object_record_size];
  set_nr_key(row, area, 1, 65535, 255);
  if (!db_found(db_retrieve(object_table(), row, db_less_or_equal, "nr"),
                "next_area_object_nr() : db_retrieve()"))
    return 0;
  if (!in_area(row, area, 1)) return 0;
  return uint16_t(load_u16(row + object4_table::nr.offset) + 1);
}

uint32_t send_deleted_objects_since(int64_t since, area_key area, int32_t session, uint8_t channel) {
  static thread_local uint8_t row[object_record_size];
  set_nr_key(row, area, 0, 0, 0);
  std::vector<deleted_run> runs;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(object_table(), row, mode, "nr"),
                  "send_deleted_objects_since() : db_retrieve()")) {
    mode = db_greater;
    if (!in_area(row, area, 0)) break;
    fatal_check(row[object4_table::page.offset] == 0,
                "send_deleted_objects_since: a deletion marker with a page other than 0");
    if (object_stamp(row, object_page0::fixed_stamp) <= since) continue;
    uint16_t nr = load_u16(row + object4_table::nr.offset);
    if (!runs.empty() && uint32_t(runs.back().first) + runs.back().count == nr) {
      ++runs.back().count;
    } else {
      if (runs.size() >= max_deleted_runs) break;
      runs.push_back({nr, 1});
    }
  }
  if (runs.empty()) return 0;
  std::vector<uint8_t> job = make_delete_objects_event(area, runs);
  world_put_job(channel, uint32_t(session), job);
  return uint32_t(job.size());
}

uint32_t send_area_objects_since(int64_t since, area_key area, int32_t session, uint8_t channel) {
  object_event_buffers b;
  static thread_local uint8_t row[object_record_size];
  set_nr_key(row, area, 1, 0, 0);
  uint16_t mode = db_greater_or_equal;
  uint16_t nr = 0;
  uint32_t meshes = 0, mesh_index = 0;
  while (db_found(db_retrieve(object_table(), row, mode, "nr"),
                  "send_area_objects_since() : db_retrieve()")) {
    mode = db_greater;
    if (!in_area(row, area, 1)) break;
    if (row[object4_table::page.offset] == 0) {
      nr = load_u16(row + object4_table::nr.offset);
      meshes = object4_table::mesh_count_of(row);
      fatal_check(meshes <= max_object_meshes, "object record: mesh count above 32");
      collect_object_entries(b, row, since);
      if (meshes >= 1) collect_mesh_entries(b, nr, row + object_page0::mesh0, 0, since);
      mesh_index = 1;
      continue;
    }
    if (load_u16(row + object4_table::nr.offset) != nr) continue;  // a page without its page 0
    for (uint32_t slot = 0; slot < meshes_per_page && mesh_index < meshes; ++slot, ++mesh_index)
      collect_mesh_entries(b, nr, row + object4_table::further_meshes[slot], uint8_t(mesh_index),
                           since);
  }
  return send_collected_area_events(area, session, channel, b);
}

void subscribe_session_to_area(area_key area, int32_t session) {
  uint8_t row[area_notif_table::row_size];
  set_notif_key(row, area, session);
  db_expect(db_insert(server_tables[server_row::AREA_NOTIF], row),
            "subscribe_session_to_area() : db_insert()", db_err_duplicate);
}

void unsubscribe_session_from_area(area_key area, int32_t session) {
  uint8_t row[area_notif_table::row_size];
  set_notif_key(row, area, session);
  db_expect(db_delete(server_tables[server_row::AREA_NOTIF], row, "area"),
            "unsubscribe_session_from_area() : db_delete()", db_err_no_record);
}

std::vector<uint8_t> collect_area_attributes_since(area_key area, int64_t since) {
  std::vector<uint8_t> out;
  static thread_local uint8_t row[object_record_size];
  set_nr_key(row, area, 1, 0, 0);
  uint16_t mode = db_greater_or_equal;
  uint32_t n = 0;
  while (n < max_area_event_entries &&
         db_found(db_retrieve(object_table(), row, mode, "nr"),
                  "collect_area_attributes_since() : db_retrieve()")) {
    mode = db_greater;
    if (!in_area(row, area, 1)) break;
    if (row[object4_table::page.offset] != 0) continue;
    if (object_stamp(row, object_page0::attributes_stamp) <= since) continue;
    out.insert(out.end(), row + object4_table::nr.offset, row + object4_table::nr.offset + 2);
    out.insert(out.end(), row + object_page0::attributes,
               row + object_page0::attributes + object_page0::attributes_size);
    ++n;
  }
  return out;
}
