// The looks of the avatars: skins of six texture parts in one atlas, the
// shape, nine animation overrides and up to 32 worn attachments, each named
// by a container signature. A setter remembers the signature, applies the
// container when the client cache has it and otherwise asks the server for
// it once (not again while another avatar waits for the same one); the
// arrival retries every waiting slot. Only loaded avatars hold bodies,
// atlases and decoded attachments. Render thread; the skin textures are
// read and decoded by the skin loader (skin_loader.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "client/world/avatar_table.h"
#include "client/world/skin_loader.h"

// Purposes of REQUEST_TYPE_LOAD_CONTAINERS that the arrival notice repeats.
enum appearance_purpose : uint8_t {
  PURPOSE_ANIMATION = 4,
  PURPOSE_SKIN_TEXTURE = 5,
  PURPOSE_SHAPE = 8,
  PURPOSE_ATTACHMENT = 9,
  PURPOSE_OVERRIDE = 11,
};
inline constexpr int LOAD_CONTAINERS_JOB_SIZE = 23;
// Container types as the requests name them.
enum appearance_container_type : uint8_t {
  APPEARANCE_TEXTURE = 1,
  APPEARANCE_OBJECT = 2,
  APPEARANCE_ANIMATION = 7,
  APPEARANCE_SHAPE = 9,
};
// An object container: the header, then 80-byte item entries.
inline constexpr size_t ATTACHMENT_HEADER_SIZE = 2640;
inline constexpr size_t ATTACHMENT_ITEM_SIZE = 80;
// The texture quality setting caps the skin level at this minus it.
inline constexpr int32_t SKIN_LEVEL_QUALITY_BASE = 9;
inline constexpr int ACTIVITY_MARKERS_MAX = 8192;

// What the appearance reaches outside the client world, filled by the
// program (client_wiring.cpp); a null hook does nothing.
struct appearance_hooks {
  // The client cache, one transaction each: whether the container is
  // cached, and its content (false when it is not).
  bool (*is_cached)(uint8_t type, const uint8_t sign[16]) = nullptr;
  bool (*read_cached)(uint8_t type, const uint8_t sign[16], std::vector<uint8_t>& out) = nullptr;
  // The job to the server session on channel 6, its reply class noted
  // first so that the arrival is not dropped.
  void (*send_request)(std::span<const uint8_t> job, uint8_t purpose) = nullptr;
  // The skin loader (skin_loader.h): its post, whether its queue is empty
  // (null: empty) and the atlas slot table (null: parts are not copied).
  void (*post_skin_item)(const skin_load_item& item) = nullptr;
  bool (*skin_queue_empty)() = nullptr;
  const skin_atlas_slot* atlas_slots = nullptr;
  // The texture quality setting 0..12; null: no cap.
  int32_t (*texture_quality)() = nullptr;
  // The default animation of an avatar kind (0, 1) and base index (0..4),
  // as the world start prepared it: a record of the scene world's animation
  // table (the caller takes its own use); null or nullptr: none.
  animation_record* (*default_animation)(uint8_t kind, uint32_t base) = nullptr;
  // The "Scripts running" window is open; null: closed.
  bool (*scripts_window_open)() = nullptr;
  // While the object editor edits this attachment of the own avatar: the
  // editor's bone and matrix for the part. Null or false: not edited.
  bool (*editor_part)(uint32_t attachment_id, uint32_t part, uint8_t& bone, matrix4& matrix) = nullptr;
  // The render layer's attachment lists of the avatar, after a change.
  void (*refresh_attachment_lists)(client_avatar_entry& e) = nullptr;
};
extern appearance_hooks appearance;

// Skin.
// part = {signature, requested}; with an atlas, a one-part item to the skin
// loader at the wanted level.
void set_skin_part(client_avatar_entry& e, uint32_t part, const uint8_t sign[16]);
// The loader's image of a part (message kind 8): copied into the atlas at
// the part's slot when it is still wanted at the loaded level; an empty
// image (not cached) asks the server once; another level asks again.
void apply_skin_part_image(client_avatar_entry& e, uint32_t part, const uint8_t sign[16],
                           pixel_image& image, uint32_t level);
