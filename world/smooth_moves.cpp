#include "world/smooth_moves.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "world/area_quotas.h"
#include "world/area_reads.h"
#include "world/domain_membership.h"
#include "world/object_deletion.h"
#include "world/object_events.h"
#include "world/object_ids.h"
#include "world/object_meshes.h"
#include "world/object_moves.h"
#include "world/stored_containers.h"
#include "world/world_output.h"

namespace {

// Only the channel-6 thread reads and writes it. Unknown at start: rows
// stored before a restart are found by the first tick's read.
int64_t earliest_due = INT64_MIN;

int moves() { return server_tables[server_row::OBJECT_MOVE]; }

void read_live_page0(uint32_t id, uint8_t page0[object_record_size], const char* who) {
  fatal_check(read_object_page(id, 0, page0) && object4_table::exists_of(page0) == 1, who);
}

// REPLY_TYPE_CONTAINERS: u32 type, u8 tag; then per item u8 typ, u8 lod,
// the signature and a u32 length before the content.
constexpr uint8_t move_container_tag = 7;
constexpr uint32_t reply_head = 5;
constexpr uint32_t item_head = 22;

std::vector<uint8_t> delete_one_event(area_key area, uint16_t nr) {
  deleted_run run{nr, 1};
  return make_delete_objects_event(area, {&run, 1});
}

void apply_start(const uint8_t* row) {
  uint32_t id = object_move_table::id_of(row);
  uint8_t page0[object_record_size];
  read_live_page0(id, page0, "treat_move: a move row without its live object");
  int64_t t0 = get_unique_time_stamp();
  int64_t t1 = get_unique_time_stamp();
  update_server_container_references(CONTAINER_MOVE, page0 + object_page0::move_container, false);
  update_server_container_references(CONTAINER_MOVE, row + object_move_row::container, true);
  std::memcpy(page0 + object_page0::move_container, row + object_move_row::container, 16);
  store_i64(page0 + object_page0::dynamic_stamp, t1);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "treat_move() : db_update()");
  push_move_container(row + object_move_row::container, page0);
  broadcast_object_state(6, page0, t0);
}

void apply_position_step(int64_t now, const uint8_t* row) {
  place_object_at_position(load_packed_object_position(row + object_move_row::step_position),
                           object_move_table::id_of(row));
  if (row[object_move_row::repeats] == 0 || row[object_move_row::step_repeats] == 0) return;
  int64_t due = object_move_table::dtf_of(row);
  int64_t p = int64_t(load_u32(row + object_move_row::period)) * 10000;
  if (p <= 0) return;  // a period of 0 would come back at once, forever
  int64_t late = now - due;
  int64_t next = late >= 2 * p ? due + p * (late / p) : due + p;
  std::vector<uint8_t> copy(row, row + object_move_row::size);
  object_move_table::set_dtf(copy.data(), next);
  int r = db_expect(db_insert(moves(), copy), "treat_move() : db_insert()", db_err_duplicate);
  if (r == db_err_duplicate)
    trace_printf("warning: treat_move() : db_insert() returned %d\n", r);
  else
    lower_next_move_due(next);
}

// Mesh i takes its target block: placement, options and texture, each
// stamped t when it changes.
void apply_mesh_target(uint8_t* mesh, const uint8_t* block, int64_t t) {
  if (std::memcmp(mesh + mesh_record::placement, block + move_target::mesh_placement,
                  mesh_record::placement_size) != 0) {
    std::memcpy(mesh + mesh_record::placement, block + move_target::mesh_placement,
                mesh_record::placement_size);
    store_i64(mesh + mesh_record::position_stamp, t);
  }
  if (std::memcmp(mesh + mesh_record::options, block + move_target::mesh_options,
                  mesh_record::options_size) != 0) {
    std::memcpy(mesh + mesh_record::options, block + move_target::mesh_options,
                mesh_record::options_size);
    store_i64(mesh + mesh_record::options_stamp, t);
  }
  const uint8_t* texture = block + move_target::mesh_texture;
  if (std::memcmp(mesh + mesh_record::texture, texture, 16) != 0) {
    if (!container_is_stored(CONTAINER_TEXTURE, texture)) {
      // The row came from a script; a texture gone meanwhile keeps the old one.
      trace_printf("warning: treat_move() : texture of the final state is not stored\n");
      return;
    }
    update_server_container_references(CONTAINER_TEXTURE, mesh + mesh_record::texture, false);
    std::memcpy(mesh + mesh_record::texture, texture, 16);
    update_server_container_references(CONTAINER_TEXTURE, texture, true);
    store_i64(mesh + mesh_record::texture_stamp, t);
  }
}

