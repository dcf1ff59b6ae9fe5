#include "world/object_events.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "tables/area_notif_table.h"
#include "tables/oash_table.h"
#include "tables/schema_server.h"
#include "world/object_meshes.h"
#include "world/world_output.h"

namespace {

// clang-format off
constexpr object_event_kind_info kind_table[OBJECT_EVENT_KINDS] = {
    {EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, 21},
    {EVENT_TYPE_MOVE_OBJECTS_STATIC, 17},
    {EVENT_TYPE_VEHICLE_OBJECTS, 3},
    {EVENT_TYPE_OBJECT_ANIMATIONS, 162},
    {EVENT_TYPE_CREATE_MESH_PARTS, 3},
    {EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, 17},
    {EVENT_TYPE_UPDATE_MESH_OPTION, 35},
    {EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, 19},
    {EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, 18},
    {EVENT_TYPE_UPDATE_MESH_SIGNATURE, 19},
    {EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, 19},
    {EVENT_TYPE_OBJECT_SOUNDS, 22},
};
// clang-format on
static_assert(kind_table[KIND_LOAD_OBJECTS_FIXED_PART].entry_size ==
              6 + object_page0::placement_size);
static_assert(kind_table[KIND_UPDATE_MESH_OPTION].entry_size == 3 + mesh_record::options_size);
static_assert(kind_table[KIND_OBJECT_SOUNDS].entry_size == 2 + object_page0::sounds_size);

int notif_table() { return server_tables[server_row::AREA_NOTIF]; }

// An entry of an object-level kind: the number, then size bytes from the record.
void add_record_entry(object_event_buffers& b, uint32_t kind, uint16_t nr, const uint8_t* from,
                      uint32_t size) {
  uint8_t* e = b.add_entry(kind);
  if (!e) return;
  store_u16(e, nr);
  std::memcpy(e + 2, from, size);
}

void add_mesh_entry(object_event_buffers& b, uint32_t kind, uint16_t nr, uint8_t i,
                    const uint8_t* from, uint32_t size) {
  uint8_t* e = b.add_entry(kind);
  if (!e) return;
  store_u16(e, nr);
  e[2] = i;
  std::memcpy(e + 3, from, size);
}

// The 160 animation bytes of an object: finished one-shot slots read as zeros.
void make_animation_block(uint8_t out[animation_block_size], const uint8_t page0[object_record_size],
                          int64_t since) {
  std::memset(out, 0, animation_block_size);
  if (page0[object_page0::has_animations] == 0) return;
  uint8_t row[oash_table::row_size] = {};
  oash_table::set_id(row, object4_table::id_of(page0));
  bool found = db_found(db_retrieve(server_tables[server_row::OASh], row, db_equal, "id"),
                        "collect_object_entries() : db_retrieve(OASh)");
  fatal_check(found, "collect_object_entries: the object's animation row is missing");
  std::memcpy(out, row + animation_block, animation_block_size);
  for (uint32_t s = 0; s < 4; ++s) {
    const uint8_t* slot = row + animation_slots + s * animation_slot_size;
    bool active = slot[0] != 0, repeats = slot[1] != 0;
    int64_t ends = load_i64(slot + 8) + 10000 * int64_t(load_u32(slot + 4));
    if (active && !repeats && ends < since)
      std::memset(out + (animation_slots - animation_block) + s * animation_slot_size, 0,
                  animation_slot_size);
  }
}

void put_collected(uint8_t channel, area_key area, const object_event_buffers& b,
                   std::span<const int32_t> sessions) {
  for (uint32_t k = 0; k < OBJECT_EVENT_KINDS; ++k) {
    if (b.count(k) == 0) continue;
    std::vector<uint8_t> job = make_area_event(k, area, b);
    for (int32_t s : sessions) world_put_job(channel, uint32_t(s), job);
  }
}

}  // namespace

const object_event_kind_info& object_event_kind_of(uint32_t kind) {
  fatal_check(kind < OBJECT_EVENT_KINDS, "object_event_kind_of: kind");
  return kind_table[kind];
}

object_event_buffers::object_event_buffers() = default;

uint32_t object_event_buffers::count(uint32_t kind) const {
  return uint32_t(kinds[kind].size() / object_event_kind_of(kind).entry_size);
}

uint8_t* object_event_buffers::add_entry(uint32_t kind) {
  uint32_t size = object_event_kind_of(kind).entry_size;
  std::vector<uint8_t>& v = kinds[kind];
  if (v.size() / size >= max_area_event_entries) {
    if (dropped++ == 0)
      trace_printf("warning: object events : more than %u entries of job type %u\n",
                   max_area_event_entries, kind_table[kind].job_type);
    return nullptr;
  }
  v.resize(v.size() + size);
  return v.data() + v.size() - size;
}

void object_event_buffers::clear() {
  for (auto& v : kinds) v.clear();
  dropped = 0;
}

