// Move buffers: a script's timed changes of an object and its meshes, as
// the server stores them (container type 8) and the client plays them.
//
// Stored form, little-endian:
//   header, 32 bytes: version u32 (only 2 is decoded), start i64 at 4 and
//     end i64 at 12 on the server clock (100-ns ticks), the rest as written
//   jobs to the end of the buffer: repeat u8, sync u8, sync delay i32 (ms),
//     then commands, each a u32 code below 15 and a payload whose size
//     depends on the code alone (MOVE_PAYLOAD_SIZE); code 0 ends the job,
//     code 1 waits its u32 payload in milliseconds.
// Slot masks: 33 u16, word 0 the object (bit 0 position, bit 1 rotation),
// word m mesh m (bits 0-9 the mesh action kinds); a command clears the bit
// it drives, so a set bit is an action the move leaves alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

inline constexpr int MOVE_HEADER_SIZE = 32;
inline constexpr int MOVE_JOB_HEADER_SIZE = 6;
inline constexpr uint32_t MOVE_VERSION = 2;
inline constexpr uint32_t MOVE_CODE_COUNT = 15;
inline constexpr int MOVE_SLOT_MASKS = 33;
inline constexpr int MOVE_PAYLOAD_MAX = 17;
inline constexpr uint8_t MOVE_PAYLOAD_SIZE[MOVE_CODE_COUNT] = {0, 4, 7, 9, 2, 4, 2, 7,
                                                              10, 12, 8, 8, 4, 2, 17};

enum move_code : uint32_t {
  MOVE_JOB_END = 0,                 //          ends the job
  MOVE_JOB_DURATION = 1,            // u32 ms   wait
  MOVE_SET_MESH_POSITION = 2,       // mesh     mask bit 0
  MOVE_SET_MESH_ROTATION = 3,       // mesh     mask bit 1
  MOVE_SET_MESH_ACTIVE = 4,         // mesh     mask bit 2
  MOVE_SET_MESH_COLOR = 5,          // mesh     mask bit 3
  MOVE_SET_MESH_TRANSPARENCY = 6,   // mesh     mask bit 4
  MOVE_SET_MESH_LIGHT = 7,          // mesh     mask bit 5 (first form)
  MOVE_SET_MESH_UV = 8,             // mesh     mask bit 6
  MOVE_SET_OBJECT_POSITION = 9,     // object   mask 0 bit 0
  MOVE_SET_OBJECT_ROTATION = 10,    // object   mask 0 bit 1
  MOVE_SET_MESH_LIGHT_2 = 11,       // mesh     mask bit 5 (second form)
  MOVE_SET_MESH_GLOW = 12,          // mesh     mask bit 7
  MOVE_SET_MESH_LIGHTNING = 13,     // mesh     mask bit 8
  MOVE_SET_MESH_TEXTURE = 14,       // mesh     mask bit 9
};

struct move_command {
  uint32_t code;
  uint8_t payload[MOVE_PAYLOAD_MAX];  // MOVE_PAYLOAD_SIZE[code] bytes used
};

struct move_job {
  uint8_t repeat;
  uint8_t sync;
  int32_t sync_delay;  // ms; for a synchronised job within [0, duration)
  uint32_t duration;   // ms, the sum of the job's waits
  std::vector<move_command> commands;
};

// The parsed move the move-job player walks every frame.
struct decoded_move {
  uint8_t header[MOVE_HEADER_SIZE];
  std::vector<move_job> jobs;
  uint16_t slot_masks[MOVE_SLOT_MASKS];
  // Set for a buffer that no server accepts (see decode_move_buffer): the
  // player drops such a move.
  bool invalid;
};

// The status of a malformed buffer.
inline constexpr int MOVE_BUFFER_INVALID = -1;

// Parses a move buffer. A version other than 2 gives an empty move (no
// jobs, all masks 0) and 0. A short header, a truncated job header or code,
// a code of 15 or more, a payload past the end, a mask index outside 0..32,
// a synchronised job of duration 0 or past 2^31 - 1 ms, or a duration past
// 32 bits, gives an
// empty move marked invalid and MOVE_BUFFER_INVALID. Jobs without commands
// are dropped.
[[nodiscard]] int decode_move_buffer(decoded_move& out, std::span<const uint8_t> buffer);

// The 33 slot masks of a buffer: all bits set, then each command clears the
// bit of the action it drives. MOVE_BUFFER_INVALID (masks as far as walked)
// on a malformed buffer, else 0. The server's script machine computes the
// same masks when it queues a move: compute_move_change_masks is this one
// function under its other name.
[[nodiscard]] int compute_move_slot_masks(uint16_t masks[MOVE_SLOT_MASKS],
                                          std::span<const uint8_t> buffer);
[[nodiscard]] inline int compute_move_change_masks(std::span<const uint8_t> buffer,
                                                   uint16_t masks[MOVE_SLOT_MASKS]) {
  return compute_move_slot_masks(masks, buffer);
}
