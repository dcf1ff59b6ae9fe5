// The object and mesh events of channel 6 written into the client cache.
#include "client/cache/cache_objects.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/cache/area_interest.h"
#include "client/cache/cache_store.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/cache_oash_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"

std::atomic<int> channel7_begin_flag{0};

namespace {

constexpr size_t head = 6;
namespace object_row = cache_cached_object4_table;
namespace oash_row = cache_oash_table;
static_assert(object_row::page0_meshes.size == object_row::page0_mesh_places * mesh_entry_size);
static_assert(object_row::page_meshes.size == object_row::page_mesh_places * mesh_entry_size);

constexpr uint8_t kind_mesh = 0, kind_texture = 1, kind_animation = 7, kind_move = 8,
                  kind_particle = 10, kind_sound = 12;

int objects() { return cache_table(cache_row::CACHED_OBJECT4); }
int oash() { return cache_table(cache_row::OASh); }

// Full: the new refresh is refused.
locked_queue<object_refresh_item> refresh_queue({refresh_queue_max, queue_full::refuse_new});

void make_key(uint8_t* row, uint16_t area, uint16_t nr, uint8_t page) {
  store_u32(row, cache_server_id());
  row[object_row::x] = area_x(area);
  row[object_row::y] = area_z(area);
  store_u16(row + object_row::nr, nr);
  row[object_row::page] = page;
}

uint16_t area_of(const uint8_t* job) { return load_u16(job + 4); }

void update_page(const uint8_t* row, const char* what) {
  cache_expect(db_update(objects(), {row, object_row_size}, "nr"), what);
}

bool read_oash(uint16_t area, uint16_t nr, uint8_t row[oash_row_size]) {
  std::memset(row, 0, oash_row_size);
  store_u32(row, cache_server_id());
  row[oash_row::x] = area_x(area);
  row[oash_row::y] = area_z(area);
  store_u16(row + oash_row::nr, nr);
  return cache_expect(db_retrieve(oash(), {row, oash_row_size}, db_equal, "nr"),
                      "read_oash() : db_retrieve()", db_err_no_record) == 0;
}

void swap_reference(uint8_t kind, uint8_t* stored, const uint8_t* fresh) {
  update_container_references(kind, stored, false);
  update_container_references(kind, fresh, true);
  std::memcpy(stored, fresh, 16);
}

void remove_mesh_references(const uint8_t* entry) {
  update_container_references(kind_mesh, entry + object_row::mesh_sign, false);
  update_container_references(kind_particle, entry + object_row::mesh_particle, false);
  update_container_references(kind_texture, entry + object_row::mesh_texture, false);
}

void new_mesh_entry(uint8_t* entry) {
  std::memset(entry, 0, mesh_entry_size);
  entry[object_row::mesh_options + 11] = 1;
  entry[object_row::mesh_options + 12] = entry[object_row::mesh_options + 13] =
      entry[object_row::mesh_options + 14] = 255;
}

// Entries of a job's body (the caller has checked them against its length).
size_t entries_of(std::span<const uint8_t> job, size_t size) {
  return job.size() < head ? 0 : (job.size() - head) / size;
}

// The loaded-or-changed commands of an object: to the collision world when
// the area is visible, to the scene world when its objects are loaded.
void post_object_commands(uint16_t area, uint8_t flags, const cached_object& object,
                          const uint8_t shape[oash_row_size]) {
  if (flags & AREA_VISIBLE) {
    auto a = std::make_unique<area_command>();
    a->kind = AREA_OBJECT_LOADED;
    a->area = {area_x(area), area_z(area)};
    a->object = std::make_unique<cached_object>(object);
    push_area_command(std::move(a));
  }
  if (flags & AREA_OBJECTS_LOADED) {
    auto o = std::make_unique<object_command>();
    o->kind = OBJECT_LOADED;
    o->area = {area_x(area), area_z(area)};
    o->object = std::make_unique<cached_object>(object);
    o->shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
    std::memcpy(o->shape->data(), shape, OBJECT_SHAPE_ROW_SIZE);
    push_object_command(std::move(o));
  }
}

void write_back(uint16_t area, uint16_t nr, uint8_t* page0, const mesh_array& meshes,
                const char* what) {
  write_object_meshes(page0, meshes);
  update_page(page0, what);
  queue_object_refresh(page0);
  refresh_loaded_object(area, nr);
}

}  // namespace

