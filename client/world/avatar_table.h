// The avatar table: one entry per avatar the client knows of around the
// user, the own avatar included, kept ordered by distance from the scene
// reference point. Every change reaches it as an avatar message
// (avatar_messages.h); update_avatars drains them once per frame, ranks
// the avatars, loads the nearest and releases the far ones, and animates
// the loaded ones. update_avatar_table runs the render layer's motion
// table before it: received moves become kind-0 messages, silent avatars
// kind 1.
//
// Render thread only: the table, the id map and every entry. Producers
// touch nothing but the message queue.
//
// What belongs to other parts of the client (appearance, webcams, voice,
// basic info, poses, the client cache, the carriers' transforms) is
// reached through avatar_world_hooks; a null hook does nothing, and a
// message it would take is released unhandled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/world/avatar_messages.h"
#include "client/world/avatar_records.h"
#include "client/world/avatar_table_reset.h"
#include "client/world/drawn_mesh.h"
#include "render/render_consumers.h"
#include "scene/positions.h"
#include "scene/quaternions.h"
#include "scene/skeleton_pose.h"
#include "scene/vector_math.h"

inline constexpr int AVATAR_TABLE_CAPACITY = 2048;
// Stands for infinitely far: leaving, avatars hidden, the chat client.
inline constexpr int32_t AVATAR_FAR_DISTANCE = 6553600;
inline constexpr int32_t OWN_AVATAR_DISTANCE_CAP = 380;  // cm: the own avatar sorts first
inline constexpr int AVATAR_LOAD_COUNT = 10;             // indexes 0..9 get a body
inline constexpr int32_t AVATAR_LOAD_RADIUS = 25600;     // cm, inclusive
inline constexpr int AVATAR_KEEP_INDEX = 12;             // 10..12 keep what they have
inline constexpr int32_t AVATAR_RELEASE_RADIUS = 51200;  // cm; beyond it the body goes
inline constexpr int32_t AVATAR_PARTNER_RANGE = 3200;    // cm, exclusive
inline constexpr int32_t AVATAR_LEAVE_SWEEPS = 60;
inline constexpr uint32_t AVATAR_SWEEP_PERIOD_MS = 1000;
inline constexpr uint32_t AVATAR_RESTAMP_PERIOD_MS = 82800000;  // 23 hours
// The third position word of a new entry: level -123, y = 60,928 mm, far
// below every area until its first state arrives.
inline constexpr uint32_t AVATAR_FAR_BELOW_WORD = 0x85EE0000;
inline constexpr uint32_t AVATAR_INFO_PURPOSE = 4;
inline constexpr int AVATAR_NAME_MAX = 71;
inline constexpr int AVATAR_NAME_DATA_SIZE = 104;
inline constexpr int AVATAR_SKIN_PARTS = 6;
inline constexpr int AVATAR_OVERRIDE_SLOTS = 9;
inline constexpr int AVATAR_ATTACHMENT_SLOTS = 32;
inline constexpr int AVATAR_JOINT_FRAMES = 159;
inline constexpr int AVATAR_EYE_JOINT = 24;
inline constexpr int AVATAR_ATTACHMENT_ATTRIBUTES = 79;
inline constexpr int AVATAR_ATTACHMENT_ANIMATION_KEYS = 4 * 32;

// The shape record as stored in shape containers: 4 bytes, the float scale,
// 24 bytes, 159 joint matrices, 512 bytes, one final matrix.
inline constexpr int SHAPE_RECORD_SIZE = 10784;
namespace shape_record_at {
inline constexpr int SCALE = 4, JOINT_MATRICES = 32, FINAL_MATRIX = 10720;
}
static_assert(shape_record_at::JOINT_MATRICES + AVATAR_JOINT_FRAMES * 64 + 512 ==
              shape_record_at::FINAL_MATRIX);
static_assert(shape_record_at::FINAL_MATRIX + 64 == SHAPE_RECORD_SIZE);
using shape_record = std::array<uint8_t, SHAPE_RECORD_SIZE>;
// All zero but the scale 1.0 and the 159 identity joint matrices.
void init_shape_record(shape_record& r);
float shape_record_scale(const shape_record& r);

// The states of a skin part.
enum avatar_skin_state : uint32_t {
  SKIN_PART_REQUESTED = 0,  // asked of the skin loader
  SKIN_PART_WAITING = 1,    // waiting for the texture container
  SKIN_PART_IN_ATLAS = 2,
};
struct avatar_skin_part {
  uint8_t sign[16] = {};
  uint32_t state = SKIN_PART_REQUESTED;
};
struct avatar_override_slot {
  uint8_t sign[16] = {};
  uint8_t waiting = 0;
  uint8_t playing = 0;
  animation_record* animation = nullptr;  // the appearance code's reference
};
struct avatar_attachment_slot {
  uint8_t sign[16] = {};
  uint8_t waiting = 0;
  uint8_t loaded = 0;
  std::unique_ptr<attachment_object> object;         // while loaded
  std::vector<part_attribute_entry> attributes;      // by part number
  std::unique_ptr<attachment_animation_set> animations;
};