void apply_final_state(const uint8_t* row) {
  uint32_t id = object_move_table::id_of(row);
  const uint8_t* target = row + object_move_row::target;
  local_position local{load_u16(target + move_target::position),
                       load_u16(target + move_target::position + 2),
                       load_u16(target + move_target::position + 4)};
  area_key area{target[move_target::area], target[move_target::area + 1]};
  place_object_at_position(make_object_position(area, int8_t(target[move_target::level]), local),
                           id);
  uint8_t page0[object_record_size];
  read_live_page0(id, page0, "treat_move: a move row without its live object");
  int64_t t0 = get_unique_time_stamp();
  int64_t t1 = get_unique_time_stamp();
  update_server_container_references(CONTAINER_MOVE, page0 + object_page0::move_container, false);
  store_i64(page0 + object_page0::dynamic_stamp, t1);
  std::memset(page0 + object_page0::move_container, 0, 16);
  update_server_container_references(CONTAINER_MOVE, row + object_move_row::container, false);
  if (std::memcmp(target + move_target::position, page0 + object_page0::placement,
                  object_page0::placement_size) != 0) {
    std::memcpy(page0 + object_page0::placement, target + move_target::position,
                object_page0::placement_size);
    store_i64(page0 + object_page0::static_stamp, t1);
  }
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  // A mesh deleted while the move ran has no place for its target.
  uint32_t count = std::min<uint32_t>(target[move_target::mesh_count],
                                      object4_table::mesh_count_of(page0));
  for (uint32_t i = 0; i < count; ++i)
    apply_mesh_target(meshes.at(i), target + move_target::mesh_block(i), t1);
  write_meshes(page0, meshes);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "treat_move() : db_update()");
  broadcast_object_state(6, page0, t0);
}

}  // namespace

int64_t next_move_due() { return earliest_due; }

void lower_next_move_due(int64_t due) {
  if (due < earliest_due) earliest_due = due;
}

void process_due_moves() {
  int64_t now = clock_read_stamp();
  if (now < earliest_due) return;
  uint8_t row[object_move_row::size];
  for (;;) {
    std::memset(row, 0, sizeof row);
    if (!db_found(db_retrieve(moves(), row, db_first, "dtf"), "process_due_moves() : db_retrieve()")) {
      earliest_due = move_never_due;
      return;
    }
    int64_t due = object_move_table::dtf_of(row);
    if (due > now) {
      earliest_due = due;
      return;
    }
    treat_move(now, row);
    db_expect(db_delete(moves(), row, "dtf"), "process_due_moves() : db_delete()");
    if (load_u32(row + object_move_row::kind) != MOVE_ROW_START) continue;
    uint8_t last[object_move_row::size];
    uint32_t id = object_move_table::id_of(row);
    fatal_check(get_object_move_record(id, last), "process_due_moves: a started move without its final row");
    uint32_t kind = load_u32(last + object_move_row::kind);
    fatal_check(kind == MOVE_ROW_FINAL_STATE || kind == MOVE_ROW_END_MARKER,
                "process_due_moves: the last row of a move is neither final state nor end marker");
    store_u32(last + object_move_row::pending_count, load_u32(last + object_move_row::pending_count) - 1);
    db_expect(db_update(moves(), last, "id"), "process_due_moves() : db_update()");
  }
}

