// The move-buffer walker shared by the decoder and the slot masks: one
// reading of the stored form, bounded at every step.
#include "scene/move_buffer.h"

#include <cstring>

#include "core/little_endian.h"

namespace {

// The mask word and bit that a command clears; false for codes 0 and 1.
bool command_slot(uint32_t code, const uint8_t* payload, int& index, int& bit) {
  switch (code) {
    case MOVE_JOB_END:
    case MOVE_JOB_DURATION:
      return false;
    case MOVE_SET_OBJECT_POSITION:
      index = 0, bit = 0;
      return true;
    case MOVE_SET_OBJECT_ROTATION:
      index = 0, bit = 1;
      return true;
    case MOVE_SET_MESH_LIGHT_2:
      bit = 5;
      break;
    case MOVE_SET_MESH_GLOW:
      bit = 7;
      break;
    case MOVE_SET_MESH_LIGHTNING:
      bit = 8;
      break;
    case MOVE_SET_MESH_TEXTURE:
      bit = 9;
      break;
    default:  // 2 to 8: bits 0 to 6 in code order
      bit = int(code) - 2;
      break;
  }
  index = int8_t(payload[0]);
  return true;
}

// Calls on_job(header bytes) at each job and on_command(code, payload) at
// each command, code 0 included; MOVE_BUFFER_INVALID at the first fault.
template <typename Job, typename Command>
int walk_move_buffer(std::span<const uint8_t> buffer, Job on_job, Command on_command) {
  if (buffer.size() < size_t(MOVE_HEADER_SIZE)) return MOVE_BUFFER_INVALID;
  size_t at = MOVE_HEADER_SIZE;
  while (at < buffer.size()) {
    if (buffer.size() - at < size_t(MOVE_JOB_HEADER_SIZE)) return MOVE_BUFFER_INVALID;
    on_job(buffer.data() + at);
    at += MOVE_JOB_HEADER_SIZE;
    while (at < buffer.size()) {
      if (buffer.size() - at < 4) return MOVE_BUFFER_INVALID;
      uint32_t code = load_u32(buffer.data() + at);
      if (code >= MOVE_CODE_COUNT) return MOVE_BUFFER_INVALID;
      size_t size = MOVE_PAYLOAD_SIZE[code];
      if (buffer.size() - at - 4 < size) return MOVE_BUFFER_INVALID;
      const uint8_t* payload = buffer.data() + at + 4;
      at += 4 + size;
      if (int status = on_command(code, payload); status < 0) return status;
      if (code == MOVE_JOB_END) break;
    }
  }
  return 0;
}

int clear_slot(uint16_t masks[MOVE_SLOT_MASKS], uint32_t code, const uint8_t* payload) {
  int index, bit;
  if (!command_slot(code, payload, index, bit)) return 0;
  if (index < 0 || index >= MOVE_SLOT_MASKS) return MOVE_BUFFER_INVALID;
  masks[index] = uint16_t(masks[index] & ~(1u << bit));
  return 0;
}

// A synchronised job keeps its delay modulo its duration, in [0, duration).
int finish_job(move_job& job, uint64_t duration) {
  if (duration > UINT32_MAX) return MOVE_BUFFER_INVALID;
  job.duration = uint32_t(duration);
  if (job.sync) {
    // The reduced delay must fit its signed field.
    if (job.duration == 0 || job.duration > uint32_t(INT32_MAX)) return MOVE_BUFFER_INVALID;
    int64_t delay = int64_t(job.sync_delay) % int64_t(job.duration);
    if (delay < 0) delay += job.duration;
    job.sync_delay = int32_t(delay);
  }
  return 0;
}

void clear_move(decoded_move& out) {
  std::memset(out.header, 0, sizeof out.header);
  out.jobs.clear();
  std::memset(out.slot_masks, 0, sizeof out.slot_masks);
  out.invalid = false;
}

}  // namespace

int compute_move_slot_masks(uint16_t masks[MOVE_SLOT_MASKS], std::span<const uint8_t> buffer) {
  for (int i = 0; i < MOVE_SLOT_MASKS; ++i) masks[i] = 0xFFFF;
  return walk_move_buffer(
      buffer, [](const uint8_t*) {},
      [&](uint32_t code, const uint8_t* payload) { return clear_slot(masks, code, payload); });
}

int decode_move_buffer(decoded_move& out, std::span<const uint8_t> buffer) {
  clear_move(out);
  if (buffer.size() < size_t(MOVE_HEADER_SIZE)) {
    out.invalid = true;
    return MOVE_BUFFER_INVALID;
  }
  if (load_u32(buffer.data()) != MOVE_VERSION) return 0;
  std::memcpy(out.header, buffer.data(), MOVE_HEADER_SIZE);

  move_job job{};
  uint64_t duration = 0;
  bool open = false;
  int status = 0;
  auto close_job = [&]() {
    if (!open) return 0;
    open = false;
    if (int s = finish_job(job, duration); s < 0) return s;
    if (!job.commands.empty()) out.jobs.push_back(std::move(job));
    return 0;
  };
  // The masks walk checks codes, payloads and mask indices; the jobs walk
  // below then meets only well-formed commands.
  uint16_t masks[MOVE_SLOT_MASKS];
  status = compute_move_slot_masks(masks, buffer);
  if (status == 0) status = walk_move_buffer(
      buffer,
      [&](const uint8_t* header) {
        job = {};
        job.repeat = header[0];
        job.sync = header[1];
        job.sync_delay = load_i32(header + 2);
        duration = 0;
        open = true;
      },
      [&](uint32_t code, const uint8_t* payload) {
        if (code == MOVE_JOB_END) return close_job();
        if (code == MOVE_JOB_DURATION) duration += load_u32(payload);
        move_command c{};
        c.code = code;
        std::memcpy(c.payload, payload, MOVE_PAYLOAD_SIZE[code]);
        job.commands.push_back(c);
        return 0;
      });
  if (status == 0) status = close_job();  // the last job may end at the buffer's end
  if (status < 0) {
    clear_move(out);
    out.invalid = true;
    return status;
  }
  std::memcpy(out.slot_masks, masks, sizeof masks);
  return 0;
}
