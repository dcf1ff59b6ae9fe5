// The mesh attribute and particle built-ins on the server: a command of the
// open move, or the mesh record changed at once with its group's stamp,
// copied into the pending moves' final states and sent to the watchers.
#include "server/script_meshes.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/script_moves.h"
#include "tables/object4_table.h"
#include "tables/particle_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr int8_t mesh_kind[15] = {-1, -1, 0, 1, 2, 3, 4, 5, 6, -1, -1, 5, 7, 8, 9};
constexpr uint8_t particle_reply_class = 10;

bool read_live(uint32_t id, uint8_t page0[object_record_size]) {
  return read_object_page(id, 0, page0) && object4_table::exists_of(page0) == 1;
}

void write_object(uint8_t* page0, const mesh_table& meshes) {
  write_meshes(page0, meshes);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "set_mesh_attribute() : db_update()");
}

bool move_changes_mesh_attribute(uint32_t id, uint32_t mesh_index, uint32_t k) {
  uint8_t row[object_move_row::size];
  return get_object_move_record(id, row) &&
         mask_array_bit_is_clear(row + object_move_row::masks, mesh_index, k);
}

void clear_particles(uint8_t* mesh, uint32_t id, uint32_t index, int64_t ts) {
  if (signature_is_zero(mesh + mesh_record::particle)) return;
  update_server_container_references(CONTAINER_PARTICLES, mesh + mesh_record::particle, false);
  std::memset(mesh + mesh_record::particle, 0, 16);
  store_i64(mesh + mesh_record::particle_stamp, ts);
  delete_mesh_particle(id, index);
}

}  // namespace

mesh_field field_of(uint32_t code) {
  using namespace mesh_record;
  const uint32_t o = move_target::mesh_options;
  switch (code) {
    case 2: return {placement, 0, position_stamp};
    case 3: return {placement + 6, 6, position_stamp};
    case 4: return {options + 11, o + 11, options_stamp};
    case 5: return {options + 12, o + 12, options_stamp};
    case 6: return {options + 15, o + 15, options_stamp};
    case 8: return {options + 23, o + 23, options_stamp};
    case 11: return {options + 16, o + 16, options_stamp};
    case 12: return {options + 1, o + 1, options_stamp};
    case 13: return {options, o, options_stamp};
    default: return {texture, move_target::mesh_texture, texture_stamp};
  }
}

void schedule_particle_end(area_key area, uint32_t id, int32_t mesh_nr, const uint8_t* record,
                           const uint8_t signature[16]) {
  int32_t bursts = int32_t(load_u32(record + 40));
  if (bursts == 0) return;
  int64_t durations = 0;
  for (int phase = 0; phase < 3; ++phase)
    durations += int32_t(load_u32(record + 116 + 172 * phase + 4));
  int64_t dtf = load_i64(record + 44) +
                ((int64_t(bursts) - 1) * int32_t(load_u32(record + 36)) + durations) * 10000;
  uint8_t row[particle_table::row_size] = {};
  store_i64(row, dtf);
  store_u32(row + particle_table::id, id);
  store_u32(row + particle_table::mesh_nr, uint32_t(mesh_nr - 1));
  db_expect(db_insert(server_tables[server_row::PARTICLE], row),
            "generate_particles() : db_insert(PARTICLE)", db_err_duplicate);
  lower_next_particle_due(dtf);
  std::vector<uint8_t> job(4 + 3 + 16 + 4 + particle_record_size);
  store_u32(job.data(), REPLY_TYPE_CONTAINERS);
  job[4] = particle_reply_class;
  job[5] = CONTAINER_PARTICLES;
  job[6] = 0;
  std::memcpy(job.data() + 7, signature, 16);
  store_u32(job.data() + 23, particle_record_size);
  std::memcpy(job.data() + 27, record, particle_record_size);
  send_job_to_area_watchers(6, area, job);
}