uint32_t cache_server_id() { return server_connection.local_server_id; }

cnet6_transaction::cnet6_transaction(bool joined) {
  if (joined)
    join(cache_database);
  else
    begin_or_stop(cache_database, "cnet6");
}

void cnet6_transaction::end() { commit_or_stop("cnet6"); }

void cnet6_transaction::give_time_slice() {
  if (get_db_waiter_count() - channel7_begin_flag.load() < 2) return;
  trace_printf("info: cnet6 : give time slice to other thread\n");
  give_way_or_stop("give_time_slice_cnet6()");
  trace_printf("info: cnet6 : continue with this thread\n");
}

bool read_object_page(uint16_t area, uint16_t nr, uint8_t page, uint8_t row[object_row_size]) {
  std::memset(row, 0, object_row_size);
  make_key(row, area, nr, page);
  return cache_expect(db_retrieve(objects(), {row, object_row_size}, db_equal, "nr"),
                      "read_object_page() : db_retrieve()", db_err_no_record) == 0;
}

void read_object_meshes(const uint8_t page0[object_row_size], mesh_array& meshes) {
  std::memset(meshes, 0, sizeof meshes);
  int count = std::min<int>(page0[object_row::mesh_count], object_meshes_max);
  int n = std::min(count, object_row::page0_mesh_places);
  std::memcpy(meshes, page0 + object_row::page0_meshes, size_t(n) * mesh_entry_size);
  uint16_t area = make_area_key(page0[object_row::x], page0[object_row::y]);
  uint16_t nr = load_u16(page0 + object_row::nr);
  uint8_t row[object_row_size];
  for (uint8_t page = 1; n < count; ++page) {
    if (!read_object_page(area, nr, page, row)) break;  // a short object reads as zeros
    int k = std::min(count - n, object_row::page_mesh_places);
    std::memcpy(meshes + n * mesh_entry_size, row + object_row::page_meshes,
                size_t(k) * mesh_entry_size);
    n += k;
  }
}

void write_object_meshes(uint8_t page0[object_row_size], const mesh_array& meshes) {
  int count = std::min<int>(page0[object_row::mesh_count], object_meshes_max);
  page0[object_row::mesh_count] = uint8_t(count);
  std::memset(page0 + object_row::page0_meshes, 0,
              size_t(object_row::page0_mesh_places) * mesh_entry_size);
  int n = std::min(count, object_row::page0_mesh_places);
  std::memcpy(page0 + object_row::page0_meshes, meshes, size_t(n) * mesh_entry_size);
  uint16_t area = make_area_key(page0[object_row::x], page0[object_row::y]);
  uint16_t nr = load_u16(page0 + object_row::nr);
  uint8_t row[object_row_size];
  uint8_t page = 1;
  for (; n < count; ++page) {
    std::memset(row, 0, object_row_size);
    make_key(row, area, nr, page);
    std::memcpy(row + object_row::id, page0 + object_row::id, 4);
    int k = std::min(count - n, object_row::page_mesh_places);
    std::memcpy(row + object_row::page_meshes, meshes + n * mesh_entry_size,
                size_t(k) * mesh_entry_size);
    int rc = cache_expect(db_update(objects(), {row, object_row_size}, "nr"),
                          "write_object_meshes() : db_update()", db_err_no_record);
    if (rc == db_err_no_record)
      cache_expect(db_insert(objects(), {row, object_row_size}),
                   "write_object_meshes() : db_insert()");
    n += k;
  }
  // Pages left from a larger count go, so the cache holds only what is read.
  for (;; ++page) {
    std::memset(row, 0, object_row_size);
    make_key(row, area, nr, page);
    if (cache_expect(db_delete(objects(), {row, object_row_size}, "nr"),
                     "write_object_meshes() : db_delete()", db_err_no_record) < 0)
      break;
  }
}

void queue_object_refresh(const uint8_t page0[object_row_size]) {
  object_refresh_item item{make_area_key(page0[object_row::x], page0[object_row::y]),
                           int8_t(page0[object_row::position + 14]),
                           {float(load_u16(page0 + object_row::position)),
                            float(load_u16(page0 + object_row::position + 2)),
                            float(load_u16(page0 + object_row::position + 4))}};
  (void)refresh_queue.push(item);
}

