// The small requests the client sends about another avatar, each written
// down once: whether to view its webcam, at what volume to hear its voice,
// and its basic information. The callers put the built bytes on the
// channel named beside each layout.
//
//   REQUEST_TYPE_VIEW_WEBCAM                   channel 4,  7 bytes:
//     0 u32 job type, 4 u16 avatar id, 6 u8 1 start viewing / 0 stop
//   REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME  channel 2, 10 bytes:
//     0 u32 job type, 4 u16 avatar id, 6 u32 volume in percent
//   REQUEST_TYPE_GET_AVATAR_BASIC_INFO         channel 4,  6 bytes:
//     0 u32 job type, 4 u16 avatar id
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/little_endian.h"
#include "net/job_types.h"

inline constexpr size_t VIEW_WEBCAM_JOB_SIZE = 7;
inline constexpr size_t VOICE_VOLUME_JOB_SIZE = 10;
inline constexpr size_t AVATAR_BASIC_INFO_JOB_SIZE = 6;
inline constexpr uint8_t VIEW_WEBCAM_CHANNEL = 4;
inline constexpr uint8_t VOICE_VOLUME_CHANNEL = 2;
inline constexpr uint8_t AVATAR_BASIC_INFO_CHANNEL = 4;
// What the client asks for a blocked speaker and for any other.
inline constexpr uint32_t VOICE_VOLUME_BLOCKED = 0;
inline constexpr uint32_t VOICE_VOLUME_FULL = 100;

inline void build_view_webcam_job(uint16_t avatar_id, bool on,
                                  std::span<uint8_t, VIEW_WEBCAM_JOB_SIZE> out) {
  store_u32(out.data(), REQUEST_TYPE_VIEW_WEBCAM);
  store_u16(out.data() + 4, avatar_id);
  out[6] = on ? 1 : 0;
}

inline void build_voice_volume_job(uint16_t avatar_id, uint32_t volume,
                                   std::span<uint8_t, VOICE_VOLUME_JOB_SIZE> out) {
  store_u32(out.data(), REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME);
  store_u16(out.data() + 4, avatar_id);
  store_u32(out.data() + 6, volume);
}

inline void build_avatar_basic_info_job(uint16_t avatar_id,
                                        std::span<uint8_t, AVATAR_BASIC_INFO_JOB_SIZE> out) {
  store_u32(out.data(), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  store_u16(out.data() + 4, avatar_id);
}
