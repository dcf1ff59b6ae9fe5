// Queueing a script's moves as OBJECT_MOVE rows. Moves of one object play
// one after another: a new one starts when the previous one ends, or at the
// next loop boundary of a repeating one, and always a lead time after it is
// announced so that every watcher has its container in time.
#include "server/script_moves.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "platform/clock.h"
#include "scene/move_buffer.h"
#include "server/db_util.h"
#include "server/script_scheduler.h"
#include "tables/object4_table.h"
#include "tables/object_move_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace row_at {
constexpr uint32_t kind = 12, container = 16, summary = 32, start = 46, final_state = 54,
                   end = 62, target = 70, counter = 2072, crossing = 2076, periodic = 2092,
                   script = 2093, masks = 2105;
}
constexpr uint32_t row_size = object_move_table::row_size;
constexpr int64_t never = INT64_MAX;
constexpr int64_t ticks_per_ms = 10000;

int moves() { return server_tables[server_row::OBJECT_MOVE]; }

struct server_move_rules : move_area_rules {
  const uint8_t* page0;
  explicit server_move_rules(const uint8_t* p) : page0(p) {}
  void object_area(uint8_t& x, uint8_t& y) override {
    x = object4_table::x_of(page0);
    y = object4_table::y_of(page0);
  }
  void area_domain(uint8_t x, uint8_t y, uint32_t& domain, bool& reserved) override {
    uint8_t land = 0;
    read_area_occupancy(area_key{x, y}, domain, land);
    reserved = land != 0;
  }
  int owner_rank(uint32_t domain) override {
    return domain == 0 ? 0 : get_member_rank(page0 + object_page0::owner, domain);
  }
  bool area_has_room(uint8_t x, uint8_t y) override {
    uint8_t row[area_quotas_table::row_size];
    uint32_t used = 0, limit = 0;
    if (read_area_row(x, y, row)) {
      used = load_u32(row + area_quota_row::used);
      limit = area_quota_limit(row);
    }
    return used + uint32_t(object_weight_of(page0)) <= limit + quota_tolerance;
  }
};

bool read_live_page0(uint32_t id, uint8_t page0[object_record_size]) {
  return read_object_page(id, 0, page0) && object4_table::exists_of(page0) == 1;
}

void insert_row(const uint8_t* row, bool duplicate_accepted) {
  int r = db_expect(db_insert(moves(), {row, row_size}), "queue_object_move() : db_insert()",
                    duplicate_accepted ? db_err_duplicate : 0);
  if (r == 0) lower_next_move_due(object_move_table::dtf_of(row));
}

void delete_row(const uint8_t* row) {
  db_expect(db_delete(moves(), {const_cast<uint8_t*>(row), row_size}, "id"),
            "queue_object_move() : db_delete()");
}

// A repeating move L ends at its next loop boundary S: crossings it would
// make from then on go, the earlier ones stop recurring, and its final
// state is written just before. Returns the announce time of the new move.
int64_t end_repeating_move(uint8_t* last, int64_t x) {
  uint32_t id = object_move_table::id_of(last);
  std::vector<uint8_t> row(last, last + row_size);
  while (db_found(db_retrieve(moves(), row, db_less, "id"), "queue_object_move() : db_retrieve()") &&
         object_move_table::id_of(row.data()) == id) {
    uint32_t kind = load_u32(row.data() + row_at::kind);
    if (kind == 0 || kind == 2) {
      if (x <= object_move_table::dtf_of(row.data())) x = object_move_table::dtf_of(row.data()) + 1;
      break;
    }
    if (kind != 1) continue;
    if (object_move_table::dtf_of(row.data()) >= x - 16) {
      db_expect(db_delete(moves(), row, "id"), "queue_object_move() : db_delete()");
    } else if (row[row_at::periodic] != 0) {
      row[row_at::periodic] = 0;
      db_expect(db_update(moves(), row, "id"), "queue_object_move() : db_update()");
    }
  }
  object_move_table::set_dtf(last, x);
  insert_row(last, false);
  return x + 1;
}

}  // namespace