size_t take_object_refreshes(object_refresh_item* out, size_t max) {
  std::vector<object_refresh_item> taken = refresh_queue.take_up_to(max);
  std::copy(taken.begin(), taken.end(), out);
  return taken.size();
}

void refresh_loaded_object(uint16_t area, uint16_t nr) {
  area_interest_entry* e = area_entry_of(area);
  if (!e || !e->entered) return;
  e->object_slots = uint16_t(std::max<uint32_t>(e->object_slots, std::min(65535u, nr + 1u)));
  if (!(e->flags & (AREA_VISIBLE | AREA_OBJECTS_LOADED))) return;
  cached_object object;
  if (!read_object_page(area, nr, 0, object.row)) {
    trace_printf("error: refresh_loaded_object() : object %u not found\n", unsigned(nr));
    return;
  }
  mesh_array meshes;
  read_object_meshes(object.row, meshes);
  std::memcpy(object.mesh_entries, meshes, sizeof meshes);
  uint8_t shape[oash_row_size] = {};
  if (object.row[object_row::has_oash] && !read_oash(area, nr, shape))
    std::memset(shape, 0, sizeof shape);
  post_object_commands(area, e->flags, object, shape);
}

void release_object_references(const uint8_t page0[object_row_size]) {
  update_container_references(kind_move, page0 + object_row::move, false);
  update_container_references(kind_sound, page0 + object_row::sound, false);
  uint16_t area = make_area_key(page0[object_row::x], page0[object_row::y]);
  uint16_t nr = load_u16(page0 + object_row::nr);
  if (page0[object_row::has_oash]) {
    uint8_t row[oash_row_size];
    if (read_oash(area, nr, row)) {
      for (int s = 0; s < 4; ++s)
        update_container_references(
            kind_animation, row + oash_row::slots + s * oash_row::slot_size + oash_row::slot_sign,
            false);
      cache_expect(db_delete(oash(), {row, oash_row_size}, "nr"),
                   "release_object_references() : db_delete(OASh)");
    }
  }
  mesh_array meshes;
  read_object_meshes(page0, meshes);
  for (int m = 0; m < std::min<int>(page0[object_row::mesh_count], object_meshes_max); ++m)
    remove_mesh_references(meshes + m * mesh_entry_size);
}

void queue_object_removal(const uint8_t page0[object_row_size]) {
  release_object_references(page0);
  // The editing windows close on their own object; none is open here yet.
}

void announce_object_gone(uint16_t area, uint16_t first, uint16_t count) {
  area_interest_entry* e = area_entry_of(area);
  if (!e || !e->entered) return;
  post_remove_objects(object_range{{area_x(area), area_z(area)}, first, count});
}

void delete_object_pages(const uint8_t row[object_row_size]) {
  uint8_t next[object_row_size];
  std::memcpy(next, row, object_row_size);
  for (;;) {
    int rc = cache_expect(db_retrieve(objects(), {next, object_row_size}, db_greater, "nr"),
                          "delete_object_pages() : db_retrieve()", db_err_no_record);
    if (rc < 0 || std::memcmp(next, row, 8) != 0) return;
    cache_expect(db_delete(objects(), {next, object_row_size}, "nr"),
                 "delete_object_pages() : db_delete()");
  }
}

void ensure_area_row(uint16_t area) {
  namespace ac = cache_area_changes_table;
  uint8_t row[ac::row_size] = {};
  ac::set_server_id(row, cache_server_id());
  ac::set_x(row, area_x(area));
  ac::set_y(row, area_z(area));
  int table = cache_table(cache_row::AREA_CHANGES);
  if (cache_expect(db_retrieve(table, row, db_equal, "PRIMARY"), "ensure_area_row() : db_retrieve()",
                   db_err_no_record) == 0)
    return;
  std::memset(row, 0, sizeof row);
  ac::set_server_id(row, cache_server_id());
  ac::set_x(row, area_x(area));
  ac::set_y(row, area_z(area));
  ac::set_dts_read(row, cache_clock.stamp());
  cache_expect(db_insert(table, row), "ensure_area_row() : db_insert()");
  add_cached_area_count(1);
}

// ---- Object events --------------------------------------------------------

