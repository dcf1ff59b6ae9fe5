// REPLY_TYPE_CONTAINERS on channel 6: every container stored in the client
// cache, then the part that asked for them woken by the reply's class; and
// the animation request pump.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "client/world/avatar_messages.h"

inline constexpr uint32_t container_reply_room_bytes = 10485760;
inline constexpr uint8_t container_reply_classes = 17;  // 1..16

// The client asks for containers of a class: the replies of that class are
// awaited from then on. A reply of a class nobody asked for is dropped.
void note_container_request(uint8_t reply_class);
bool container_class_requested(uint8_t reply_class);

// The whole-entry check of a reply: 0, or -1 with a trace line (an entry past
// the end, more than 10 MB of entries, an unknown class).
int check_reply_containers(std::span<const uint8_t> job);
int treat_reply_containers(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                           bool replay);

// REPLY_TYPE_CONTAINERS_SLOW on channel 7: u32 type, u8 store only, then
// entries {u8 kind, u8 level of detail, 16-byte signature, u32 length, the
// content} to the end of the job, at most 10,485,760 bytes in all. The
// whole walk is checked first: a job with a cut or overlong entry is
// refused with a trace line and nothing of it is stored. Every entry is
// then stored (its signature checked) in one cache transaction that gives
// way between entries, and, unless store only, announced to the request
// table (client/channels/slow_containers.h), which decodes what was asked.
inline constexpr size_t slow_reply_room_bytes = 10485760;
int check_reply_containers_slow(std::span<const uint8_t> job);
int treat_reply_containers_slow(uint8_t channel, int32_t session, std::span<const uint8_t> job);

// Class 2: a script container (kind 4) the Edit Object window waits for
// (edit_object_state.script_wait / script_sign) posts 3500 to dialog 7 and
// ends the wait. Class 3: the signature kept for the script runtime error
// window, then 100 posted to dialog 18.
void notify_script_container(uint8_t kind, const uint8_t sign[16]);
void notify_script_error_container(const uint8_t sign[16]);
struct script_error_window_record {
  std::mutex lock;
  uint8_t sign[16] = {};
};
extern script_error_window_record script_error_window;
// Class 12: a texture for the chat pictures (null until they are built:
// the texture is only stored).
extern void (*chat_picture_arrived)(const uint8_t sign[16]);

// The flags of classes 8, 9, 11 and 15, read and cleared by the client world.
struct world_refresh_flags_record {
  std::atomic<bool> shapes_arrived{false};
  std::atomic<bool> attachments_arrived{false};
  std::atomic<bool> animations_arrived{false};
  std::atomic<bool> colours{false};
};
extern world_refresh_flags_record world_refresh_flags;

// The animation request list {avatar id, signature, kind} and the pump.
struct animation_request {
  uint16_t avatar_id;
  uint8_t sign[16];
  uint8_t kind;
};
void push_animation_request(const animation_request& r);
void clear_animation_requests();
void raise_animation_pump();
void pump_animation_requests();
// Producers of avatar messages (client/world/avatar_messages.h) for the
// client core's jobs: kind 2 (basic info), 7 (skin part), 10 (shape), 14
// and 15 (webcam flags), 19 (animation override).
void post_avatar_basic_info(uint16_t avatar_id, uint8_t gender, const uint8_t info[104],
                            const uint8_t user_id[16]);
void post_avatar_skin(uint16_t avatar_id, uint32_t layer, const uint8_t sign[16]);
void post_avatar_shape(uint16_t avatar_id, const uint8_t sign[16]);
void post_avatar_webcam_flag(uint16_t avatar_id, uint8_t flag);
void post_avatar_webcam_view(uint16_t avatar_id, uint8_t flag);
void post_avatar_animation_override(uint16_t avatar_id, uint32_t slot, const uint8_t sign[16]);