void collect_object_entries(object_event_buffers& b, const uint8_t page0[object_record_size],
                            int64_t since) {
  using namespace object_page0;
  uint16_t nr = object4_table::nr_of(page0);
  bool fixed = object_stamp(page0, fixed_stamp) > since;
  if (fixed) {
    uint8_t* e = b.add_entry(KIND_LOAD_OBJECTS_FIXED_PART);
    if (e) {
      store_u16(e, nr);
      store_u32(e + 2, object4_table::id_of(page0));
      std::memcpy(e + 6, page0 + placement, placement_size);
    }
  }
  // The fixed part carries the placement already.
  if (!fixed && object_stamp(page0, static_stamp) > since)
    add_record_entry(b, KIND_MOVE_OBJECTS_STATIC, nr, page0 + placement, placement_size);
  if (object_stamp(page0, vehicle_stamp) > since)
    add_record_entry(b, KIND_VEHICLE_OBJECTS, nr, page0 + vehicle, 1);
  if (object_stamp(page0, animations_stamp) > since) {
    uint8_t block[animation_block_size];
    make_animation_block(block, page0, since);
    add_record_entry(b, KIND_OBJECT_ANIMATIONS, nr, block, animation_block_size);
  }
  if (object_stamp(page0, mesh_count_stamp) > since)
    add_record_entry(b, KIND_CREATE_MESH_PARTS, nr, page0 + mesh_count, 1);
  if (object_stamp(page0, dynamic_stamp) > since)
    add_record_entry(b, KIND_MOVE_OBJECTS_DYNAMIC, nr, page0 + move_container, 16);
  if (object_stamp(page0, sounds_stamp) > since)
    add_record_entry(b, KIND_OBJECT_SOUNDS, nr, page0 + sounds, sounds_size);
}

void collect_mesh_entries(object_event_buffers& b, uint16_t nr, const uint8_t* mesh, uint8_t i,
                          int64_t since) {
  using namespace mesh_record;
  if (load_i64(mesh + position_stamp) > since)
    add_mesh_entry(b, KIND_UPDATE_MESH_POSITION_STATIC, nr, i, mesh + placement, placement_size);
  if (load_i64(mesh + options_stamp) > since)
    add_mesh_entry(b, KIND_UPDATE_MESH_OPTION, nr, i, mesh + options, options_size);
  if (load_i64(mesh + texture_stamp) > since)
    add_mesh_entry(b, KIND_UPDATE_MESH_TEXTURE_SIGNATURE, nr, i, mesh + texture, 16);
  if (load_i64(mesh + mesh_stamp) > since)
    add_mesh_entry(b, KIND_UPDATE_MESH_SIGNATURE, nr, i, mesh + mesh_record::mesh, 16);
  if (load_i64(mesh + particle_stamp) > since)
    add_mesh_entry(b, KIND_UPDATE_MESH_PARTICLE_SIGNATURE, nr, i, mesh + particle, 16);
}

void collect_object_state(object_event_buffers& b, const uint8_t page0[object_record_size],
                          int64_t since) {
  if (object4_table::exists_of(page0) == 0) return;
  collect_object_entries(b, page0, since);
  uint32_t count = object4_table::mesh_count_of(page0);
  fatal_check(count <= max_object_meshes, "object record: mesh count above 32");
  if (count == 0) return;
  uint16_t nr = object4_table::nr_of(page0);
  collect_mesh_entries(b, nr, page0 + object_page0::mesh0, 0, since);
  if (count == 1) return;
  // The further pages follow page 0 in the "nr" index of the area.
  uint8_t row[object_record_size];
  std::memcpy(row, page0, object_record_size);
  uint32_t i = 1;
  while (i < count) {
    bool found = db_found(db_retrieve(server_tables[server_row::OBJECT4], row, db_greater, "nr"),
                          "broadcast_object_state() : db_retrieve(OBJECT4)");
    if (!found || object4_table::x_of(row) != object4_table::x_of(page0) ||
        object4_table::y_of(row) != object4_table::y_of(page0) ||
        object4_table::nr_of(row) != nr)
      break;  // never another object's meshes
    for (uint32_t slot = 0; slot < meshes_per_page && i < count; ++slot, ++i)
      collect_mesh_entries(b, nr, row + object4_table::further_meshes[slot], uint8_t(i), since);
  }
}

std::vector<uint8_t> make_area_event(uint32_t kind, area_key area, const object_event_buffers& b) {
  const std::vector<uint8_t>& entries = b.kinds[kind];
  std::vector<uint8_t> job(area_event_header + entries.size());
  store_u32(job.data(), object_event_kind_of(kind).job_type);
  job[4] = area.x;
  job[5] = area.y;
  if (!entries.empty()) std::memcpy(job.data() + area_event_header, entries.data(), entries.size());
  return job;
}