// The wanted level brought into [low, high], capped by the texture quality;
// with an atlas a whole-skin item goes to the loader (only while its queue
// is empty).
void set_skin_level(client_avatar_entry& e, int32_t low, int32_t high);
// The whole-skin result (message kind 9) becomes the atlas.
void replace_skin_atlas(client_avatar_entry& e, pixel_image& atlas);
// The default body of the avatar kind and its 159-bone render object; a
// body that cannot be used is refused with a trace line (no body).
void create_avatar_body(client_avatar_entry& e);
// A white atlas at the wanted level, then every part set again.
void create_skin_atlas(client_avatar_entry& e);

// The shape container applied (merged into a fresh record) when cached,
// else asked for.
void set_avatar_shape(client_avatar_entry& e, const uint8_t sign[16]);
// Override slots 0..4 replace the base animations, 5..8 play in the
// background (class 1), all in step.
void set_animation_override(client_avatar_entry& e, uint32_t slot, const uint8_t sign[16]);

// Attachments.
void set_attachment(client_avatar_entry& e, uint32_t slot, const uint8_t sign[16]);
// Stops the slot's animations and releases its decoded object; with reset
// (a new signature) its part attributes and animation record go too,
// otherwise (the body unloaded) they stay for the next load.
void release_attachment(bool reset, uint32_t slot, client_avatar_entry& e);
// 0, or -1 with a trace line for a container under its header or with
// more than 32 parts (the object is then left empty).
[[nodiscard]] int decode_attachment_object(std::span<const uint8_t> content, uint32_t slot,
                                           uint16_t avatar_id, attachment_object& out);
// Part i (below the part count) takes the attribute record.
void apply_attachment_part(attachment_object& object, uint32_t i, const part_attribute_record& r,
                           uint16_t avatar_id);
void release_attachment_object(attachment_object& object);
// Message kind 13: the part's attributes kept and, when the part is
// loaded, applied. Part numbers from 32 are refused.
void change_attachment_part(client_avatar_entry& e, uint32_t slot, uint32_t part,
                            std::span<const uint8_t, AVATAR_ATTACHMENT_ATTRIBUTES> attributes);
// Message kind 21: the four animation keys of a slot.
void set_attachment_animations(client_avatar_entry& e, uint32_t slot,
                               std::span<const uint8_t, AVATAR_ATTACHMENT_ANIMATION_KEYS> keys);
// What a loaded attachment adds to the aggregate, from the six container
// header bytes it carries: level A, height (i16), level B, level E, flags.
attachment_contribution attachment_contribution_of(const attachment_object& object);

// The avatar table's hooks: body, atlas, shape, overrides and attachments
// applied and the aggregate recomputed; the body, atlas and attachments
// released with every signature kept; everything released at removal.
void load_body(client_avatar_entry& e);
void release_body(client_avatar_entry& e);
void release_avatar(client_avatar_entry& e);

// Script-activity markers, queued while the "Scripts running" window is
// open and fewer than 8,192 wait; the window's draw takes them.
struct activity_marker_item {
  float position[3];
  int8_t level;
  uint16_t area_key;
};
void queue_activity_marker(const float position[3], int8_t level, uint16_t area_key);
// The queued markers moved into out; the new-items flag cleared.
void take_activity_markers(std::vector<activity_marker_item>& out);
bool activity_markers_new();

// Raised when the own avatar wears a screen part that asks for it; the
// frame's screen-attachment step reads and clears it.
extern std::atomic<uint8_t> screen_attachment_requested;
// The own avatar's loaded attachments set both lower flag bits.
extern bool own_attachment_flags_both;

// REQUEST_TYPE_LOAD_CONTAINERS on channel 6: job type, purpose, container
// type, 255, the signature.
void request_container(const uint8_t sign[16], uint8_t container_type, uint8_t purpose);

// The base animation the avatar wants (none while seated; an override of
// its base index when loaded, else the default of its kind), started in
// class 0 when it differs from the one playing.
void select_base_animation(client_avatar_entry& e);

// The frame of a part of a worn attachment that hangs on a bone: the part's
// matrix x the joint frame of its bone x world, its translation row and
// first row. False with zero outputs for a screen bone, a missing part or
// an avatar whose body is not posed.
bool attachment_part_transform(vector3& first_axis, vector3& position, uint32_t part,
                               const attachment_object& object,
                               const matrix4 joint_frames[AVATAR_JOINT_FRAMES],
                               const matrix4& world_matrix, uint16_t avatar_id);

// The aggregate of the avatar's loaded attachments and its 13 visibility
// bytes.
void aggregate_attachment_state(client_avatar_entry& e);

// Sets avatar_hooks_of_world's appearance entries (set_skin_part ..
// release_avatar) to this file's.
void wire_avatar_appearance();
