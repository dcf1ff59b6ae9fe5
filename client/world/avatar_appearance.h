// The looks of the avatars: skins of six texture parts in one atlas, the
// shape, nine animation overrides and up to 32 worn attachments, each named
// by a container signature. A setter remembers the signature, applies the
// container when the client cache has it and otherwise asks the server for
// it once (not again while another avatar waits for the same one); the
// arrival retries every waiting slot. Only loaded avatars hold bodies,
// atlases and decoded attachments. Render thread; the skin textures are
// read and decoded by the skin loader (skin_loader.h).
#pragma once

#include <cstdint>
#include <span>

#include "client/world/avatar_table.h"

// Purposes of REQUEST_TYPE_LOAD_CONTAINERS that the arrival notice repeats.
enum appearance_purpose : uint8_t {
  PURPOSE_ANIMATION = 4,
  PURPOSE_SKIN_TEXTURE = 5,
  PURPOSE_SHAPE = 8,
  PURPOSE_ATTACHMENT = 9,
  PURPOSE_OVERRIDE = 11,
};
inline constexpr int LOAD_CONTAINERS_JOB_SIZE = 23;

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