int treat_event_delete_objects(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 4); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 4;
    uint32_t first = load_u16(e), count = load_u16(e + 2);
    uint8_t row[object_row_size];
    std::memset(row, 0, object_row_size);
    make_key(row, area, uint16_t(first), 0);
    int rc = cache_expect(db_retrieve(objects(), {row, object_row_size}, db_greater_or_equal, "nr"),
                          "treat_event_delete_objects() : db_retrieve()", db_err_no_record);
    while (rc == 0 && load_u32(row) == cache_server_id() &&
           make_area_key(row[object_row::x], row[object_row::y]) == area &&
           load_u16(row + object_row::nr) < first + count) {
      if (row[object_row::page] == 0) {
        queue_object_refresh(row);
        queue_object_removal(row);
      }
      cache_expect(db_delete(objects(), {row, object_row_size}, "nr"),
                   "treat_event_delete_objects() : db_delete()");
      rc = cache_expect(db_retrieve(objects(), {row, object_row_size}, db_greater, "nr"),
                        "treat_event_delete_objects() : db_retrieve()", db_err_no_record);
    }
    announce_object_gone(area, uint16_t(first), uint16_t(count));
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

int treat_event_load_objects_fixed_part(uint8_t, int32_t, std::span<const uint8_t> job,
                                        bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 21); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 21;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size] = {};
    make_key(row, area, nr, 0);
    std::memcpy(row + object_row::id, e + 2, 4);
    std::memcpy(row + object_row::position, e + 6, object_row::position.size);
    uint8_t old[object_row_size];
    bool existed = read_object_page(area, nr, 0, old);
    if (existed) {
      queue_object_removal(old);
      std::memcpy(row + object_row::attributes, old + object_row::attributes,
                  object_row::attributes.size);
      update_page(row, "treat_event_load_objects_fixed_part() : db_update()");
    } else {
      cache_expect(db_insert(objects(), {row, object_row_size}),
                   "treat_event_load_objects_fixed_part() : db_insert()");
    }
    queue_object_refresh(row);
    delete_object_pages(row);
    ensure_area_row(area);
    refresh_loaded_object(area, nr);
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

int treat_event_move_objects_static(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 17); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 17;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: treat_event_move_objects_static() : object %u not found\n", unsigned(nr));
      continue;
    }
    std::memcpy(row + object_row::position, e + 2, object_row::position.size);
    update_page(row, "treat_event_move_objects_static() : db_update()");
    queue_object_refresh(row);
    refresh_loaded_object(area, nr);
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

int treat_event_move_object_to_new_area(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint16_t old_area = load_u16(job.data() + 8), old_nr = load_u16(job.data() + 10);
  uint16_t new_area = load_u16(job.data() + 12), new_nr = load_u16(job.data() + 14);
  cnet6_transaction transaction(false);
  ensure_area_row(new_area);
  uint8_t page0[object_row_size];
  bool moved = false;
  for (unsigned page = 0; page < 256; ++page) {
    uint8_t row[object_row_size];
    if (!read_object_page(old_area, old_nr, uint8_t(page), row)) break;
    cache_expect(db_delete(objects(), {row, object_row_size}, "nr"),
                 "treat_event_move_object_to_new_area() : db_delete()");
    make_key(row, new_area, new_nr, uint8_t(page));
    if (page == 0) {
      std::memcpy(row + object_row::position, job.data() + 16, object_row::position.size);
      uint8_t there[object_row_size];
      if (read_object_page(new_area, new_nr, 0, there)) {
        queue_object_removal(there);
        cache_expect(db_delete(objects(), {there, object_row_size}, "nr"),
                     "treat_event_move_object_to_new_area() : db_delete(there)");
        delete_object_pages(there);
      }
    }
    cache_expect(db_insert(objects(), {row, object_row_size}),
                 "treat_event_move_object_to_new_area() : db_insert()");
    if (page == 0) {
      std::memcpy(page0, row, object_row_size);
      moved = true;
      queue_object_refresh(row);
      if (row[object_row::has_oash]) {
        uint8_t shape[oash_row_size];
        if (read_oash(old_area, old_nr, shape)) {
          cache_expect(db_delete(oash(), {shape, oash_row_size}, "nr"),
                       "treat_event_move_object_to_new_area() : db_delete(OASh)");
          shape[oash_row::x] = area_x(new_area);
          shape[oash_row::y] = area_z(new_area);
          store_u16(shape + oash_row::nr, new_nr);
          cache_expect(db_insert(oash(), {shape, oash_row_size}),
                       "treat_event_move_object_to_new_area() : db_insert(OASh)");
        }
      }
    }
  }
  if (!moved) {
    // Nothing of it was cached: the area's next load brings it.
    trace_printf("error: treat_event_move_object_to_new_area() : object %u not found\n",
                 unsigned(old_nr));
  } else {
    announce_object_gone(old_area, old_nr, 1);
    refresh_loaded_object(new_area, new_nr);
  }
  transaction.end();
  return 0;
}