void treat_move(int64_t now, const uint8_t row[object_move_row::size]) {
  switch (load_u32(row + object_move_row::kind)) {
    case MOVE_ROW_START:
      apply_start(row);
      break;
    case MOVE_ROW_POSITION_STEP:
      apply_position_step(now, row);
      break;
    case MOVE_ROW_FINAL_STATE:
      apply_final_state(row);
      break;
    default:  // the end marker only keeps the move pending until it is due
      break;
  }
}

bool object_has_pending_move(uint32_t id) {
  uint8_t row[object_move_row::size] = {};
  object_move_table::set_id(row, id);
  object_move_table::set_dtf(row, INT64_MIN);
  return db_found(db_retrieve(moves(), row, db_greater_or_equal, "id"),
                  "object_has_pending_move() : db_retrieve()") &&
         object_move_table::id_of(row) == id;
}

bool get_object_move_record(uint32_t id, uint8_t row[object_move_row::size]) {
  std::memset(row, 0, object_move_row::size);
  object_move_table::set_id(row, id);
  object_move_table::set_dtf(row, move_never_due);
  return db_found(db_retrieve(moves(), {row, object_move_row::size}, db_less_or_equal, "id"),
                  "get_object_move_record() : db_retrieve()") &&
         object_move_table::id_of(row) == id;
}

bool mask_bit_is_clear(uint16_t mask, uint32_t n) { return (mask >> n & 1) == 0; }

bool pending_move_controls(uint32_t id, uint32_t n) {
  uint8_t row[object_move_row::size];
  return get_object_move_record(id, row) &&
         !mask_bit_is_clear(load_u16(row + object_move_row::masks), n);
}

void update_pending_object_move(uint32_t id, std::initializer_list<move_target_piece> pieces) {
  for (const move_target_piece& p : pieces)
    fatal_check(p.offset + uint64_t(p.size) <= object_move_row::target_size,
                "update_pending_object_move: a piece outside the target state");
  uint8_t row[object_move_row::size];
  if (!get_object_move_record(id, row)) return;
  for (;;) {
    uint32_t kind = load_u32(row + object_move_row::kind);
    if (kind != MOVE_ROW_FINAL_STATE && kind != MOVE_ROW_END_MARKER) return;
    for (const move_target_piece& p : pieces)
      if (p.size != 0) std::memcpy(row + object_move_row::target + p.offset, p.bytes, p.size);
    db_expect(db_update(moves(), {row, object_move_row::size}, "id"),
              "update_pending_object_move() : db_update()");
    if (!db_found(db_retrieve(moves(), {row, object_move_row::size}, db_less, "id"),
                  "update_pending_object_move() : db_retrieve()") ||
        object_move_table::id_of(row) != id)
      return;
  }
}

void read_area_occupancy(area_key area, uint32_t& domain, uint8_t& land) {
  uint8_t row[area_quotas_table::row_size];
  domain = 0;
  land = 0;
  if (!read_area_row(area.x, area.y, row)) return;
  domain = load_u32(row + area_quotas_table::domain_id.offset);
  land = row[area_quota_row::land];
}

// While a move is pending, a component that it leaves alone is carried into
// its target state (the end of the move would undo the request otherwise);
// a component that it drives keeps its stored value.
void reconcile_with_pending_move(uint32_t id, const uint8_t* old0, uint8_t* new0) {
  if (!object_has_pending_move(id)) return;
  if (pending_move_controls(id, 0)) {
    update_pending_object_move(
        id, {{move_target::area, 2, new0 + object4_table::x.offset},
             {move_target::position, 6, new0 + object_page0::position},
             {move_target::level, 1, new0 + object_page0::level}});
  } else {
    new0[object4_table::x.offset] = old0[object4_table::x.offset];
    new0[object4_table::y.offset] = old0[object4_table::y.offset];
    std::memcpy(new0 + object_page0::position, old0 + object_page0::position, 6);
    new0[object_page0::level] = old0[object_page0::level];
  }
  if (pending_move_controls(id, 1))
    update_pending_object_move(id, {{move_target::rotation, 8, new0 + object_page0::rotation}});
  else
    std::memcpy(new0 + object_page0::rotation, old0 + object_page0::rotation, 8);
}

