// The server's events about the own avatar's seat and vehicle, about the
// avatars around it and about the spaces that hold it (channels 0, 2, 3
// and 4), and the records they leave for the render thread: the seat
// record (own_moves.h), the push accumulators, the blocking list, the
// earthquake, the area information and the stand-up position. Each handler
// takes the whole job (type first) of the length its row allows, stores a
// small record under its lock, posts an avatar message or hands a value to
// the client core through avatar_event_hooks, and returns 0. A value
// outside its table (a slot, a part, a count) or a non-finite float is
// traced and the job dropped: nothing here stops the process or ends the
// session.
//
// The object lookups at the end read the scene world and run on the render
// thread (the physics, the camera, the avatar table).
//
// Locks, each its own record only, none held while another is taken and
// none while a hook runs: seat_state_lock (own_moves.h: the seat record and
// the stand-up position), push_lock (the own avatar's push),
// vehicle_push_lock, blocking_list_lock, earthquake_lock and
// area_information_lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scene/positions.h"
#include "scene/quaternions.h"

using avatar_event_job = std::span<const uint8_t>;

// Job lengths with the 4-byte type.
inline constexpr size_t PUSH_AVATAR_SIZE = 33;
inline constexpr size_t PUSH_VEHICLE_SIZE = 28;
inline constexpr size_t GET_AREA_INFO_SIZE = 93;
inline constexpr size_t START_STOP_ATTACHMENT_ANIMATION_SIZE = 138;
inline constexpr size_t SIT_SIZE = 34;
inline constexpr size_t CONTROL_VEHICLE_SIZE = 948;
inline constexpr size_t SET_CAMERA_STABILITY_SIZE = 8;
inline constexpr size_t UNSIT_SIZE = 4;
inline constexpr size_t NEW_SKIN_SIZE = 26;
inline constexpr size_t NEW_SHAPE_SIZE = 22;
inline constexpr size_t NEW_ANIMATION_OVERRIDE_SIZE = 26;
inline constexpr size_t NEW_ATTACHMENT_SIZE = 26;
inline constexpr size_t ATTACHMENT_CHANGE_SIZE = 93;
inline constexpr size_t BLOCKINGS_HEADER_SIZE = 8;  // then n entries of BLOCKING_ENTRY_SIZE
inline constexpr size_t AVATAR_DISCONNECTED_SIZE = 6;
inline constexpr size_t START_EARTHQUAKE_SIZE = 12;
inline constexpr size_t TELEPORT_SIZE = 18;

// Table bounds of the appearance events.
inline constexpr uint32_t SKIN_PARTS = 6;
inline constexpr uint32_t ANIMATION_OVERRIDE_SLOTS = 9;
inline constexpr uint32_t ATTACHMENT_SLOTS = 32;
inline constexpr size_t ATTACHMENT_ATTRIBUTES_SIZE = 79;       // 15 + 32 + 16 + 16
inline constexpr size_t ATTACHMENT_ANIMATION_KEYS_SIZE = 128;  // four 32-byte keys

inline constexpr int32_t AREA_WINDOW_DIALOG = 10;
inline constexpr int32_t AREA_WINDOW_REFRESH_CODE = 100;
inline constexpr int32_t DRIVING_GRACE_FRAMES = 30;
inline constexpr int32_t CAMERA_COMMAND_STAND_UP = 2;
// {packed_position, u16 heading}: how the own position crosses to the client core.
inline constexpr size_t POSITION_AND_HEADING_SIZE = 14;

// A space the server holds the own avatar to, 40 bytes: 0 u32 object id
// (it names the blocking when it is cancelled), 4 eight bytes kept as
// received, 12 u32 flags, 16 float[3] minimum and 28 float[3] maximum of a
// box in metres in the object's own frame, each in the order x, z, y.
inline constexpr size_t BLOCKING_ENTRY_SIZE = 40;
inline constexpr uint32_t BLOCKING_ENTRIES_MAX = 8;
namespace blocking_flag {
inline constexpr uint32_t HOLD_INSIDE = 0x1, NO_RISING = 0x2, NO_TELEPORT = 0x20,
                          NO_JUMPING = 0x1000;
}
struct blocking_entry {
  uint32_t object_id = 0;
  uint8_t kept[8] = {};
  uint32_t flags = 0;
  float minimum[3] = {};  // x, z, y
  float maximum[3] = {};
};
blocking_entry load_blocking_entry(const uint8_t* bytes);
// The list as received, replaced whole; readers keep the record they took.
using blocking_list = std::vector<blocking_entry>;

struct earthquake_state {
  uint32_t end_time = 0;  // ms tick
  int32_t phase = 0;
  float strength = 0;
  float second_phase = 0;
  uint8_t active = 0;
};