int set_mesh_attribute(script_run_context& c, int32_t mesh_nr, uint32_t code,
                       std::span<const uint8_t> value) {
  if (code >= 15 || mesh_kind[code] < 0) return -1;
  const uint32_t k = uint32_t(mesh_kind[code]);
  if (c.object_id >= attachment_id_first) return set_worn_mesh_attribute(c, mesh_nr, code, value);
  if (mesh_nr >= 1 && mesh_nr <= 32 && !c.move_buffer_open &&
      move_changes_mesh_attribute(c.object_id, uint32_t(mesh_nr - 1), k))
    stop_move(c);
  uint8_t page0[object_record_size];
  if (!read_live(c.object_id, page0)) return -1;
  if (mesh_nr < 1 || mesh_nr > int32_t(object4_table::mesh_count_of(page0))) {
    set_builtin_error(c, "error: bad mesh nr\n");
    return -1;
  }
  if (c.move_buffer_open) {
    if (check_move_buffer(c) < 0) return -1;
    uint8_t head[5];
    store_u32(head, code);
    head[4] = uint8_t(mesh_nr);
    append_to_move_buffer(c, head, 5);
    append_to_move_buffer(c, value.data(), value.size());
    return 0;
  }
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  uint8_t* mesh = meshes.at(uint32_t(mesh_nr - 1));
  int64_t t1 = get_unique_time_stamp();
  int64_t t2 = get_unique_time_stamp();
  mesh_field f = field_of(code);
  std::vector<uint8_t> stored(value.begin(), value.end());
  if (code == 13) stored[0] = uint8_t((mesh[f.record] & 0x3F) | (value[0] & 0xC0));
  if (code == 14) {
    update_server_container_references(CONTAINER_TEXTURE, mesh + f.record, false);
    update_server_container_references(CONTAINER_TEXTURE, value.data(), true);
  }
  std::memcpy(mesh + f.record, stored.data(), stored.size());
  store_i64(mesh + f.stamp, t2);
  update_pending_object_move(
      c.object_id, {{move_target::mesh_block(uint32_t(mesh_nr - 1)) + f.block,
                     uint32_t(stored.size()), stored.data()}});
  write_object(page0, meshes);
  broadcast_object_state(6, page0, t1);
  return 0;
}

int set_mesh_particles(script_run_context& c, int32_t mesh_nr, const uint8_t* given,
                       bool checked) {
  // Bursts start 10 s after the call, on the server's clock.
  uint8_t record[particle_record_size] = {};
  if (given != nullptr) {
    std::memcpy(record, given, particle_record_size);
    if (load_u32(record + 40) != 0) store_i64(record + 44, clock_read_stamp() + 100000000);
  }
  if (c.object_id >= attachment_id_first)
    return set_worn_mesh_particles(c, mesh_nr, given != nullptr ? record : nullptr, checked);
  uint8_t page0[object_record_size];
  if (!read_live(c.object_id, page0)) return -1;
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  int64_t t = get_unique_time_stamp();
  int64_t ts = get_unique_time_stamp();
  int r = 0;
  uint32_t count = object4_table::mesh_count_of(page0);
  if (mesh_nr == 0) {
    for (uint32_t i = 0; i < count; ++i) clear_particles(meshes.at(i), c.object_id, i, ts);
  } else if (mesh_nr < 1 || mesh_nr > int32_t(count)) {
    set_builtin_error(c, "error: bad mesh nr\n");
    return -1;  // nothing changed
  } else {
    uint8_t* mesh = meshes.at(uint32_t(mesh_nr - 1));
    clear_particles(mesh, c.object_id, uint32_t(mesh_nr - 1), ts);
    if (!checked) {
      r = -1;  // the checks failed after the old emission was cleared
    } else if (given != nullptr && int32_t(load_u32(record + 32)) > 0) {
      uint8_t signature[16];
      sha256_of_buffer({record, particle_record_size}, signature);
      if (store_container(CONTAINER_PARTICLES, signature, 0, {record, particle_record_size}) &&
          !signature_is_zero(record + 8))
        update_server_container_references(CONTAINER_TEXTURE, record + 8, true);
      schedule_particle_end(object_area(page0), c.object_id, mesh_nr, record, signature);
      std::memcpy(mesh + mesh_record::particle, signature, 16);
      store_i64(mesh + mesh_record::particle_stamp, ts);
      update_server_container_references(CONTAINER_PARTICLES, signature, true);
    }
  }
  write_object(page0, meshes);
  broadcast_object_state(6, page0, t);
  return r;
}

void add_script_mesh_services(script_world_services& w) {
  w.set_mesh_attribute = [](void*, script_run_context& c, int32_t mesh, uint32_t code,
                            std::span<const uint8_t> value) {
    return set_mesh_attribute(c, mesh, code, value);
  };
  w.set_mesh_particles = [](void*, script_run_context& c, int32_t mesh, const uint8_t* record,
                            int32_t checked) { return set_mesh_particles(c, mesh, record, checked != 0); };
}
