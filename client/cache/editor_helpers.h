// The small operations the Edit Object and Edit Mesh windows do on the
// edited object: part counts and texture prefetch of its meshes, the Script
// and Edit Mesh windows opened, the windows' number fields turned into the
// object's and the mesh's stored placement, and the footprint check that
// keeps an object on land where the user may build, with the smallest shift
// that puts it there.
//
// Main thread, inside the windows' handlers. The edited object
// (client/ui/edit_object_state.h) is read and written under its lock; the
// Edit Mesh window's open flag is an atomic since other threads ask it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "client/app/client_utilities.h"
#include "client/ui/number_field.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

inline constexpr int32_t DIALOG_EDIT_MESH = 8;
inline constexpr int32_t DIALOG_SCRIPT_WINDOW = 17;
// Posted to the Edit Mesh window when its placement display is new.
inline constexpr int32_t CODE_MESH_PLACEMENT_SHOWN = 300;
// The Edit Object window's item list, and the edit controls whose text
// goes into their undo histories.
inline constexpr int32_t ITEM_LIST_CONTROL = 5010;
inline constexpr int32_t placement_undo_controls[3] = {3011, 3021, 3031};
inline constexpr uint8_t ITEM_TYPE_SCRIPT = 4;
// The reply class of the texture prefetch: its replies only land in the
// cache.
inline constexpr uint8_t PREFETCH_REPLY_CLASS = 16;
inline constexpr uint32_t prefetch_textures_max = 9000;
// Past this long without a placement edit the preview ends.
inline constexpr uint32_t edit_preview_idle_ms = 6000;
inline constexpr int32_t edit_preview_frames = 360;
// A shift of the footprint costs |dx| + |dz|; one costing this much or more
// is not offered.
inline constexpr uint32_t shift_cost_limit = 70000;
// Thousandths of a degree to radians.
inline constexpr double milli_degree_radians = 1.7453292519943296e-05;
inline constexpr int object_item_entry_bytes = 80;

// Millimetres inside the object's area.
struct area_footprint {
  int32_t x_min = 0, x_max = 0, z_min = 0, z_max = 0;
  bool operator==(const area_footprint&) const = default;
};

// What the Edit Mesh window shows of the selected mesh.
struct mesh_display_record {
  rigid_transform placement{};
  int8_t level = 0;
  quaternion rotation{0, 0, 0, 1};
};

// The number fields of both windows, x, y, z each; angles in thousandths
// of a degree.
struct edit_placement_fields {
  checked_number_field object_position[3];
  checked_number_field object_angles[3];
  checked_number_field mesh_position[3];
  checked_number_field mesh_angles[3];
};

struct editor_helper_state {
  // The Script window: open, and the item it edits.
  bool script_window_open = false;
  uint32_t script_object_id = 0;
  std::array<uint8_t, object_item_entry_bytes> script_item{};
  // The Edit Object window's item array {u32 n, n x 80-byte entries}; none
  // until the object's items arrive.
  std::shared_ptr<const std::vector<uint8_t>> items;
  mesh_display_record mesh_display;
  edit_placement_fields fields;
  // The placement preview: the tick of the last placement edit, the
  // window's preview choice, and the frames the running preview has left.
  uint32_t last_placement_edit = 0;
  bool preview_wanted = false;
  bool preview_running = false;
  int32_t preview_countdown = 0;
  // The area and the 15 placement bytes the object had when editing began.
  bool placement_saved = false;
  uint8_t saved_area[2] = {};
  uint8_t saved_placement[15] = {};
};
inline editor_helper_state editor_helpers;

// Where the prefetch request goes: channel 6 of the server session unless
// a test replaces it.
extern void (*editor_put_job)(std::span<const uint8_t> job);
// The user's member rank (as a byte) in a domain whose entry has arrived,
// else 0: get_domain_flag_byte unless a test replaces it.
extern uint8_t (*placement_member_rank)(uint32_t domain_id);


// value x 1000, rounded to the nearest integer.
float seconds_to_milliseconds(float seconds);
// The parts of a cached mesh: 1 for no mesh (zero signature) or a header
// that names none, else the header's u32 at 5. The mesh must be cached; a
// cached content too short for the header is traced and counts 1.
uint32_t mesh_part_count(const uint8_t mesh_sign[16]);
// Selected lines of a list (in a handler of its window).
int32_t count_selected_items(int32_t list_id);
// Whether exactly one selected line of the item list names a script (line
// i names item i - 1); false without an item array.
bool is_single_script_selected();
// One REQUEST_TYPE_LOAD_CONTAINERS (class 16) for the textures of slots 2
// to 4 of each part of a cached mesh that the cache lacks.
void prefetch_mesh_textures(const uint8_t mesh_sign[16]);
// Each opens its window unless it is open already.
void open_script_window(uint32_t object_id, std::span<const uint8_t, object_item_entry_bytes> item);
void open_edit_mesh_window();
// The selected mesh's placement, the object's level and the conjugate of
// the placement's rotation for the Edit Mesh window; 300 posted to it.
void show_selected_mesh_placement();
// The selected mesh's placement in the edited object's area.
void mesh_world_placement(rigid_transform& out, uint32_t mesh_index);

// The box of the edited object's cached meshes on the ground; zero when
// none is cached. Never while the Edit Mesh window is open.
void compute_object_footprint(area_footprint& out);
// The footprint moved by (dx, dz): how far it reaches onto areas where the
// user may not build (0: nowhere), saturated at UINT32_MAX.
uint32_t placement_penalty(const area_footprint& f, int32_t dx, int32_t dz);
// The cheapest shift that pushes the footprint past one border of its area
// onto allowed land, keeping the object inside its area; false when none.
bool find_allowed_shift(const area_footprint& f, int32_t& dx, int32_t& dz);
uint32_t current_placement_penalty();

// The current texts of the three position edits into their undo histories
// (in a handler of the Edit Object window).
void save_field_undo_states();
// The placement preview at each frame of the window: put back when the
// user has not touched the placement for 6 s or wants no preview.
void check_edit_preview();
// Keeps the edited object's area and placement for restore_edited_placement.
void save_edited_placement();
// Puts the kept area and placement back into the edited object and the
// position and angle fields; nothing when none was kept.
void restore_edited_placement();
// The number fields into the edited object's record (its position, level
// and rotation) and into the selected mesh's entry.
void store_object_placement_fields();
void store_mesh_placement_fields();
// The answer of a check of a pending field (state 3 only): accepted, the
// pending value counts and the normal colours come back; refused, state 4
// in the error colours. In a handler of the field's window.
void complete_dialog_action(checked_number_field& field, bool accepted);
// The u32 at 64 of a record of at least 68 bytes.
uint32_t get_record_u32_64(std::span<const uint8_t> record);