void init_move_target_state(const uint8_t* page0, uint8_t target[move_target_state_size]) {
  std::memset(target, 0, move_target_state_size);
  target[0] = object4_table::x_of(page0);
  target[1] = object4_table::y_of(page0);
  std::memcpy(target + 2, page0 + object_page0::placement, object_page0::placement_size);
  uint32_t count = std::min<uint32_t>(object4_table::mesh_count_of(page0), max_object_meshes);
  target[17] = uint8_t(count);
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = target + move_target_meshes_offset + i * move_target_mesh_size;
    const uint8_t* m = meshes.at(i);
    std::memcpy(e, m + mesh_record::placement, 14);
    std::memcpy(e + 14, m + mesh_record::texture, 16);
    std::memcpy(e + move_option_block_offset, m + mesh_record::options, 32);
  }
}

int queue_object_move(script_run_context& c, std::span<const uint8_t> buffer, bool check_rights) {
  const uint32_t id = c.object_id;
  const int64_t now = clock_read_stamp();
  uint8_t page0[object_record_size];
  if (!read_live_page0(id, page0)) {
    set_builtin_error(c, "error: object id %d was not found\n", int32_t(id));
    return move_rule_broken;
  }
  std::vector<uint8_t> last(row_size, 0);
  bool has_last = get_object_move_record(id, last.data());
  uint8_t target[move_target_state_size];
  uint32_t counter = 0;
  if (has_last) {
    std::memcpy(target, last.data() + row_at::target, move_target_state_size);
    counter = load_u32(last.data() + row_at::counter);
    if (counter >= move_chain_limit) {
      set_builtin_error(c, "error: too many pending moves\n");
      return move_rule_broken;
    }
  } else {
    init_move_target_state(page0, target);
  }
  move_summary summary;
  std::vector<crossed_area_entry> crossed;
  server_move_rules rules(page0);
  int r = validate_move_jobs(buffer, summary, target, crossed, rules, check_rights, c);
  if (r < 0) return r;
  const int64_t lead = int64_t(buffer.size() >> 6) * ticks_per_ms + 4000000;
  int64_t a = now, s = now + lead;
  if (has_last) {
    if (object_move_table::dtf_of(last.data()) < never) {
      a = load_i64(last.data() + row_at::final_state) + 1;
      s = load_i64(last.data() + row_at::end);
      delete_row(last.data());
    } else {
      int64_t p = int64_t(load_u32(last.data() + 42)) * ticks_per_ms;
      if (p == 0) p = 1;
      int64_t b = load_i64(last.data() + row_at::start);
      int64_t n = std::max<int64_t>(1, (now + lead - b) / p);
      s = std::max(b + n * p, now + lead);
      delete_row(last.data());
      a = end_repeating_move(last.data(), s - lead);
    }
  }
  a = std::max(a, now);
  s = std::max(s, a + lead);
  const int64_t longest = int64_t(summary.longest_duration) * ticks_per_ms;
  std::vector<uint8_t> bytes(buffer.begin(), buffer.end());
  store_i64(bytes.data() + 4, s);
  store_i64(bytes.data() + 12, summary.any_repeating ? never : s + longest);
  uint8_t signature[16];
  sha256_of_buffer(bytes, signature);
  (void)store_container(CONTAINER_MOVE, signature, 0, bytes);
  update_server_container_references(CONTAINER_MOVE, signature, true);
  int64_t f = 0, e = 0;
  if (!summary.any_repeating) {
    f = std::max(s + longest - 100000000, a + 2);
    e = std::max(s + longest, f + 1);
  }
  std::vector<uint8_t> row(row_size, 0);
  object_move_table::set_dtf(row.data(), a);
  object_move_table::set_id(row.data(), id);
  std::memcpy(row.data() + row_at::container, signature, 16);
  uint8_t* sm = row.data() + row_at::summary;
  sm[0] = summary.any_repeating;
  sm[1] = summary.sync;
  store_u32(sm + 2, summary.sync_phase);
  store_u32(sm + 6, summary.longest_duration);
  store_u32(sm + 10, summary.first_duration);
  store_i64(row.data() + row_at::start, s);
  store_i64(row.data() + row_at::final_state, f);
  store_i64(row.data() + row_at::end, e);
  std::memcpy(row.data() + row_at::target, target, move_target_state_size);
  store_u32(row.data() + row_at::counter, counter + 1);
  c.script_id(row.data() + row_at::script);
  uint16_t masks[MOVE_SLOT_MASKS];
  fatal_check(compute_move_change_masks(bytes, masks) == 0,
              "queue_object_move: a validated buffer without its masks");
  for (int k = 0; k < MOVE_SLOT_MASKS; ++k) store_u16(row.data() + row_at::masks + 2 * k, masks[k]);
  insert_row(row.data(), false);
  if (crossed.size() > 1) {
    const int64_t p = int64_t(summary.first_duration) * ticks_per_ms;
    const int64_t o = summary.sync && p > 0 ? p - s % p : 0;
    int64_t previous = 0;
    store_u32(row.data() + row_at::kind, 1);
    for (size_t i = 1; i < crossed.size(); ++i) {
      const crossed_area_entry& x = crossed[i];
      int64_t t = int64_t(x.time_ms) * ticks_per_ms;
      if (summary.sync && p > 0) {
        if (!x.periodic) continue;
        t = ((o + p - int64_t(summary.sync_phase) * ticks_per_ms + t) % p + p) % p;
      }
      int64_t dtf = s + t - 3000000;
      if (dtf <= a) {
        if (!(summary.any_repeating && x.periodic && p > 0)) continue;
        dtf += ((a - dtf) / p + 1) * p;
      }
      if (!summary.any_repeating && dtf >= f) continue;
      if (std::llabs(dtf - previous) < 2500000) continue;
      object_move_table::set_dtf(row.data(), dtf);
      write_crossed_area_entry(x, row.data() + row_at::crossing);
      insert_row(row.data(), true);
      previous = dtf;
    }
  }
  store_u32(row.data() + row_at::kind, 2);
  if (summary.any_repeating) {
    object_move_table::set_dtf(row.data(), never);
    insert_row(row.data(), false);
  } else {
    object_move_table::set_dtf(row.data(), f);
    insert_row(row.data(), false);
    store_u32(row.data() + row_at::kind, 3);
    object_move_table::set_dtf(row.data(), e + 50000000);
    insert_row(row.data(), false);
  }
  return 0;
}

