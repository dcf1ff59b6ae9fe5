// The move job buffer a script builds between begin_move and end_move, and
// its validation: the rules a buffer must keep, the state of the object
// after the move, the summary of its timing and the areas its path enters.
// The byte format is the one of scene/move_buffer.h, which the clients play.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "script/machine.h"

constexpr uint32_t move_buffer_limit = 4194304;
constexpr uint32_t move_target_state_size = 2002;
constexpr uint32_t move_target_mesh_size = 62;
constexpr uint32_t move_target_meshes_offset = 18;
constexpr uint32_t move_option_block_offset = 30;  // inside a mesh entry
constexpr uint32_t move_action_slot_count = 322;
constexpr uint32_t crossed_area_entry_size = 17;
// validate_move_jobs: a broken rule (message in the error text).
constexpr int move_rule_broken = -99;

struct move_summary {
  uint8_t any_repeating = 0;
  uint8_t sync = 0;
  uint32_t sync_phase = 0;  // ms
  uint32_t longest_duration = 0;
  uint32_t first_duration = 0;
};

struct crossed_area_entry {
  uint32_t time_ms = 0;
  uint32_t position[3] = {};  // packed object position
  uint8_t periodic = 0;
};
// The stored 17 bytes {u32 time, 12-byte position, u8 periodic}.
void write_crossed_area_entry(const crossed_area_entry& e, uint8_t out[crossed_area_entry_size]);

// What validation asks of the world about the areas a path enters.
class move_area_rules {
 public:
  virtual ~move_area_rules() = default;
  // The area of the object's own record.
  virtual void object_area(uint8_t& x, uint8_t& y) = 0;
  // Domain id and reserved flag of an area (0 and false without a row).
  virtual void area_domain(uint8_t x, uint8_t y, uint32_t& domain, bool& reserved) = 0;
  // The member rank of the object's owner in a domain, 0 when none.
  virtual int owner_rank(uint32_t domain) = 0;
  // The object's quota fits the area's allocation.
  virtual bool area_has_room(uint8_t x, uint8_t y) = 0;
};

// The packed position of a target state, and a packed position written back
// into one (area bytes, coordinates, level).
void target_state_position(const uint8_t target[move_target_state_size], uint32_t packed[3]);
void set_target_state_position(uint8_t target[move_target_state_size], const uint32_t packed[3]);

// Validates a finished buffer. target comes in as the state before the move
// and goes out as the state after it. 0; move_rule_broken with the message
// in the context's error text (none for a damaged header); -1 when an area
// on the path refuses the object (message in the error text; target and the
// list are then partly filled).
[[nodiscard]] int validate_move_jobs(std::span<const uint8_t> buffer, move_summary& summary,
                                     uint8_t target[move_target_state_size],
                                     std::vector<crossed_area_entry>& crossed,
                                     move_area_rules& rules, bool check_rights,
                                     script_run_context& context);

// The open buffer of a run. check_move_buffer: 0, or -1 with the message
// when no job is started or the buffer is too large; every command-appending
// built-in calls it first.
[[nodiscard]] int check_move_buffer(script_run_context& context);
void append_to_move_buffer(script_run_context& context, const void* bytes, size_t count);
// -1 with the message for a worn current object, which moves cannot move.
[[nodiscard]] int refuse_for_worn_object(script_run_context& context);
