// What lies under the mouse pointer, and what the frame's input step does
// with it: the pick entry read from the renderer's object-id picture and
// the frame's draw lists, the world point it names (a mesh part's surface,
// an attachment worn on the screen, an avatar, the ground), the distance
// helpers in whole metres, the blocking test that suppresses touches, and
// the camera's turn towards a clicked point that starts mouse-look.
//
// Render thread, all of it. The blocking list is read as the snapshot its
// lock hands out; the draw lists are the frame's own, read in the frame
// that filled them.
#pragma once

#include <cstdint>

#include "client/world/avatar_table.h"
#include "client/world/camera_placement.h"
#include "client/world/frame_steps.h"
#include "gui/client_input.h"
#include "scene/picking_ray.h"
#include "scene/picking_tests.h"
#include "scene/positions.h"

struct world_frame_state;

// One element of a draw list, 8 bytes (the list's uint64 entry, little-end
// first): 0 kind, 1 mesh part number (signed), 2-3 not read here, 4-5 kind 3
// the object's area x and area z, kind 4 the avatar id, 6-7 kind 3 the
// object's index in its area, kinds 4 and 5 the attachment slot (int16, -1
// the avatar's body). A drawn item's object id is its list's first id plus
// its index in the list.
enum : uint8_t { PICK_NOTHING = 0, PICK_GROUND = 1, PICK_OBJECT = 3, PICK_AVATAR = 4, PICK_OWN_WORN = 5 };
struct pick_entry {
  uint8_t kind = PICK_NOTHING;
  int8_t part = 0;
  uint16_t drawn = 0;
  uint16_t key = 0;
  uint16_t index = 0;
};
static_assert(sizeof(pick_entry) == 8);
pick_entry unpack_pick_entry(uint64_t stored);
uint64_t pack_pick_entry(const pick_entry& e);
// The id of a pixel no object covers.
inline constexpr uint32_t PICK_ID_NONE = 0xFFFFFF;

// What the picking reaches elsewhere; a null hook: nothing there.
struct pointer_picking_hooks {
  // The camera's placement state (camera_placement()): its eye frames the
  // picking ray; the re-centring writes its focus, yaw and pitch.
  camera_placement_state& (*camera)() = nullptr;
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  uint32_t (*tick)() = nullptr;  // ms
  // The main window's client area in pixels; false when unknown.
  bool (*client_size)(int32_t& width, int32_t& height) = nullptr;
  // The client's metric-scale flag (the distance base counts x 0.01).
  bool (*metric_scale)() = nullptr;
  // The camera's angle setting in degrees; null: angles are not limited.
  float (*camera_angle_setting)() = nullptr;
  // The mouse-look's start: its record, the cursor centred on the client
  // area (gui/client_input.h's start_camera_drag; null: none).
  void (*start_camera_drag)(bool middle) = nullptr;
};
void set_pointer_picking_hooks(const pointer_picking_hooks& hooks);

// The frame's step after it took its mouse record (STEP_TAKE_MOUSE_EVENT):
// the draw lists to look ids up in and the pointer's client position.
void pointer_picking_step(world_frame_state& s);
// The same two by hand (tests, a frame of another form).
void set_pick_draw_lists(const draw_list_ring* ring);
void note_pick_cursor(int32_t x, int32_t y);

// 0 with the entry under the last pointer position, or -1 and a cleared
// entry (sky, or an id no draw list holds). The entry becomes the current one.
int pick_at_cursor(pick_entry& out);
// The object id under the pixel, from the renderer (render thread only).
uint32_t read_pick_id(int32_t x, int32_t y);
// The entry of id in the draw lists (first id <= id < first id + count, the
// first list that holds it), or -1 and a cleared entry.
int pick_id_lookup(const draw_list_ring& ring, pick_entry& out, uint32_t id);
int pick_id_lookup(pick_entry& out, uint32_t id);
// The current entry and the picking ray it was taken with.
pick_entry current_pick_entry();
void set_current_pick(const pick_entry& entry, const picking_ray& ray);

// The world point under the pointer for the current entry: kind 3 the hit
// on the object's mesh part (valid_mesh: the container's verdict), any
// other kind the last ground point. False with out cleared when there is
// none. object_id gets the picked object's id (0 for none).
bool get_followed_world_position(const picking_ray& ray, bool& valid_mesh, world_position& out,
                                 uint32_t& object_id);
// The last ground point the input step found, and its update from a ray
// (the camera's eye frames it).
bool last_ground_point(world_position& out);
void note_ground_point(const picking_ray& ray);

// Attachments worn on the screen (points 159 and up): the placement (15
// record bytes: point, i16 offset, packed rotation) and container key of
// a mesh part; 0, or -1 with both cleared.
int attachment_part_placement(const avatar_attachment_slot& slot, int32_t part, uint8_t placement[15],
                              uint8_t key[16]);
int attachment_pick_frame(uint32_t attachment_id, int32_t part, uint8_t placement[15], uint8_t key[16]);
// The hit on a mesh part of the own avatar's attachment in slot, with the
// camera-space ray: true and the point in the part's frame, else false and
// out cleared.
bool pick_attachment_point(const picking_ray& camera_ray, int32_t slot, int32_t part, vector3& out);

// The camera turned towards the current entry's point (an avatar at the
// ray's height, an object's surface, the ground) and mouse-look started
// with the button given (true). False, with nothing changed, when there is
// no such point; false too without a drag to start.
bool update_mouse_look(bool middle);
// The camera's view turned to target (mm from the own avatar, world axes)
// from where the eye stands: yaw, pitch and zoom change, the kick takes
// the change back so that the placement turns the view over the next
// frames.
void recentre_camera_on(const vector3& target);
// A yaw or pitch difference brought into (-pi, pi): -pi gives pi, pi gives -pi.
float wrap_pick_angle(float delta);

// The zoom of an eye distance: (d / base)^(1/3) x 23000, base the camera's
// full distance (x 0.01 with the metric-scale flag); kept within 0..23000.
void zoom_from_distance(float distance);
float get_camera_zoom();

// Whole metres, truncated.
int32_t packed_position_distance_m(const packed_position& a, const packed_position& b);
int32_t position_distance_m(const global_position& a, const global_position& b);
// True when a touch at the position is suppressed: outside the box of some
// blocking flagged 0x400 (each such blocking confines touches to its box).
bool blocking_stops_touch(const packed_position& position);
// angle held to [-a, a], a = the camera's angle setting x 0.5 in radians.
void clamp_angle_to_half_setting(float& angle);

// The client input's hooks (gui/client_input.h) over these.
int find_camera_target(const picking_ray& ray, camera_target& target);
bool find_target_point(const camera_target& target, const picking_ray& ray, target_point& out);
bool is_touch_refused(const uint8_t packed[12]);
bool hit_own_attachment(const camera_target& target, const picking_ray& camera_ray, float local[3]);

// The world reset (and tests): no current entry, no ground point, no lists.
void reset_pointer_picking();