int treat_event_vehicle_objects(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(false);
  for (size_t i = 0, n = entries_of(job, 3); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 3;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: treat_event_vehicle_objects() : object %u not found\n", unsigned(nr));
      continue;
    }
    row[object_row::vehicle] = e[2];
    update_page(row, "treat_event_vehicle_objects() : db_update()");
    queue_object_refresh(row);
    refresh_loaded_object(area, nr);
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

int treat_event_move_objects_dynamic(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 18); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 18;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: treat_event_move_objects_dynamic() : object %u not found\n", unsigned(nr));
      continue;
    }
    swap_reference(kind_move, row + object_row::move, e + 2);
    update_page(row, "treat_event_move_objects_dynamic() : db_update()");
    queue_object_refresh(row);
    refresh_loaded_object(area, nr);
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

int treat_event_object_sounds(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 22); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 22;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) continue;
    update_container_references(kind_sound, row + object_row::sound, false);
    update_container_references(kind_sound, e + 2, true);
    std::memcpy(row + object_row::sound, e + 2, 20);
    update_page(row, "treat_event_object_sounds() : db_update()");
    queue_object_refresh(row);
    refresh_loaded_object(area, nr);
  }
  transaction.end();
  return 0;
}

int treat_event_object_animations(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 162); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 162;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) continue;
    const uint8_t* header = e + 2;
    const uint8_t* slots = e + 34;
    bool has = header[0] || slots[0] || slots[32] || slots[64] || slots[96];
    uint8_t shape[oash_row_size];
    bool existed = row[object_row::has_oash] && read_oash(area, nr, shape);
    if (!existed) {
      std::memset(shape, 0, sizeof shape);
      store_u32(shape, cache_server_id());
      shape[oash_row::x] = area_x(area);
      shape[oash_row::y] = area_z(area);
      store_u16(shape + oash_row::nr, nr);
    }
    for (int s = 0; s < 4; ++s)
      update_container_references(
          kind_animation, shape + oash_row::slots + s * oash_row::slot_size + oash_row::slot_sign,
          false);
    std::memcpy(shape + oash_row::header, header, 32);
    std::memcpy(shape + oash_row::slots, slots, 128);
    // The new signatures count only when the row keeps them: a row deleted
    // for want of a first byte would leave references nothing releases.
    if (has)
      for (int s = 0; s < 4; ++s)
        update_container_references(
            kind_animation, shape + oash_row::slots + s * oash_row::slot_size + oash_row::slot_sign,
            true);
    if (has && existed)
      cache_expect(db_update(oash(), {shape, oash_row_size}, "nr"),
                   "treat_event_object_animations() : db_update(OASh)");
    else if (has)
      cache_expect(db_insert(oash(), {shape, oash_row_size}),
                   "treat_event_object_animations() : db_insert(OASh)");
    else if (existed)
      cache_expect(db_delete(oash(), {shape, oash_row_size}, "nr"),
                   "treat_event_object_animations() : db_delete(OASh)");
    row[object_row::has_oash] = has;
    update_page(row, "treat_event_object_animations() : db_update()");
    queue_object_refresh(row);
    refresh_loaded_object(area, nr);
  }
  transaction.end();
  return 0;
}

int treat_event_update_object_attributes(uint8_t, int32_t, std::span<const uint8_t> job) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(false);
  for (size_t i = 0, n = entries_of(job, 96); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 96;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: treat_event_update_object_attributes() : object %u not found\n",
                   unsigned(nr));
      continue;
    }
    std::memcpy(row + object_row::attributes, e + 2, object_row::attributes.size);
    update_page(row, "treat_event_update_object_attributes() : db_update()");
    queue_object_refresh(row);
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

// ---- Mesh events ------------------------------------------------------------