void stop_object_moves(uint32_t object_id, bool only_final_states) {
  const int64_t now = clock_read_stamp();
  std::vector<uint8_t> row(row_size, 0);
  object_move_table::set_id(row.data(), object_id);
  object_move_table::set_dtf(row.data(), INT64_MIN);
  int mode = db_greater_or_equal;
  while (db_found(db_retrieve(moves(), row, db_search_mode(mode), "id"),
                  "stop_object_moves() : db_retrieve()") &&
         object_move_table::id_of(row.data()) == object_id) {
    mode = db_greater;
    uint32_t kind = load_u32(row.data() + row_at::kind);
    // A position step of a repeating move would put itself back: only the
    // final state and the start are applied here.
    if (kind == 2 || (!only_final_states && kind == 0)) treat_move(now, row.data());
    db_expect(db_delete(moves(), row, "id"), "stop_object_moves() : db_delete()");
  }
}

void stop_move(script_run_context& c) {
  stop_object_moves(c.object_id, true);
  std::vector<uint8_t> empty(32 + 6, 0);
  store_u32(empty.data(), 2);
  int r = queue_object_move(c, empty, false);
  fatal_check(r == 0, "stop_move: the empty move was refused");
  stop_object_moves(c.object_id, false);
}

int nb_queued_moves(uint32_t object_id) {
  uint8_t row[row_size];
  if (!get_object_move_record(object_id, row)) return 0;
  return int(load_u32(row + row_at::counter)) + 1;
}

float rest_move_duration(uint32_t object_id) {
  if (object_id >= attachment_id_first) return 0.0f;
  uint8_t row[row_size];
  if (!get_object_move_record(object_id, row)) return 0.0f;
  if (load_u32(row + row_at::kind) != 3) return 86400.0f;
  int64_t left = load_i64(row + row_at::end) - clock_read_stamp();
  return left <= 0 ? 0.0f : float(double(left) * 1e-7);
}

void add_script_move_services(script_world_services& w) {
  w.queue_object_move = [](void*, script_run_context& c, std::span<const uint8_t> b, bool rights) {
    return queue_object_move(c, b, rights);
  };
  w.stop_object_move = [](void*, script_run_context& c) { stop_move(c); };
  w.nb_queued_moves = [](void*, uint32_t id) { return nb_queued_moves(id); };
  w.rest_move_duration = [](void*, uint32_t id) { return rest_move_duration(id); };
}
