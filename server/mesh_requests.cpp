// Inserting, replacing and deleting the meshes of an object, and moving or
// re-optioning one mesh, on channel 6. The container references and the
// object's weight in its area's quota follow every change.
#include <cstring>
#include <span>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/sessions.h"
#include "tables/locked_meshes_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t mesh_activity_bit = 0x04000000;
constexpr uint32_t mesh_part_event_size = 26;
constexpr uint32_t mesh_stamps[] = {mesh_record::position_stamp, mesh_record::particle_stamp,
                                    mesh_record::options_stamp, mesh_record::mesh_stamp,
                                    mesh_record::texture_stamp};

bool zero16(const uint8_t* s) {
  static const uint8_t zero[16] = {};
  return std::memcmp(s, zero, 16) == 0;
}

// Any lock on mesh n or a later mesh of the object.
bool locked_from(uint32_t id, uint32_t n) {
  uint8_t row[locked_meshes_table::row_size] = {};
  store_u32(row + locked_meshes_table::id.offset, id);
  store_u32(row + locked_meshes_table::mesh_nr.offset, n);
  return db_found(db_retrieve(server_tables[server_row::LOCKED_MESHES], row, db_greater_or_equal, "id"),
                  "locked_from() : db_retrieve()") &&
         load_u32(row + locked_meshes_table::id.offset) == id;
}

void restamp_meshes(mesh_table& table, uint32_t count, int64_t t) {
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t offset : mesh_stamps)
      if (load_i64(table.at(i) + offset) != 0) store_i64(table.at(i) + offset, t);
}

// The common start: 0 and page 0 with its meshes, or an answer already
// given (1) with the transaction rolled back.
int start(db_transaction& t, const char* handler, uint32_t request, uint32_t id, int32_t session,
          uint8_t channel, bool silent_unwatched, uint8_t page0[object_record_size],
          mesh_table& table) {
  t.begin_or_stop(server_database, "mesh request");
  uint32_t error = 0;
  if (!read_object_page(id, 0, page0)) {
    trace_printf("warning: %s() : object %u was not found\n", handler, id);
    error = OBJECT_ERROR_NOT_FOUND;
  } else if (object4_table::exists_of(page0) == 0) {
    trace_printf("warning: %s() : object %u was deleted\n", handler, id);
    error = OBJECT_ERROR_DELETED;
  } else if (!object_allows(PERMISSION_MODIFY, page0, session_records[session].user_signature)) {
    error = OBJECT_ERROR_NOT_ALLOWED;
  } else if (!session_watches_area(object_area(page0), session)) {
    if (silent_unwatched) {
      t.roll_back();
      return 1;
    }
    error = OBJECT_ERROR_AREA_NOT_OPEN;
  }
  if (error != 0) {
    t.roll_back();
    send_object_error(channel, session, request, error);
    return 1;
  }
  load_object_meshes(table, page0);
  return 0;
}

}  // namespace

