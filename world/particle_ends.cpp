#include "world/particle_ends.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "platform/clock.h"
#include "tables/particle_table.h"
#include "tables/schema_server.h"
#include "world/container_references.h"
#include "world/object_events.h"
#include "world/object_meshes.h"
#include "world/stored_containers.h"
#include "world/world_records.h"

namespace {

// Only the channel-6 thread reads and writes it. It starts below every
// time, so that rows stored before a restart are looked at on the first tick.
constexpr int64_t due_at_start = INT64_MIN;
int64_t earliest_due = due_at_start;

int particles() { return server_tables[server_row::PARTICLE]; }

void (*worn_particle_ender)(uint32_t, uint32_t) = nullptr;

void end_emission(uint32_t id, uint32_t mesh_index) {
  if (id >= 0x80000000u) {
    if (worn_particle_ender != nullptr) worn_particle_ender(id, mesh_index);
    return;
  }
  uint8_t page0[object_record_size];
  if (!read_object_page(id, 0, page0) || object4_table::exists_of(page0) != 1) return;
  if (mesh_index >= object4_table::mesh_count_of(page0)) return;
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  uint8_t* mesh = meshes.at(mesh_index);
  if (signature_is_zero(mesh + mesh_record::particle)) return;
  int64_t t0 = get_unique_time_stamp();
  int64_t t1 = get_unique_time_stamp();
  update_server_container_references(CONTAINER_PARTICLES, mesh + mesh_record::particle, false);
  std::memset(mesh + mesh_record::particle, 0, 16);
  store_i64(mesh + mesh_record::particle_stamp, t1);
  write_meshes(page0, meshes);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "process_due_particles() : db_update()");
  broadcast_object_state(6, page0, t0);
}

}  // namespace

int64_t next_particle_due() { return earliest_due; }

void set_worn_particle_ender(void (*ender)(uint32_t, uint32_t)) { worn_particle_ender = ender; }

void restart_particle_ends() { earliest_due = due_at_start; }

void lower_next_particle_due(int64_t due) {
  if (due < earliest_due) earliest_due = due;
}

void process_due_particles() {
  int64_t now = clock_read_stamp();
  if (now < earliest_due) return;
  uint8_t row[particle_table::row_size];
  for (;;) {
    std::memset(row, 0, sizeof row);
    if (!db_found(db_retrieve(particles(), row, db_first, "dtf"),
                  "process_due_particles() : db_retrieve()")) {
      earliest_due = INT64_MAX;
      return;
    }
    int64_t due = load_i64(row);
    if (due > now) {
      earliest_due = due;
      return;
    }
    db_expect(db_delete(particles(), row, "dtf"), "process_due_particles() : db_delete()");
    end_emission(load_u32(row + particle_table::id), load_u32(row + particle_table::mesh_nr));
  }
}
