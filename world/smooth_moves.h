// Smooth moves: the timed OBJECT_MOVE rows that the script machine writes
// for a move container (type 8). The clients play the move from the
// container; the world keeps the stored object in step at three moments:
// the start (the watchers get the container and the object's new dynamic
// part), the position steps (the object changes area when its path leaves
// the area) and the final state (the target state written into the
// object's rows). While a move is pending, requests that change the object
// carry their change into its target state. Channel-6 thread, inside the
// caller's transaction.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tables/object_move_table.h"
#include "world/world_records.h"

// The OBJECT_MOVE row. Bytes not named here belong to the script machine.
namespace object_move_row {
inline constexpr uint32_t size = object_move_table::row_size;
inline constexpr uint32_t kind = 12;            // u32, object_move_kind
inline constexpr uint32_t container = 16;       // signature of the move (kinds 0 and 2)
inline constexpr uint32_t repeats = 32;         // u8
inline constexpr uint32_t period = 42;          // u32 ms
inline constexpr uint32_t target = 70;          // the target state, target_size bytes
inline constexpr uint32_t target_size = 2002;
inline constexpr uint32_t pending_count = 2072; // u32, in the last kind-2 or kind-3 row
inline constexpr uint32_t step_time = 2076;     // u32 ms
inline constexpr uint32_t step_position = 2080; // packed_object_position
inline constexpr uint32_t step_repeats = 2092;  // u8
inline constexpr uint32_t masks = 2105;         // 33 u16
static_assert(target + target_size == pending_count);
static_assert(masks + 66 <= size);
}  // namespace object_move_row

// Offsets inside the target state.
namespace move_target {
inline constexpr uint32_t area = 0;       // x, y
inline constexpr uint32_t position = 2;   // u16 x, height, z
inline constexpr uint32_t rotation = 8;   // 8 bytes
inline constexpr uint32_t level = 16;     // int8
inline constexpr uint32_t mesh_count = 17;
inline constexpr uint32_t meshes = 18;    // 62 bytes a mesh
inline constexpr uint32_t mesh_size = 62;
// Inside a mesh's block.
inline constexpr uint32_t mesh_placement = 0;  // position 6, rotation 8 (mesh bytes 8..21)
inline constexpr uint32_t mesh_texture = 14;
inline constexpr uint32_t mesh_options = 30;
constexpr uint32_t mesh_block(uint32_t i) { return meshes + mesh_size * i; }
static_assert(mesh_block(32) == object_move_row::target_size);
}  // namespace move_target

enum object_move_kind : uint32_t {
  MOVE_ROW_START = 0,
  MOVE_ROW_POSITION_STEP = 1,
  MOVE_ROW_FINAL_STATE = 2,
  MOVE_ROW_END_MARKER = 3,
};

// The due time of a row that never falls due (the final state of a
// repeating move).
inline constexpr int64_t move_never_due = INT64_MAX;

// The due time of the earliest row; move_never_due when there is none.
// Before the first pass after start it is below every time, so that rows
// stored before a restart are applied.
int64_t next_move_due();
// A writer of a row lowers it to the row's due time.
void lower_next_move_due(int64_t due);

// The channel-6 tick step: applies and deletes every row that is due.
void process_due_moves();
// Applies one row.
void treat_move(int64_t now, const uint8_t row[object_move_row::size]);

bool object_has_pending_move(uint32_t id);
// The object's row with the latest due time; false when it has none.
bool get_object_move_record(uint32_t id, uint8_t row[object_move_row::size]);
// Bit n of a u16 mask is clear.
bool mask_bit_is_clear(uint16_t mask, uint32_t n);
// The object's latest row exists and bit n (0 position, 1 rotation) of its
// object mask is set. The masks come from compute_move_change_masks: a set
// bit is a component the move leaves alone, so a direct change of it is
// carried into the move's target state instead of being undone at its end.
bool pending_move_controls(uint32_t id, uint32_t n);

// A piece of the target state: offset inside it, size, bytes.
struct move_target_piece {
  uint32_t offset;
  uint32_t size;
  const uint8_t* bytes;
};
// Writes the pieces (size 0 ignored) into the target state of the object's
// trailing rows of kind 2 or 3, from its latest row back. A piece outside
// the target state stops the process.
void update_pending_object_move(uint32_t id, std::initializer_list<move_target_piece> pieces);

// A direct change of page 0 (old0 to new0) while a move is pending: the
// placement components the move leaves alone go into its target state,
// those it drives keep their stored values in new0.
void reconcile_with_pending_move(uint32_t id, const uint8_t* old0, uint8_t* new0);
// Moves the object into the area of the packed position when that area
// differs and takes it (rank in its domain, quota); else it stays.
void place_object_at_position(const packed_object_position& packed, uint32_t id);
// An object moved from old0's area to new0's: the new area's watchers get
// its state since the stamp (and the old number's deletion when they watch
// the old area too), the old area's other watchers the deletion.
void tell_watchers_of_area_change(const uint8_t old0[object_record_size],
                                  const uint8_t new0[object_record_size], int64_t since);
// REPLY_TYPE_CONTAINERS (tag 7) with the whole move container, to every
// watcher of the object's area.
void push_move_container(const uint8_t signature[16], const uint8_t page0[object_record_size]);
// The area's domain id and land flag; zeros when it has no row.
void read_area_occupancy(area_key area, uint32_t& domain, uint8_t& land);