int treat_request_set_object_mesh(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  const char* h = "treat_request_set_object_mesh";
  uint32_t id = load_u32(job.data() + 4);
  uint8_t op = job[8], n = job[9];
  const uint8_t* sign = job.data() + 10;
  int64_t T = get_unique_time_stamp();
  db_transaction t;
  uint8_t page0[object_record_size];
  mesh_table table;
  if (start(t, h, REQUEST_TYPE_SET_OBJECT_MESH, id, session, channel, false, page0, table) != 0)
    return 0;
  uint32_t c = object4_table::mesh_count_of(page0);
  auto refuse = [&](uint32_t code) {
    t.roll_back();
    send_object_error(channel, session, REQUEST_TYPE_SET_OBJECT_MESH, code);
    return 0;
  };
  if (op < 1 || op > 3) {
    trace_printf("error: %s() : client sent bad oper %u\n", h, unsigned(op));
    return -1;
  }
  if ((op == 1 && n > c) || (op != 1 && n >= c)) {
    trace_printf("error: %s() : bad mesh_nr %u\n", h, unsigned(n));
    return refuse(OBJECT_ERROR_BAD_MESH);
  }
  if (op == 1 && c >= max_object_meshes) {
    trace_printf("error: %s() : too many meshes\n", h);
    return refuse(OBJECT_ERROR_BAD_MESH);
  }
  if (op != 2 && locked_from(id, n)) {
    trace_printf("error: %s() : mesh locked\n", h);
    return refuse(OBJECT_ERROR_MESH_LOCKED);
  }
  // A reference needs the stored container: a signature the server does
  // not hold is refused like an unknown object.
  if (op != 3 && !zero16(sign) && !test_container_exists(CONTAINER_MESH, sign)) {
    trace_printf("warning: %s() : mesh container %02x%02x%02x is not stored\n", h, sign[0], sign[1],
                 sign[2]);
    return refuse(OBJECT_ERROR_NOT_FOUND);
  }
  if (op == 1) {
    update_server_container_references(CONTAINER_MESH, sign, true);
    for (uint32_t i = c; i-- > n;) {
      if (!zero16(table.at(i) + mesh_record::particle)) move_mesh_particle(id, i, i + 1);
      std::memcpy(table.at(i + 1), table.at(i), mesh_record::size);
    }
    make_new_mesh(table.at(n), sign, T);
    ++c;
    restamp_meshes(table, c, T);
    store_i64(page0 + object_page0::mesh_count_stamp, T);
  } else if (op == 2) {
    update_server_container_references(CONTAINER_MESH, table.at(n) + mesh_record::mesh, false);
    update_server_container_references(CONTAINER_MESH, sign, true);
    store_i64(table.at(n) + mesh_record::mesh_stamp, T);
    std::memcpy(table.at(n) + mesh_record::mesh, sign, 16);
  } else {
    --c;
    uint8_t* gone = table.at(n);
    update_server_container_references(CONTAINER_MESH, gone + mesh_record::mesh, false);
    update_server_container_references(CONTAINER_PARTICLES, gone + mesh_record::particle, false);
    update_server_container_references(CONTAINER_TEXTURE, gone + mesh_record::texture, false);
    if (!zero16(gone + mesh_record::particle)) delete_mesh_particle(id, n);
    for (uint32_t i = n; i < c; ++i)
      if (!zero16(table.at(i + 1) + mesh_record::particle)) move_mesh_particle(id, i + 1, i);
    for (uint32_t i = n; i < c; ++i) std::memcpy(table.at(i), table.at(i + 1), mesh_record::size);
    std::memset(table.at(c), 0, mesh_record::size);
    restamp_meshes(table, c, T);
    store_i64(page0 + object_page0::mesh_count_stamp, T);
  }
  page0[object_page0::mesh_count] = uint8_t(c);
  db_expect(account_object_quota(page0, false), "treat_request_set_object_mesh() : quota");
  store_i64(page0 + object_page0::attributes_stamp, T);
  set_object_weight(page0, compute_object_weight(page0, table));
  if (account_object_quota(page0, true) < 0) return refuse(OBJECT_ERROR_QUOTA);
  write_meshes(page0, table);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "treat_request_set_object_mesh() : db_update()");
  refresh_object_mesh_cache(page0, table);
  uint8_t event[mesh_part_event_size];
  store_u32(event, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART);
  event[4] = page0[object4_table::x.offset];
  event[5] = page0[object4_table::y.offset];
  store_u16(event + 6, object4_table::nr_of(page0));
  std::memcpy(event + 8, job.data() + 8, 18);
  send_job_to_area_watchers(channel, object_area(page0), event);
  send_object_attributes_event(channel, page0);
  t.commit_or_stop("treat_request_set_object_mesh()");
  session_records[session].activity_bits.fetch_or(mesh_activity_bit);
  return 0;
}

