// Validation of a move job buffer: one pass per job over its commands (two
// for a repeating job, whose last step meets its first), the target state
// written as the commands go, and every new object position checked along
// its straight path for the areas it enters.
#include "script/move_jobs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/little_endian.h"

namespace {

constexpr uint32_t header_size = 32;
constexpr uint32_t job_header_size = 6;
constexpr uint32_t code_count = 15;
constexpr uint8_t payload_size[code_count] = {0, 4, 7, 9, 2, 4, 2, 7, 10, 12, 8, 8, 4, 2, 17};
// The mesh action kind of each mesh command code; -1 for the others.
constexpr int8_t mesh_kind[code_count] = {-1, -1, 0, 1, 2, 3, 4, 5, 6, -1, -1, 5, 7, 8, 9};
constexpr const char* object_action_names[2] = {"MOVE_ACTION_OBJECT_POSITION",
                                                "MOVE_ACTION_OBJECT_ROTATION"};
constexpr const char* mesh_action_names[10] = {
    "MOVE_ACTION_MESH_POSITION",     "MOVE_ACTION_MESH_ROTATION", "MOVE_ACTION_MESH_ACTIVE",
    "MOVE_ACTION_MESH_COLOR",        "MOVE_ACTION_MESH_TRANSPARENCY",
    "MOVE_ACTION_MESH_LIGHT",        "MOVE_ACTION_MESH_UV",       "MOVE_ACTION_MESH_GLOW",
    "MOVE_ACTION_MESH_LIGHTNING",    "MOVE_ACTION_MESH_TEXTURE"};

struct packed_position {
  int64_t x, y, z;  // 64 bits: the world-edge unwrapping adds 2^24
};

packed_position to_position(const uint32_t p[3]) {
  return {int64_t(p[0] & 0xFFFFFF), int64_t(p[1] & 0xFFFFFF), int64_t(int32_t(p[2]))};
}

// Area numbers of a position as far as the unwrapping took it.
bool same_area(const packed_position& a, const packed_position& b) {
  return (a.x >> 16) == (b.x >> 16) && (a.y >> 16) == (b.y >> 16);
}

uint8_t area_x(const uint32_t p[3]) { return uint8_t(p[0] >> 16); }
uint8_t area_y(const uint32_t p[3]) { return uint8_t(p[1] >> 16); }

struct path_checker {
  std::vector<crossed_area_entry>& list;
  move_area_rules& rules;
  bool check_rights;
  script_run_context& context;

  int area_rights(uint32_t time, const uint32_t p[3], uint8_t periodic, bool rights = true) {
    if (!list.empty() && area_x(list.back().position) == area_x(p) &&
        area_y(list.back().position) == area_y(p))
      return 0;
    uint32_t domain = 0;
    bool reserved = false;
    rules.area_domain(area_x(p), area_y(p), domain, reserved);
    if (rights && check_rights && (domain != 0 || reserved) && rules.owner_rank(domain) < 1) {
      set_builtin_error(context, "error: no rezz rights on area %u,%u\n", unsigned(area_x(p)),
                        unsigned(area_y(p)));
      return -1;
    }
    uint8_t own_x = 0, own_y = 0;
    rules.object_area(own_x, own_y);
    if ((area_x(p) != own_x || area_y(p) != own_y) && !rules.area_has_room(area_x(p), area_y(p))) {
      set_builtin_error(context, "error: move: area %u,%u is FULL\n", unsigned(area_x(p)),
                        unsigned(area_y(p)));
      return -1;
    }
    crossed_area_entry e;
    e.time_ms = time;
    std::memcpy(e.position, p, 12);
    e.periodic = periodic;
    list.push_back(e);
    return 0;
  }

  int segment(const packed_position& p, const packed_position& q, int64_t t0, int64_t t1,
              uint8_t periodic) {
    if (same_area(p, q)) return 0;
    int64_t d = std::max(std::llabs(p.x - q.x), std::llabs(p.y - q.y));
    if (d > 1000) {
      packed_position m{(p.x + q.x) >> 1, (p.y + q.y) >> 1, (p.z + q.z) >> 1};
      int64_t tm = (t0 + t1) >> 1;
      int r = segment(p, m, t0, tm, periodic);
      return r < 0 ? r : segment(m, q, tm, t1, periodic);
    }
    uint32_t at[3] = {uint32_t(q.x) & 0xFFFFFF, uint32_t(q.y) & 0xFFFFFF, uint32_t(q.z)};
    return area_rights(uint32_t(t1), at, periodic);
  }