int treat_event_create_mesh_parts(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, 3); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * 3;
    uint16_t nr = load_u16(e);
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: treat_event_create_mesh_parts() : object %u not found\n", unsigned(nr));
      continue;
    }
    if (e[2] > object_meshes_max) {
      trace_printf("error: treat_event_create_mesh_parts() : too many meshes\n");
      transaction.give_time_slice();
      continue;
    }
    mesh_array meshes;
    read_object_meshes(row, meshes);
    for (int m = 0; m < std::min<int>(row[object_row::mesh_count], object_meshes_max); ++m)
      remove_mesh_references(meshes + m * mesh_entry_size);
    row[object_row::mesh_count] = e[2];
    std::memset(meshes, 0, sizeof meshes);
    for (int m = 0; m < e[2]; ++m) new_mesh_entry(meshes + m * mesh_entry_size);
    write_back(area, nr, row, meshes, "treat_event_create_mesh_parts() : db_update()");
    transaction.give_time_slice();
  }
  transaction.end();
  return 0;
}

namespace {

// The common loop of the five one-entry mesh updates: {u16 nr, u8 mesh, data}.
template <typename change>
void update_mesh_entries(std::span<const uint8_t> job, size_t size, bool replay, const char* name,
                         change apply) {
  uint16_t area = area_of(job.data());
  cnet6_transaction transaction(replay);
  for (size_t i = 0, n = entries_of(job, size); i < n; ++i) {
    const uint8_t* e = job.data() + head + i * size;
    uint16_t nr = load_u16(e);
    uint8_t index = e[2];
    uint8_t row[object_row_size];
    if (!read_object_page(area, nr, 0, row)) {
      trace_printf("error: %s() : object %u not found\n", name, unsigned(nr));
    } else if (index < row[object_row::mesh_count] && index < object_meshes_max) {
      // An index past the count would store nothing: skipped.
      mesh_array meshes;
      read_object_meshes(row, meshes);
      apply(meshes + index * mesh_entry_size, e + 3);
      write_back(area, nr, row, meshes, name);
    }
    transaction.give_time_slice();
  }
  transaction.end();
}

}  // namespace

int treat_event_update_mesh_position_static(uint8_t, int32_t, std::span<const uint8_t> job,
                                            bool replay) {
  update_mesh_entries(job, 17, replay, "treat_event_update_mesh_position_static",
                      [](uint8_t* entry, const uint8_t* d) { std::memcpy(entry, d, 14); });
  return 0;
}

int treat_event_update_mesh_option(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  update_mesh_entries(job, 35, replay, "treat_event_update_mesh_option",
                      [](uint8_t* entry, const uint8_t* d) {
                        std::memcpy(entry + object_row::mesh_options, d, 32);
                      });
  return 0;
}

int treat_event_update_mesh_signature(uint8_t, int32_t, std::span<const uint8_t> job, bool replay) {
  update_mesh_entries(job, 19, replay, "treat_event_update_mesh_signature",
                      [](uint8_t* entry, const uint8_t* d) {
                        swap_reference(kind_mesh, entry + object_row::mesh_sign, d);
                      });
  return 0;
}

int treat_event_update_mesh_particle_signature(uint8_t, int32_t, std::span<const uint8_t> job,
                                               bool replay) {
  update_mesh_entries(job, 19, replay, "treat_event_update_mesh_particle_signature",
                      [](uint8_t* entry, const uint8_t* d) {
                        swap_reference(kind_particle, entry + object_row::mesh_particle, d);
                      });
  return 0;
}

int treat_event_update_mesh_texture_signature(uint8_t, int32_t, std::span<const uint8_t> job,
                                              bool replay) {
  update_mesh_entries(job, 19, replay, "treat_event_update_mesh_texture_signature",
                      [](uint8_t* entry, const uint8_t* d) {
                        swap_reference(kind_texture, entry + object_row::mesh_texture, d);
                      });
  return 0;
}

