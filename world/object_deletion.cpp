#include "world/object_deletion.h"

#include <atomic>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "script/chess_games.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/particle_table.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_notif_table.h"
#include "tables/area_quotas_table.h"
#include "tables/listeners2_table.h"
#include "tables/oash_table.h"
#include "tables/object4_table.h"
#include "tables/object_move_table.h"
#include "tables/schema_server.h"
#include "tables/sea_object_table.h"
#include "world/area_quotas.h"
#include "world/area_reads.h"
#include "world/geometry_cache.h"
#include "world/object_events.h"
#include "world/object_items.h"
#include "world/object_meshes.h"
#include "world/smooth_moves.h"
#include "world/stored_containers.h"
#include "world/world_output.h"

namespace {

constexpr int32_t sea_countdown_start = 60;
constexpr int32_t sea_countdown_land = 70;
constexpr uint32_t sea_rows_per_pass = 10;
uint32_t sea_cursor = 0;
std::atomic<const object_deletion_hooks*> bound_hooks{nullptr};

int table(int row) { return server_tables[row]; }

// Deletes every row whose leading u32 is the id, walking the index from
// (id, zeros).
void delete_rows_of(int row_number, uint32_t row_size, const char* index, uint32_t id_offset,
                    uint32_t id, const char* what, void (*each)(const uint8_t*) = nullptr) {
  std::vector<uint8_t> row(row_size, 0);
  store_u32(row.data() + id_offset, id);
  while (db_found(db_retrieve(table(row_number), row, db_greater_or_equal, index), what)) {
    if (load_u32(row.data() + id_offset) != id) break;
    db_expect(db_delete(table(row_number), row, index), what);
    if (each) each(row.data());  // after the delete: a list read there no longer has the row
  }
}

void delete_by_id(int row_number, uint32_t row_size, const char* index, uint32_t id,
                  const char* what) {
  std::vector<uint8_t> row(row_size, 0);
  store_u32(row.data(), id);
  db_expect(db_delete(table(row_number), row, index), what, db_err_no_record);
}

void release_move_row(const uint8_t* row) {
  if (load_u32(row + object_move_row::kind) == MOVE_ROW_FINAL_STATE)
    update_server_container_references(CONTAINER_MOVE, row + object_move_row::container, false);
}

void tell_blocked_avatar(const uint8_t* row) {
  const object_deletion_hooks* h = bound_hooks.load();
  if (h && h->blockings_changed) h->blockings_changed(row + blocking_table::avatar.offset);
}

}  // namespace

void delete_object_rows(int64_t t, const uint8_t page0[object_record_size]) {
  fatal_check(object4_table::page_of(page0) == 0 && object4_table::exists_of(page0) == 1,
              "delete_object_rows: not the page 0 of a live object");
  uint32_t id = object4_table::id_of(page0);
  uint8_t work[object_record_size];
  std::memcpy(work, page0, object_record_size);
  mesh_table meshes;
  load_object_meshes(meshes, work);
  uint32_t count = object4_table::mesh_count_of(work);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = meshes.at(i);
    update_server_container_references(CONTAINER_MESH, m + 112, false);
    update_server_container_references(CONTAINER_PARTICLES, m + 48, false);
    update_server_container_references(CONTAINER_TEXTURE, m + 136, false);
  }
  work[object_page0::mesh_count] = 0;
  write_meshes(work, meshes);
  update_server_container_references(CONTAINER_MOVE, page0 + object_page0::move_container, false);
  update_server_container_references(CONTAINER_SOUND, page0 + object_page0::sounds, false);
  uint8_t marker[object_record_size] = {};
  std::memcpy(marker, page0, 6);  // x, y, exists, nr, page
  marker[object4_table::exists.offset] = 0;
  store_u32(marker + object4_table::id.offset, id);
  store_i64(marker + object_page0::fixed_stamp, t);
  db_expect(db_update(table(server_row::OBJECT4), {marker, object_record_size}, "id"),
            "delete_object_rows() : db_update()");
  delete_rows_of(server_row::OBJECT_MOVE, object_move_table::row_size, "id",
                 object_move_table::id.offset, id, "delete_object_rows() : OBJECT_MOVE",
                 release_move_row);
  delete_by_id(server_row::SEA_OBJECT, sea_object_table::row_size, "id", id,
               "delete_object_rows() : SEA_OBJECT");
  delete_object_items(id);
  delete_rows_of(server_row::LISTENERS2, listeners2_table::row_size, "pid",
                 listeners2_table::id.offset, id, "delete_object_rows() : LISTENERS2");
  delete_rows_of(server_row::STORE_FETCH, 2156, "PRIMARY", 0, id,
                 "delete_object_rows() : STORE_FETCH");
  delete_object_blockings(id);
  delete_object_particles(id);
  const object_deletion_hooks* hooks = bound_hooks.load();
  if (hooks && hooks->release_sessions_from_object) hooks->release_sessions_from_object(id);
  remove_chess_game(id);
  if (page0[object_page0::has_animations] != 0) {
    uint8_t row[oash_table::row_size] = {};
    store_u32(row, id);
    fatal_check(db_found(db_retrieve(table(server_row::OASh), row, db_equal, "id"),
                         "delete_object_rows() : db_retrieve(OASh)"),
                "delete_object_rows: an animated object without its OASh row");
    for (uint32_t slot = 64; slot < 192; slot += 32)
      if (row[slot] != 0) update_server_container_references(CONTAINER_ANIMATION, row + slot + 16, false);
    db_expect(db_delete(table(server_row::OASh), row, "id"), "delete_object_rows() : db_delete(OASh)");
  }
  uint32_t parent = load_u32(page0 + object_page0::parent_id);
  if (parent != 0 && hooks && hooks->send_child_died) hooks->send_child_died(parent, id);
  if (page0[object_page0::vehicle] != 0)
    delete_by_id(server_row::VEHIC, 4, "PRIMARY", id, "delete_object_rows() : VEHIC");
  forget_object_in_geometry_cache(page0);
}