// What the handlers reach in the client core; a missing hook is skipped
// (a missing tick reads the steady clock).
struct avatar_event_hooks {
  // True when the user (16-byte signature) is in the client's blocked users.
  bool (*is_user_blocked)(const uint8_t user_signature[16]) = nullptr;
  // The own avatar's published position as {packed_position, u16 heading}.
  void (*published_position)(uint8_t out[POSITION_AND_HEADING_SIZE]) = nullptr;
  // The teleport to {packed_position, u16 heading} raised for the physics.
  void (*set_teleport_target)(const uint8_t position_and_heading[POSITION_AND_HEADING_SIZE]) =
      nullptr;
  // The client's seat display byte cleared.
  void (*clear_seat_display)() = nullptr;
  // The avatar kept among the departed for 60 seconds.
  void (*remember_departed_avatar)(uint16_t avatar_id) = nullptr;
  // The OR of the flags of the current blocking list.
  void (*set_blocking_flags)(uint32_t flags) = nullptr;
  // The windows by dialog number.
  bool (*is_dialog_open)(int32_t dialog) = nullptr;
  void (*post_to_dialog)(int32_t dialog, int32_t code) = nullptr;
  void (*open_dialog)(int32_t dialog) = nullptr;
  uint32_t (*tick)() = nullptr;  // ms
};
void set_avatar_event_hooks(const avatar_event_hooks& hooks);
const avatar_event_hooks& current_avatar_event_hooks();

// ---- Handlers: (channel, session, job), each returns 0 ----------------------
// The caller has checked the job's length (exact, or at least 4 for
// BLOCKINGS) and that it came from the server's session.

// Channel 0.
int treat_event_push_avatar(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_push_vehicle(uint8_t channel, int32_t session, avatar_event_job job);
// Channel 2.
int treat_event_get_area_info(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_start_stop_attachment_animation(uint8_t channel, int32_t session,
                                                avatar_event_job job);
int treat_event_sit(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_control_vehicle(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_set_camera_stability(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_unsit(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_new_skin(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_new_shape(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_new_animation_override(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_new_attachment(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_attachment_change(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_blockings(uint8_t channel, int32_t session, avatar_event_job job);
// Channel 3.
int treat_event_avatar_disconnected(uint8_t channel, int32_t session, avatar_event_job job);
int treat_event_start_earthquake(uint8_t channel, int32_t session, avatar_event_job job);
// Channel 4.
int treat_event_teleport(uint8_t channel, int32_t session, avatar_event_job job);

// ---- The records, for the physics, the camera and the windows ---------------

// The own avatar's push since the last take (mm/s) and the AND of the
// clamp bytes; taking clears the sum and sets the clamp back to 1.
void take_own_push(float velocity[3], uint8_t& clamp);
// The vehicle's linear and angular push since the last take; cleared.
void take_vehicle_push(float linear[3], float angular[3]);
// The current list (nullptr before the first); the flags word of it.
std::shared_ptr<const blocking_list> current_blockings();
uint32_t current_blocking_flags();
earthquake_state current_earthquake();
// The last area information (93 bytes, the job as received).
std::vector<uint8_t> copy_area_information();
// The published position copied by the last stand-up (false before one).
bool stand_up_position(world_position& out);
// The camera's hand-over moves it along; nothing when none is set.
void replace_stand_up_position(const world_position& p);
// The world reset: pushes, blockings, earthquake, area information and the
// stand-up position cleared (the seat record goes with clear_own_moves).
void clear_avatar_events();

// ---- Object lookups (render thread) -----------------------------------------

// The area key and slot of a placed object: 0, or -1 with both 0.
int find_object_world_position(uint32_t object_id, uint16_t& area_key, uint16_t& slot);
// The object's packed rotation and position from its scene record; -1 with
// both cleared when it is not loaded.
int find_object_or_clear(uint64_t& rotation, packed_position& position, uint32_t object_id);
// The part's world matrix (row vectors, translation in the fourth row,
// millimetres inside the area), its rotation, the object's id and level;
// -1 with zeroed outputs when the area, slot or part does not exist.
int find_part_transform(uint32_t& object_id, quaternion& rotation, float matrix[16],
                        int8_t& level, uint32_t part, uint16_t slot, uint16_t area_key);
int find_object_part_transform(uint32_t& object_id, quaternion& rotation, float matrix[16],
                               int8_t& level, uint32_t part, uint32_t seat_object_id);
// Whether the position lies in the entry's box, bounds included; an object
// that is not loaded never contains it.
bool is_inside_blocking(const blocking_entry& entry, const world_position& position);
// The centre of the entry's box in the area's axes (the object's rotation
// is not applied); out stays as it was when the object is not loaded.
void blocking_centre(const blocking_entry& entry, world_position& out);
// The fraction of the way from the avatar to the camera at which the
// segment leaves the entry's box; false with t = 0 when the object is not
// loaded.
bool blocking_exit_fraction(float& t, const blocking_entry& entry, const packed_position& camera,
                            const packed_position& avatar);