int treat_event_insert_update_or_delete_mesh_part(uint8_t, int32_t, std::span<const uint8_t> job,
                                                  bool replay) {
  uint16_t area = area_of(job.data());
  uint16_t nr = load_u16(job.data() + 6);
  uint8_t operation = job[8], index = job[9];
  const uint8_t* sign = job.data() + 10;
  cnet6_transaction transaction(replay);
  uint8_t row[object_row_size];
  if (!read_object_page(area, nr, 0, row)) {
    trace_printf("error: treat_event_insert_update_or_delete_mesh_part() : object %u not found\n",
                 unsigned(nr));
    transaction.end();
    return 0;
  }
  mesh_array meshes;
  read_object_meshes(row, meshes);
  queue_object_refresh(row);
  int count = std::min<int>(row[object_row::mesh_count], object_meshes_max);
  bool bad = operation == 1   ? index > count || count >= object_meshes_max
             : operation == 2 ? index >= count
             : operation == 3 ? index >= count
                              : true;
  if (bad) {
    trace_printf("error: treat_event_insert_update_or_delete_mesh_part() : bad mesh_nr\n");
    transaction.end();
    return 0;
  }
  uint8_t* entry = meshes + index * mesh_entry_size;
  if (operation == 1) {
    update_container_references(kind_mesh, sign, true);
    std::memmove(entry + mesh_entry_size, entry, size_t(count - index) * mesh_entry_size);
    new_mesh_entry(entry);
    std::memcpy(entry + object_row::mesh_sign, sign, 16);
    row[object_row::mesh_count] = uint8_t(count + 1);
  } else if (operation == 2) {
    swap_reference(kind_mesh, entry + object_row::mesh_sign, sign);
  } else {
    remove_mesh_references(entry);
    std::memmove(entry, entry + mesh_entry_size, size_t(count - 1 - index) * mesh_entry_size);
    std::memset(meshes + (count - 1) * mesh_entry_size, 0, mesh_entry_size);
    row[object_row::mesh_count] = uint8_t(count - 1);
  }
  write_object_meshes(row, meshes);
  update_page(row, "treat_event_insert_update_or_delete_mesh_part() : db_update()");
  refresh_loaded_object(area, nr);
  transaction.end();
  return 0;
}

void load_area_objects_from_cache(uint16_t area, uint8_t parts, bool in_transaction) {
  area_interest_entry* e = area_entry_of(area);
  if (!e || !(parts & (AREA_VISIBLE | AREA_OBJECTS_LOADED))) return;
  cnet6_transaction transaction(in_transaction);
  cached_object object;
  uint8_t* row = object.row;
  std::memset(row, 0, object_row_size);
  make_key(row, area, 0, 0);
  int rc = cache_expect(db_retrieve(objects(), {row, object_row_size}, db_greater_or_equal, "nr"),
                        "load_area_objects_from_cache() : db_retrieve()", db_err_no_record);
  while (rc == 0 && load_u32(row) == cache_server_id() &&
         make_area_key(row[object_row::x], row[object_row::y]) == area) {
    if (row[object_row::page] == 0 && row[object_row::mesh_count] > object_meshes_max) {
      // A damaged row: its mesh entries cannot be gathered whole.
      trace_printf("error: cobjloader.c : object %u of %u meshes dropped\n",
                   unsigned(load_u16(row + object_row::nr)), unsigned(row[object_row::mesh_count]));
    } else if (row[object_row::page] == 0) {
      uint16_t nr = load_u16(row + object_row::nr);
      e->object_slots = uint16_t(std::max<uint32_t>(e->object_slots, std::min(65535u, nr + 1u)));
      mesh_array meshes;
      read_object_meshes(row, meshes);
      std::memcpy(object.mesh_entries, meshes, sizeof meshes);
      uint8_t shape[oash_row_size] = {};
      if (row[object_row::has_oash] && !read_oash(area, nr, shape))
        std::memset(shape, 0, sizeof shape);
      post_object_commands(area, parts, object, shape);
      if (get_db_waiter_count() - channel7_begin_flag.load() >= 2) {
        trace_printf("info: cobjloader.c : give time slice to other thread\n");
        transaction.give_way_or_stop(traced_as{"load_area_objects_from_cache() : end"},
                                     traced_as{"load_area_objects_from_cache() : begin"});
        trace_printf("info: cobjloader.c : continue with this thread\n");
      }
    }
    rc = cache_expect(db_retrieve(objects(), {row, object_row_size}, db_greater, "nr"),
                      "load_area_objects_from_cache() : db_retrieve()", db_err_no_record);
  }
  if (parts & AREA_VISIBLE) post_area_listed({area_x(area), area_z(area)});
  transaction.end();
}