namespace {

// The parts of a mesh that a pending move may drive, as (component, first
// byte in the block the request writes, bytes).
struct mesh_move_part {
  uint32_t component;
  uint32_t first;
  uint32_t size;
};
constexpr mesh_move_part position_parts[] = {{MESH_POSITION, 0, 6}, {MESH_ROTATION, 6, 8}};
constexpr mesh_move_part option_parts[] = {
    {MESH_ACTIVE, 11, 1}, {MESH_COLOUR, 12, 3}, {MESH_TRANSPARENCY, 15, 1}, {MESH_LIGHT, 16, 7},
    {MESH_UV, 23, 9},     {MESH_GLOW, 1, 3},    {MESH_LIGHTNING, 0, 1}};

// A part the move leaves alone goes into its target state too; a part it
// drives keeps the stored bytes. Option bytes 4..10 always change.
void reconcile_mesh_with_pending_move(uint32_t id, uint8_t n, bool position, const uint8_t* old,
                                      uint8_t* block) {
  uint32_t in_target = move_target::mesh_block(n) +
                       (position ? move_target::mesh_placement : move_target::mesh_options);
  std::span<const mesh_move_part> parts = position_parts;
  if (!position) parts = option_parts;
  for (const mesh_move_part& p : parts) {
    if (pending_move_changes_mesh_component(id, n, p.component))
      update_pending_object_move(id, {{in_target + p.first, p.size, block + p.first}});
    else
      std::memcpy(block + p.first, old + p.first, p.size);
  }
}

// The position and option handlers: copy the bytes into mesh n, and when
// they change anything write and broadcast with the first stamp.
int update_mesh_block(job_bytes job, int32_t session, uint8_t channel, bool position) {
  if (!session_is_logged_in(session)) return -1;
  const char* h = position ? "treat_request_update_object_mesh_position"
                           : "treat_request_update_object_mesh_option";
  uint32_t request = position ? REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION
                              : REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION;
  uint32_t id = load_u32(job.data() + 4);
  uint8_t n = job[8];
  db_transaction t;
  uint8_t page0[object_record_size];
  mesh_table table;
  if (start(t, h, request, id, session, channel, true, page0, table) != 0) return 0;
  int64_t T1 = get_unique_time_stamp(), T2 = get_unique_time_stamp();
  if (n >= object4_table::mesh_count_of(page0)) {
    trace_printf("error: %s() : bad mesh_nr %u\n", h, unsigned(n));
    return 0;
  }
  if (position && object_mesh_is_locked(id, n)) {
    trace_printf("warning: %s() : mesh locked\n", h);
    t.roll_back();
    send_object_error(channel, session, request, OBJECT_ERROR_MESH_LOCKED);
    return 0;
  }
  uint8_t* mesh = table.at(n);
  uint32_t at = position ? mesh_record::placement : mesh_record::options;
  uint32_t size = position ? 14 : 32;
  uint8_t old[32];
  std::memcpy(old, mesh + at, size);
  std::memcpy(mesh + at, job.data() + 9, size);
  if (object_has_pending_move(id)) reconcile_mesh_with_pending_move(id, n, position, old, mesh + at);
  if (std::memcmp(mesh + at, old, size) == 0) return 0;  // nothing changes
  store_i64(mesh + (position ? mesh_record::position_stamp : mesh_record::options_stamp), T2);
  write_meshes(page0, table);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "update_mesh_block() : db_update()");
  refresh_object_mesh_cache(page0, table);
  {
    channel_output_hold hold(channel);
    broadcast_object_state(channel, page0, T1);
    t.commit_or_stop("update_mesh_block()");
  }
  session_records[session].activity_bits.fetch_or(mesh_activity_bit);
  return 0;
}

}  // namespace

int treat_request_update_object_mesh_position(job_bytes job, int32_t session, uint8_t channel) {
  return update_mesh_block(job, session, channel, true);
}

int treat_request_update_object_mesh_option(job_bytes job, int32_t session, uint8_t channel) {
  return update_mesh_block(job, session, channel, false);
}