struct client_avatar_entry {
  uint16_t avatar_id = 0;
  uint8_t leaving = 0;
  int32_t countdown = 0;  // sweeps left while leaving
  avatar_state state{};
  uint8_t state_changed = 0;  // cleared by the pose and placement steps
  int32_t distance = AVATAR_FAR_DISTANCE;  // cm from the scene reference point
  uint8_t info_requested = 0, info_known = 0;
  uint8_t avatar_kind = 0;  // 0 or 1: the default body
  uint8_t user_signature[16] = {};
  std::u16string display_name;  // at most AVATAR_NAME_MAX
  // Load state: the table's decision; the body's records are the
  // appearance code's (load_body / release_body).
  uint8_t body_loaded = 0;
  uint64_t body_object = 0;  // the skinned render object: its bone buffer of 159
  // The default body of the avatar kind while the body is loaded.
  std::unique_ptr<mesh_skeleton> body;
  uint64_t skin_atlas = 0;   // the atlas texture, 0 while not loaded
  // The pose: written each frame by the pose step.
  matrix4 joint_frames[AVATAR_JOINT_FRAMES];
  int32_t base_animation = 0;  // 0..4
  float walk_yaw = 0;          // degrees
  quaternion world_rotation{0, 0, 0, 1};
  matrix4 world_matrix;
  uint16_t area_key = 0;
  int8_t level = 0;
  avatar_skin_part skin[AVATAR_SKIN_PARTS];
  int32_t loaded_skin_level = 1, wanted_skin_level = 1;
  uint8_t shape_sign[16] = {};
  uint8_t shape_waiting = 0, shape_applied = 0;
  shape_record shape;
  animation_slot_table animations;
  avatar_override_slot overrides[AVATAR_OVERRIDE_SLOTS];
  animation_record* base_record = nullptr;  // the base animation playing in class 0
  avatar_attachment_slot attachments[AVATAR_ATTACHMENT_SLOTS];
  attachment_aggregate aggregate;
  uint8_t body_variant = 0;  // the default body's variant parts are used
  joint_spring_state springs[AVATAR_SPRINGS];
  avatar_state previous_state{};
  uint8_t webcam_available = 0, webcam_request_pending = 0, webcam_viewing = 0, webcam_show = 0;
  uint64_t webcam_texture = 0;
  uint32_t webcam_width = 0, webcam_height = 0;  // the texture's size: a new size makes a new one
  int32_t webcam_frame = -1;  // the last frame number, -1 none
  int32_t voice_level = 0;
  uint32_t voice_time = 0;
  uint8_t voice_blocked = 0;

  client_avatar_entry();
  ~client_avatar_entry();
  client_avatar_entry(const client_avatar_entry&) = delete;
  client_avatar_entry& operator=(const client_avatar_entry&) = delete;
};

// One container an avatar uses, for the re-stamp.
struct avatar_container_use {
  uint8_t type;  // 1 texture, 2 object, 7 animation, 9 shape
  uint8_t sign[16];
};