  int path(const uint32_t from[3], const uint32_t to[3], int64_t t0, int64_t t1,
           uint8_t periodic) {
    packed_position p = to_position(from), q = to_position(to);
    if (same_area(p, q)) {
      uint32_t at[3] = {uint32_t(p.x), uint32_t(p.y), uint32_t(p.z)};
      return area_rights(uint32_t(t0), at, periodic);
    }
    if (q.x - p.x > 0x800000) {
      p.x += 0x1000000;
    } else if (p.x - q.x > 0x800000) {
      q.x += 0x1000000;
    }
    if (q.y - p.y > 0x800000) {
      p.y += 0x1000000;
    } else if (p.y - q.y > 0x800000) {
      q.y += 0x1000000;
    }
    return segment(p, q, t0, t1, periodic);
  }
};

// A mesh command's payload written into the target state.
void apply_mesh_command(uint8_t* target, uint32_t code, const uint8_t* payload) {
  uint8_t* entry = target + move_target_meshes_offset + (payload[0] - 1u) * move_target_mesh_size;
  uint8_t* options = entry + move_option_block_offset;
  const uint8_t* v = payload + 1;
  switch (code) {
    case 2: std::memcpy(entry, v, 6); break;
    case 3: std::memcpy(entry + 6, v, 8); break;
    case 4: options[11] = v[0]; break;
    case 5: std::memcpy(options + 12, v, 3); break;
    case 6: options[15] = v[0]; break;
    case 7:  // the first light form: a cone of 0 before the colour
      options[16] = 0;
      std::memcpy(options + 17, v, 6);
      break;
    case 8: std::memcpy(options + 23, v, 9); break;
    case 11: std::memcpy(options + 16, v, 7); break;
    case 12: std::memcpy(options + 1, v, 3); break;
    case 13: options[0] = uint8_t((options[0] & 0x3F) | (v[0] & 0xC0)); break;
    case 14: std::memcpy(entry + 14, v, 16); break;
    default: break;
  }
}

}  // namespace

void write_crossed_area_entry(const crossed_area_entry& e, uint8_t out[crossed_area_entry_size]) {
  store_u32(out, e.time_ms);
  for (int k = 0; k < 3; ++k) store_u32(out + 4 + 4 * k, e.position[k]);
  out[16] = e.periodic;
}

void target_state_position(const uint8_t target[move_target_state_size], uint32_t packed[3]) {
  packed[0] = uint32_t(target[0]) << 16 | load_u16(target + 2);
  packed[1] = uint32_t(target[1]) << 16 | load_u16(target + 6);
  packed[2] = uint32_t(int32_t(int8_t(target[16])) * 65536) | load_u16(target + 4);
}

void set_target_state_position(uint8_t target[move_target_state_size], const uint32_t packed[3]) {
  target[0] = uint8_t(packed[0] >> 16);
  target[1] = uint8_t(packed[1] >> 16);
  store_u16(target + 2, uint16_t(packed[0]));
  store_u16(target + 4, uint16_t(packed[2]));
  store_u16(target + 6, uint16_t(packed[1]));
  target[16] = uint8_t(packed[2] >> 16);
}

