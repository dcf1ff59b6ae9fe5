// The two queues into the render thread's avatars. The avatar messages
// carry every change of an avatar of the avatar table from whichever thread
// made it (channel threads, the skin loader, the windows, the render
// thread itself); update_avatars alone takes them. The avatar commands
// (record type 117) feed the render layer's motion table: received moves
// {kind 0, id, state}, removals {kind 1, id} and the chat shape {kind 2,
// id}; its pop is the table's avatar_hooks.pop.
//
// Lock: each queue's own, held only to link a record; producers on any
// thread, the render thread the only consumer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "image/pixel_image.h"

inline constexpr int AVATAR_STATE_SIZE = 36;
inline constexpr int AVATAR_MOVE_RECORD_SIZE = 38;  // u16 avatar id, then the state

// An avatar's position and posture as sent and kept, little-endian:
//   0 packed position (x, z, y words), 12 u16 heading (2 pi / 65536),
//   14 u16 animation code, 16 three i16 carrier offset (mm; x, z, y),
//   22 u64 packed carrier rotation, 30 u32 carrier object id (0: none),
//   34 u8 carrier part, 35 u8 flags (bit 0 seated; bits 1, 2 carrier
//   properties).
struct avatar_state {
  uint8_t bytes[AVATAR_STATE_SIZE];
};
namespace avatar_state_at {
inline constexpr int POSITION = 0, HEADING = 12, ANIMATION = 14, CARRIER_OFFSET = 16,
                     CARRIER_ROTATION = 22, CARRIER_OBJECT = 30, CARRIER_PART = 34, FLAGS = 35;
}
template <typename T>
inline T avatar_state_field(const avatar_state& s, int at) {
  T v;
  std::memcpy(&v, s.bytes + at, sizeof v);
  return v;
}
template <typename T>
inline void set_avatar_state_field(avatar_state& s, int at, T v) {
  std::memcpy(s.bytes + at, &v, sizeof v);
}

enum avatar_message_kind : uint32_t {
  AVATAR_MESSAGE_STATE = 0,                   // state
  AVATAR_MESSAGE_LEFT = 1,                    // -
  AVATAR_MESSAGE_BASIC_INFO = 2,              // flag avatar kind, extra 104-byte name data, sign user signature
  AVATAR_MESSAGE_TWO_PERSON_ANIMATION = 3,    // sign animation, partner partner animation, flag start, flag2 keep
  AVATAR_MESSAGE_ANIMATION = 4,               // sign, flag start
  AVATAR_MESSAGE_STOP_ANIMATIONS = 5,         // -
  AVATAR_MESSAGE_TEXTURE_ARRIVED = 6,         // sign texture
  AVATAR_MESSAGE_SKIN = 7,                    // slot part, sign texture
  AVATAR_MESSAGE_SKIN_IMAGE = 8,              // slot part, sign, image, value level
  AVATAR_MESSAGE_SKIN_ATLAS = 9,              // image atlas, value level
  AVATAR_MESSAGE_SHAPE = 10,                  // sign shape
  AVATAR_MESSAGE_SHAPE_PREVIEW = 11,          // extra the 10,784-byte shape record
  AVATAR_MESSAGE_ATTACHMENT = 12,             // slot, sign object
  AVATAR_MESSAGE_ATTACHMENT_CHANGE = 13,      // slot, value part, extra the 79 attribute bytes
  AVATAR_MESSAGE_WEBCAM_AVAILABLE = 14,       // flag available
  AVATAR_MESSAGE_WEBCAM_VIEWED = 15,          // flag viewing
  AVATAR_MESSAGE_WEBCAM_FRAME = 16,           // image, value frame number
  AVATAR_MESSAGE_WEBCAM_SWITCH = 17,          // -
  AVATAR_MESSAGE_HIDE_WEBCAMS = 18,           // -
  AVATAR_MESSAGE_ANIMATION_OVERRIDE = 19,     // slot, sign animation
  AVATAR_MESSAGE_VOICE_LEVEL = 20,            // value level
  AVATAR_MESSAGE_ATTACHMENT_ANIMATIONS = 21,  // slot, extra four 32-byte animation keys
  AVATAR_MESSAGE_KINDS = 22,
};

// One change of one avatar; the fields a kind does not name stay zero.
struct avatar_message {
  uint32_t kind = 0;
  uint16_t avatar_id = 0;
  avatar_state state{};
  uint8_t sign[16] = {};
  uint8_t partner[16] = {};
  uint8_t flag = 0;
  uint8_t flag2 = 0;
  uint32_t slot = 0;
  uint32_t value = 0;
  std::vector<uint8_t> extra;
  pixel_image image;
};

// Any thread.
void post_avatar_message(avatar_message m);
void post_avatar_state(const avatar_state& state, uint16_t avatar_id);
// The render thread (and tests).
bool take_avatar_message(avatar_message& out);
size_t avatar_message_count();
// The world start: every queued message released unhandled.
void clear_avatar_messages();

enum avatar_command_kind_of_queue : uint32_t {
  AVATAR_QUEUE_MOVE = 0,        // u32 kind, u16 id, the 36-byte state
  AVATAR_QUEUE_REMOVE = 1,      // u32 kind, u16 id
  AVATAR_QUEUE_CHAT_SHAPE = 2,  // u32 kind, u16 id
};
// Any thread.
void push_avatar_move(uint16_t avatar_id, const avatar_state& state);
// How many moves were pushed since the process started (any thread): the
// world report's count of received moves.
uint64_t avatar_moves_pushed();
void push_avatar_removal(uint16_t avatar_id);
void push_avatar_chat_shape(uint16_t avatar_id);
// The motion table's pop (render thread): false when empty.
bool pop_avatar_command(std::vector<uint8_t>& record);
void clear_avatar_commands();