bool session_watches_area(area_key area, int32_t session) {
  uint8_t row[area_notif_table::row_size] = {};
  area_notif_table::set_x(row, area.x);
  area_notif_table::set_y(row, area.y);
  area_notif_table::set_cs(row, session);
  return db_found(db_retrieve(notif_table(), row, db_equal, "area"),
                  "session_watches_area() : db_retrieve(AREA_NOTIF)");
}

void list_area_watchers(area_key area, std::vector<int32_t>& out) {
  out.clear();
  uint8_t row[area_notif_table::row_size] = {};
  area_notif_table::set_x(row, area.x);
  area_notif_table::set_y(row, area.y);
  area_notif_table::set_cs(row, 0);
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(notif_table(), row, mode, "area"),
                  "send_job_to_area_watchers() : db_retrieve(AREA_NOTIF)")) {
    if (area_notif_table::x_of(row) != area.x || area_notif_table::y_of(row) != area.y) break;
    out.push_back(area_notif_table::cs_of(row));
    mode = db_greater;
  }
}

void send_job_to_area_watchers(uint8_t channel, area_key area, std::span<const uint8_t> job) {
  std::vector<int32_t> watchers;
  list_area_watchers(area, watchers);
  for (int32_t s : watchers) world_put_job(channel, uint32_t(s), job);
}

uint32_t send_collected_area_events(area_key area, int32_t session, uint8_t channel,
                                    const object_event_buffers& b) {
  uint32_t sent = 0;
  for (uint32_t k = 0; k < OBJECT_EVENT_KINDS; ++k) {
    if (b.count(k) == 0) continue;
    std::vector<uint8_t> job = make_area_event(k, area, b);
    world_put_job(channel, uint32_t(session), job);
    sent += uint32_t(job.size());
  }
  return sent;
}

void broadcast_object_state(uint8_t channel, const uint8_t page0[object_record_size],
                            int64_t since) {
  if (object4_table::exists_of(page0) == 0) return;
  object_event_buffers b;
  collect_object_state(b, page0, since);
  std::vector<int32_t> watchers;
  list_area_watchers(object_area(page0), watchers);
  put_collected(channel, object_area(page0), b, watchers);
}

void send_object_state_to_session(uint8_t channel, int32_t session,
                                  const uint8_t page0[object_record_size], int64_t since) {
  if (object4_table::exists_of(page0) == 0) return;
  object_event_buffers b;
  collect_object_state(b, page0, since);
  int32_t one[1] = {session};
  put_collected(channel, object_area(page0), b, one);
}

namespace {
void make_attributes_event(uint8_t job[attributes_event_size], const uint8_t* page0) {
  store_u32(job, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
  job[4] = object4_table::x_of(page0);
  job[5] = object4_table::y_of(page0);
  store_u16(job + area_event_header, object4_table::nr_of(page0));
  std::memcpy(job + area_event_header + 2, page0 + object_page0::attributes,
              object_page0::attributes_size);
}
}  // namespace

void send_object_attributes_event(uint8_t channel, const uint8_t page0[object_record_size]) {
  uint8_t job[attributes_event_size];
  make_attributes_event(job, page0);
  send_job_to_area_watchers(channel, object_area(page0), job);
}

void send_object_attributes_to_session(uint8_t channel, int32_t session,
                                       const uint8_t page0[object_record_size]) {
  uint8_t job[attributes_event_size];
  make_attributes_event(job, page0);
  world_put_job(channel, uint32_t(session), job);
}

void send_edit_object(uint8_t channel, int32_t session, const uint8_t page0[object_record_size]) {
  uint8_t job[8];
  store_u32(job, EVENT_TYPE_EDIT_OBJECT);
  job[4] = object4_table::x_of(page0);
  job[5] = object4_table::y_of(page0);
  store_u16(job + 6, object4_table::nr_of(page0));
  world_put_job(channel, uint32_t(session), job);
}

std::vector<uint8_t> make_delete_objects_event(area_key area, std::span<const deleted_run> runs) {
  fatal_check(!runs.empty() && runs.size() <= max_deleted_runs, "make_delete_objects_event: runs");
  std::vector<uint8_t> job(area_event_header + 4 * runs.size());
  store_u32(job.data(), EVENT_TYPE_DELETE_OBJECTS);
  job[4] = area.x;
  job[5] = area.y;
  for (size_t i = 0; i < runs.size(); ++i) {
    store_u16(job.data() + area_event_header + 4 * i, runs[i].first);
    store_u16(job.data() + area_event_header + 4 * i + 2, runs[i].count);
  }
  return job;
}

void send_object_error(uint8_t channel, int32_t session, uint32_t request_type, uint32_t code) {
  uint8_t job[12];
  store_u32(job, EVENT_TYPE_OBJECT_ERROR);
  store_u32(job + 4, request_type);
  store_u32(job + 8, code);
  world_put_job(channel, uint32_t(session), job);
}