struct avatar_world_hooks {
  // The session and the settings.
  uint32_t (*now)() = nullptr;          // the frame clock, ms; null: 0
  int64_t (*server_clock)() = nullptr;  // 100-ns ticks; null: 0
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  bool (*own_invisible)() = nullptr;
  // The avatar display switched off, or the program is the chat client.
  bool (*avatars_hidden)() = nullptr;
  float (*detail_distance)() = nullptr;  // the level-of-detail distance setting
  // The scene reference point; false: none yet (the copy stays).
  bool (*reference_point)(world_position& out) = nullptr;
  // The carrier's part: its world matrix (row vectors, translation in the
  // fourth row), rotation and area. False when it is not loaded.
  bool (*find_part_transform)(uint32_t object_id, uint32_t part, matrix4& matrix,
                              quaternion& rotation, uint8_t& area_x, uint8_t& area_z,
                              int8_t& level) = nullptr;
  // The client cache: the arrival flags taken (read and cleared), and the
  // use times stamped in one transaction.
  bool (*take_shape_retry)() = nullptr;
  bool (*take_override_retry)() = nullptr;
  bool (*take_attachment_retry)() = nullptr;
  void (*stamp_containers)(std::span<const avatar_container_use> uses) = nullptr;
  // Appearance.
  void (*set_skin_part)(client_avatar_entry&, uint32_t part, const uint8_t sign[16]) = nullptr;
  void (*apply_skin_part_image)(client_avatar_entry&, uint32_t part, const uint8_t sign[16],
                                pixel_image& image, uint32_t level) = nullptr;
  void (*replace_skin_atlas)(client_avatar_entry&, pixel_image& atlas) = nullptr;
  void (*set_skin_level)(client_avatar_entry&, int32_t low, int32_t high) = nullptr;
  void (*set_avatar_shape)(client_avatar_entry&, const uint8_t sign[16]) = nullptr;
  void (*set_attachment)(client_avatar_entry&, uint32_t slot, const uint8_t sign[16]) = nullptr;
  void (*change_attachment_part)(client_avatar_entry&, uint32_t slot, uint32_t part,
                                 std::span<const uint8_t, AVATAR_ATTACHMENT_ATTRIBUTES>) = nullptr;
  void (*set_animation_override)(client_avatar_entry&, uint32_t slot,
                                 const uint8_t sign[16]) = nullptr;
  void (*set_attachment_animations)(client_avatar_entry&, uint32_t slot,
                                    std::span<const uint8_t, AVATAR_ATTACHMENT_ANIMATION_KEYS>) = nullptr;
  // Body, atlas, shape, overrides and attachments applied, aggregate
  // recomputed; and their release when the avatar goes far.
  void (*load_body)(client_avatar_entry&) = nullptr;
  void (*release_body)(client_avatar_entry&) = nullptr;
  // At removal: attachments, atlas, webcam texture and body.
  void (*release_avatar)(client_avatar_entry&) = nullptr;
  // Webcams, voice, basic info.
  void (*request_avatar_info)(uint32_t purpose, uint16_t avatar_id) = nullptr;
  void (*webcam_left)(uint16_t avatar_id) = nullptr;
  void (*release_webcam_texture)(client_avatar_entry&) = nullptr;
  void (*upload_webcam_frame)(client_avatar_entry&, pixel_image& image) = nullptr;
  void (*webcam_step)() = nullptr;
  void (*voice_level)(client_avatar_entry&, uint32_t level) = nullptr;
  // The client core's user-name formatter over the 104-byte name data.
  void (*format_user_name)(std::span<const uint8_t> name_data, std::u16string& out) = nullptr;
  // Animations by signature on a slot table (start_time 0 = now).
  bool (*start_animation)(animation_slot_table&, const uint8_t sign[16], uint32_t animation_class,
                          int64_t start_time) = nullptr;
  void (*stop_animation)(animation_slot_table&, const uint8_t sign[16], uint32_t animation_class,
                         bool finish) = nullptr;
  void (*stop_server_animations)(animation_slot_table&) = ::stop_server_animations;
  void (*release_animations)(animation_slot_table&) = clear_animation_slots;
  void (*animate_joints)(animation_slot_table&, uint32_t now) = animate_skeleton_joints;
  // The Edit Animation window's preview ends next frame.
  void (*stop_animation_preview)() = nullptr;
  // Poses, joint frames and world matrices; when set, it takes over from
  // the table's own animation of the loaded avatars.
  void (*update_avatar_poses)(uint32_t dt) = nullptr;
};
extern avatar_world_hooks avatar_hooks_of_world;


// World-update step 11: the motion table's two steps.
void update_avatar_table();
// World-update step 15.
void update_avatars();

void update_avatar_distance(client_avatar_entry& e);
// False when absent.
bool get_avatar_position(uint16_t avatar_id, avatar_state& out);
// False with a zeroed output when absent or leaving.
bool get_avatar_world_position(world_position& out, uint16_t avatar_id);
// 1.0 when absent or leaving.
float get_avatar_shape_scale(uint16_t avatar_id);
void set_camera_focus_offset(const float offset[3]);
void get_camera_focus_offset(float out[3]);
// The own avatar's eye frame: joint 24's frame times its world matrix,
// the rotation divided by the shape scale. The own avatar must be there.
void own_eye_matrix(matrix4& out, uint16_t& area_key, int8_t& level);

// Read access (render thread).
int avatar_count();
int visible_avatar_count();
const client_avatar_entry& avatar_entry_at(int index);
const client_avatar_entry* find_avatar(uint16_t avatar_id);
// The same for the render thread's steps that change the entries (the
// appearance, the poses, the webcams).
client_avatar_entry& avatar_entry_for_update(int index);
client_avatar_entry* find_avatar_for_update(uint16_t avatar_id);
// The partner of the last two-person animation, -1 none.
int32_t avatar_partner_id();

// The render layer's motion table the step drives, and the hooks it is
// driven with (client_wiring.cpp).
::avatar_table& avatar_motion_table();
extern const ::avatar_hooks* avatar_motion_hooks;
// The motion table's client routines.
bool pop_motion_command(std::vector<uint8_t>& record);
void store_motion_state(avatar_entry& e, std::span<const uint8_t> state);
void refresh_motion_entry(avatar_entry& e);
void close_motion_entry(avatar_entry& e);
// Tells the avatar window the avatar's position and heading when it moved
// more than 0.5 mm since the last report (a turn alone is not told).
void report_avatar_moved(uint16_t avatar_id, const uint8_t position_and_heading[14]);

// The tracked sources' object positions from the scene world: the part's
// translation brought into the given area's frame.
bool scene_object_part_position(uint32_t object_id, uint32_t part, uint8_t area_x,
                                uint8_t area_z, int8_t level, float out[3]);
