// Personal animations: an animation the user plays alone, or a pair of
// animations played with a partner once the partner grants it. The record
// sits in the appearance record; a timer ends those whose time is up.
// World thread only.
#pragma once

#include <cstdint>
#include <span>

// The personal-animation record inside the appearance record.
namespace personal_animation {
inline constexpr uint32_t state = 0;        // u32
inline constexpr uint32_t partner = 4;      // u16 avatar id
inline constexpr uint32_t first = 6;        // 16-byte signature
inline constexpr uint32_t second = 22;      // 16-byte signature
inline constexpr uint32_t timer_flag = 38;  // u8
inline constexpr uint32_t deadline = 40;    // u32 tick
inline constexpr uint32_t size = 44;
}  // namespace personal_animation

enum : uint32_t {
  PERSONAL_NONE = 0,
  PERSONAL_ALONE = 1,
  PERSONAL_WAITING = 2,       // for the partner's grant
  PERSONAL_WITH_PARTNER = 3,  // the asker
  PERSONAL_AS_PARTNER = 4,
};

uint8_t* personal_animation_record(int32_t session);

// EVENT_TYPE_START_STOP_ANIMATION (action 0 announce, 1 start, 2 stop) to
// the avatar (include_self) and its near viewers; then for 1 and 2 the stop
// menu shown or hidden for the avatar.
void send_personal_animation_action(bool include_self, const uint8_t signature[16],
                                    uint8_t action, int32_t session);
// Stops the session's personal animation and its partner's; quiet: the
// session itself is not told.
void end_personal_animation(int32_t session, bool quiet);
void start_personal_animation(int32_t session, const uint8_t first[16], bool with_partner,
                              const uint8_t second[16], uint16_t partner);
void grant_personal_animation(uint16_t asker, int32_t granting);
void set_personal_animation_deadline(uint8_t* record);

// The timer: ends every personal animation whose deadline passed, then
// re-arms at the nearest remaining one. Nothing before it is due.
void end_due_personal_animations();
// Recomputes the timer over the logged-in sessions.
void rearm_personal_animation_timer();
// Armed flag and due tick (tests).
bool personal_animation_timer(uint32_t& due);

int treat_request_set_personal_animation(std::span<const uint8_t> job, int32_t session,
                                         uint8_t channel);
int treat_request_authorization_personal_animation_granted(std::span<const uint8_t> job,
                                                           int32_t session, uint8_t channel);