void place_object_at_position(const packed_object_position& packed, uint32_t id) {
  uint8_t old0[object_record_size];
  read_live_page0(id, old0, "place_object_at_position: not a live object");
  int64_t t0 = get_unique_time_stamp();
  area_key area;
  int8_t level;
  local_position local;
  unpack_object_position(packed, area, level, local);
  area_key old_area = object_area(old0);
  if (area == old_area) return;  // inside the area the clients place it until the end
  uint32_t domain;
  uint8_t land;
  read_area_occupancy(area, domain, land);
  if ((domain != 0 || land != 0) && get_member_rank(old0 + object_page0::owner, domain) == 0)
    return;
  uint8_t new0[object_record_size];
  std::memcpy(new0, old0, object_record_size);
  object4_table::set_x(new0, area.x);
  object4_table::set_y(new0, area.y);
  if (account_object_quota(new0, true) < 0) return;
  db_expect(account_object_quota(old0, false), "place_object_at_position() : quota");
  int64_t t1 = get_unique_time_stamp();
  uint16_t nr = 0;
  if (allocate_area_object_nr(area, nr) < 0) {
    // No number left in the new area: the weights go back, the object stays.
    db_expect(account_object_quota(new0, false), "place_object_at_position() : quota");
    db_expect(account_object_quota(old0, true), "place_object_at_position() : quota");
    return;
  }
  object4_table::set_nr(new0, nr);
  store_u16(new0 + object_page0::position, local.x);
  store_u16(new0 + object_page0::position + 2, local.height);
  store_u16(new0 + object_page0::position + 4, local.z);
  new0[object_page0::level] = uint8_t(level);
  restamp_object(new0, t1);
  move_object_pages(new0, t1);
  write_deleted_object_marker(old0);
  if (domain == 0 && land == 0) add_sea_object(id);
  move_listeners_with_object(new0, id);
  tell_watchers_of_area_change(old0, new0, t0);
}

void tell_watchers_of_area_change(const uint8_t old0[object_record_size],
                                  const uint8_t new0[object_record_size], int64_t since) {
  area_key old_area = object_area(old0), area = object_area(new0);
  std::vector<uint8_t> gone = delete_one_event(old_area, object4_table::nr_of(old0));
  std::vector<int32_t> watchers;
  list_area_watchers(area, watchers);
  for (int32_t w : watchers) {
    send_object_state_to_session(6, w, new0, since);
    if (session_watches_area(old_area, w)) world_put_job(6, uint32_t(w), gone);
  }
  watchers.clear();
  list_area_watchers(old_area, watchers);
  for (int32_t w : watchers)
    if (!session_watches_area(area, w)) world_put_job(6, uint32_t(w), gone);
}

void push_move_container(const uint8_t signature[16], const uint8_t page0[object_record_size]) {
  std::vector<uint8_t> content = retrieve_container(CONTAINER_MOVE, signature, 0);
  if (content.size() > container_longest_content) {
    trace_printf("error: push_move_container() : move container too long for a reply\n");
    return;
  }
  std::vector<uint8_t> job(reply_head + item_head + content.size());
  store_u32(job.data(), REPLY_TYPE_CONTAINERS);
  job[4] = move_container_tag;
  uint8_t* item = job.data() + reply_head;
  item[0] = CONTAINER_MOVE;
  item[1] = 0;
  std::memcpy(item + 2, signature, 16);
  store_u32(item + 18, uint32_t(content.size()));
  if (!content.empty()) std::memcpy(item + item_head, content.data(), content.size());
  send_job_to_area_watchers(6, object_area(page0), job);
}