void set_object_deletion_hooks(const object_deletion_hooks* hooks) { bound_hooks.store(hooks); }

void delete_object_blockings(uint32_t id) {
  delete_rows_of(server_row::BLOCKING, blocking_table::row_size, "id",
                 blocking_table::object_id.offset, id, "delete_object_blockings() : BLOCKING",
                 tell_blocked_avatar);
  delete_rows_of(server_row::CHEATOUT, cheatout_table::row_size, "id",
                 cheatout_table::object_id.offset, id, "delete_object_blockings() : CHEATOUT");
}

void delete_object_particles(uint32_t id) {
  delete_rows_of(server_row::PARTICLE, particle_table::row_size, "id", particle_table::id.offset,
                 id, "delete_object_particles() : PARTICLE");
}

void delete_world_object(const uint8_t page0[object_record_size], bool hold) {
  db_expect(account_object_quota(page0, false), "delete_world_object() : account_object_quota()");
  delete_object_rows(get_unique_time_stamp(), page0);
  if (hold) world_hold_channel_output(6);
  deleted_run run{object4_table::nr_of(page0), 1};
  std::vector<uint8_t> job = make_delete_objects_event(object_area(page0), {&run, 1});
  send_job_to_area_watchers(6, object_area(page0), job);
}

void add_sea_object(uint32_t id) {
  row_of<sea_object_table::layout> row{};
  sea_object_table::set_id(row, id);
  store_i32(row + sea_object_table::countdown, sea_countdown_start);
  db_expect(db_insert(row), "add_sea_object() : db_insert()", db_err_duplicate);
}

bool sea_object_pass() {
  for (uint32_t k = 0; k < sea_rows_per_pass; ++k) {
    row_of<sea_object_table::layout> row{};
    sea_object_table::set_id(row, sea_cursor);
    if (!db_found(db_retrieve(row, db_greater, "id"), "sea_object_pass() : db_retrieve()")) {
      sea_cursor = 0;
      return true;
    }
    sea_cursor = sea_object_table::id_of(row);
    uint8_t page0[object_record_size];
    fatal_check(read_object_page(sea_cursor, 0, page0) && object4_table::exists_of(page0) == 1,
                "sea_object_pass: a sea object row without its live object");
    area_key area = object_area(page0);
    uint8_t area_row[area_quotas_table::row_size];
    fatal_check(read_area_row(area.x, area.y, area_row),
                "sea_object_pass: a sea object's area without its row");
    bool land = area_row[area_quota_row::land] != 0;
    uint8_t notif[area_notif_table::row_size] = {};
    notif[area_notif_table::x] = area.x;
    notif[area_notif_table::y] = area.y;
    store_i32(notif + area_notif_table::cs, INT32_MIN);
    bool watched = db_found(db_retrieve(table(server_row::AREA_NOTIF), notif, db_greater_or_equal,
                                        "area"),
                            "sea_object_pass() : db_retrieve(AREA_NOTIF)") &&
                   notif[area_notif_table::x] == area.x && notif[area_notif_table::y] == area.y;
    int32_t countdown = load_i32(row + sea_object_table::countdown);
    if (watched)
      countdown = land ? sea_countdown_land : sea_countdown_start;
    else
      countdown += land ? 10 : -10;
    if (countdown < 0) {
      db_expect(db_delete(row, "id"), "sea_object_pass() : db_delete()");
      delete_world_object(page0, false);
    } else if (countdown >= sea_countdown_land) {
      db_expect(db_delete(row, "id"), "sea_object_pass() : db_delete()");
    } else {
      store_i32(row + sea_object_table::countdown, countdown);
      db_expect(db_update(row, "id"), "sea_object_pass() : db_update()");
    }
  }
  return sea_cursor == 0;
}