int validate_move_jobs(std::span<const uint8_t> buffer, move_summary& summary,
                       uint8_t target[move_target_state_size],
                       std::vector<crossed_area_entry>& crossed, move_area_rules& rules,
                       bool check_rights, script_run_context& context) {
  summary = move_summary{};
  crossed.clear();
  if (buffer.size() < header_size || load_u32(buffer.data()) != 2) return move_rule_broken;
  path_checker checker{crossed, rules, check_rights, context};
  const uint8_t* b = buffer.data();
  const size_t n = buffer.size();
  size_t at = header_size;
  int job = 0;
  bool slots[move_action_slot_count];
  while (at < n) {
    ++job;
    uint32_t current[3], previous[3];
    target_state_position(target, current);
    std::memcpy(previous, current, 12);
    // The starting area is where the object stands: no rights asked there.
    if (job == 1 && checker.area_rights(0, current, 0, false) < 0) return -1;
    if (n - at < job_header_size) return move_rule_broken;
    const bool repeating = b[at] != 0;
    const bool sync = b[at + 1] != 0;
    const int32_t sync_delay = int32_t(load_u32(b + at + 2));
    at += job_header_size;
    if (repeating) summary.any_repeating = 1;
    std::memset(slots, 0, sizeof slots);
    bool wait_seen = false, apply = true;
    int64_t clock = 0, step_start = 0;
    uint64_t total = 0;
    int positions = 0, second_pass_positions = 0;
    const size_t first_command = at;
    size_t pass_end = at;
    for (int pass = 1; pass <= (repeating ? 2 : 1); ++pass) {
      size_t p = first_command;
      while (p < n) {
        if (n - p < 4) return move_rule_broken;
        uint32_t code = load_u32(b + p);
        if (code >= code_count) {
          set_builtin_error(context, "error: bad move command %u in job %d\n", code, job);
          return move_rule_broken;
        }
        if (n - p - 4 < payload_size[code]) {
          set_builtin_error(context, "error: truncated move command in job %d\n", job);
          return move_rule_broken;
        }
        const uint8_t* payload = b + p + 4;
        p += 4 + payload_size[code];
        int slot = -1;
        if (code == 0) break;
        if (code == 1) {
          uint32_t duration = load_u32(payload);
          step_start = clock;
          clock += duration;
          if (pass == 1) {
            total += duration;
          } else if (uint64_t(clock) > total) {
            apply = false;
          }
          std::memset(slots, 0, sizeof slots);
          if (wait_seen) {
            set_builtin_error(context, "error: duplicate command wait_duration in job %d\n", job);
            return move_rule_broken;
          }
          wait_seen = true;
          continue;
        }
        if (mesh_kind[code] >= 0) {
          if (payload[0] < 1 || payload[0] > 32) {
            set_builtin_error(context, "error: bad mesh nr %u in job %d\n", unsigned(payload[0]),
                              job);
            return move_rule_broken;
          }
          if (apply) apply_mesh_command(target, code, payload);
          slot = 2 + (payload[0] - 1) * 10 + mesh_kind[code];
        } else if (code == 9) {
          if (job != 1) {
            set_builtin_error(context,
                              "error: set_object_world_position() is only allowed in first job\n");
            return move_rule_broken;
          }
          std::memcpy(previous, current, 12);
          for (int k = 0; k < 3; ++k) current[k] = load_u32(payload + 4 * k);
          current[0] &= 0xFFFFFF;
          current[1] &= 0xFFFFFF;
          if (apply) set_target_state_position(target, current);
          ++positions;
          if (pass == 2) ++second_pass_positions;
          if (pass == 1 || second_pass_positions == 1) {
            if (checker.path(previous, current, step_start, clock, positions >= 2 ? 1 : 0) < 0)
              return -1;
          }
          slot = 0;
        } else {  // code 10
          if (apply) std::memcpy(target + 8, payload, 8);
          slot = 1;
        }
        if (slots[slot]) {
          if (slot < 2) {
            set_builtin_error(context, "error: duplicate %s in job %d\n",
                              object_action_names[slot], job);
          } else {
            set_builtin_error(context, "error: duplicate %s for mesh %d in job %d\n",
                              mesh_action_names[(slot - 2) % 10], (slot - 2) / 10 + 1, job);
          }
          return move_rule_broken;
        }
        slots[slot] = true;
        wait_seen = false;
      }
      if (pass > 1) break;
      pass_end = p;
      if (repeating && total == 0) {
        set_builtin_error(context, "error: at least one command wait duration expected\n");
        return move_rule_broken;
      }
      if (total > 2147483647u) {
        set_builtin_error(context, "error: duration exceeds limit\n");
        return move_rule_broken;
      }
      if (int64_t(sync_delay) < -int64_t(total) || int64_t(sync_delay) > int64_t(total)) {
        set_builtin_error(context, "error: sync_delay out of job duration range\n");
        return move_rule_broken;
      }
      if (job == 1) {
        summary.first_duration = uint32_t(total);
        // A sync without repeat is never built; its total may be 0.
        if (sync && total > 0) {
          summary.sync = 1;
          summary.sync_phase = uint32_t((int64_t(sync_delay) + int64_t(total)) % int64_t(total));
        }
      }
      if (total > summary.longest_duration) summary.longest_duration = uint32_t(total);
      if (!repeating && wait_seen) {
        set_builtin_error(context,
                          "error: command wait_duration is not allowed at the end of "
                          "non-repeating job %d\n",
                          job);
        return move_rule_broken;
      }
    }
    at = pass_end;
  }
  if (job == 0) {
    set_builtin_error(context, "error: at least 1 job required\n");
    return move_rule_broken;
  }
  if (summary.any_repeating && summary.longest_duration < 16) {
    set_builtin_error(context, "error: duration must be at least 16 msecs\n");
    return move_rule_broken;
  }
  return 0;
}

int check_move_buffer(script_run_context& context) {
  if (context.move_buffer.size() <= header_size) {
    set_builtin_error(context, "error: missing move_job()\n");
    return -1;
  }
  if (context.move_buffer.size() > move_buffer_limit) {
    set_builtin_error(context, "error: move job is too large\n");
    return -1;
  }
  return 0;
}

void append_to_move_buffer(script_run_context& context, const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  context.move_buffer.insert(context.move_buffer.end(), p, p + count);
}

int refuse_for_worn_object(script_run_context& context) {
  if (context.object_id < attachment_id_first) return 0;
  set_builtin_error(context, "error: not allowed for worn object\n");
  return -1;
}
