// What the world thread owes the sessions about each other's appearance,
// after every tick: the containers that logged-in avatars use are touched
// once a day (so the 7-day rule never deletes them), personal animations
// end when their time is up, and a session that has just come near an
// avatar receives that avatar's whole appearance, its animations stopped
// first so that none stays stale.
#pragma once

#include <cstddef>
#include <cstdint>

// The personal-animation record inside the appearance record.
namespace personal_animation {
constexpr size_t state = 0;         // u32: 0 none, 1 alone, 2 waiting, 3 with partner, 4 as partner
constexpr size_t partner = 4;       // u16 avatar id
constexpr size_t first = 6;         // 16-byte signature
constexpr size_t second = 22;       // 16-byte signature
constexpr size_t timer_flag = 38;   // u8
constexpr size_t deadline = 39;     // u32 tick
constexpr size_t size = 43;
}  // namespace personal_animation

// Entries of the running animations and the animation overrides.
constexpr size_t RUNNING_ANIMATION_MAX = 30;
constexpr size_t RUNNING_ANIMATION_ENTRY = 28;  // signature, u8 looping, 3, u32 end tick, u32 object
constexpr size_t ANIMATION_OVERRIDE_COUNT = 9;
constexpr size_t ANIMATION_OVERRIDE_ENTRY = 40;  // u8 set, user's signature, 3, u32 object, script's
constexpr size_t WORN_ATTACHMENT_SLOTS = 32;
constexpr size_t WORN_ATTACHMENT_SLOT = 208;  // u8 in use, 16-byte object container signature, ...
constexpr uint32_t CONTAINER_USE_TOUCH_PERIOD_MS = 86400000;

// The worn attachments' own share (their mesh tables and animation
// blocks), set by that service; null until it is there. The first sends a
// slot's mesh entries and animation to a viewer, the second touches the
// containers the session's worn meshes and their animations use.
extern void (*send_worn_attachment_details_hook)(int32_t viewer, uint16_t avatar_id, uint32_t slot,
                                                  const uint8_t slot_bytes[WORN_ATTACHMENT_SLOT]);
extern void (*touch_worn_attachment_containers_hook)(int32_t session);

// EVENT_TYPE_START_STOP_ANIMATION {avatar id of s, signature, action} to s
// itself when include_self, then to every session near s; then for action
// 1 EVENT_TYPE_SHOW_STOP_MENU {1} to s, for action 2 {0}.
void send_personal_animation_action(bool include_self, const uint8_t signature[16], uint8_t action,
                                    int32_t s);
// Ends the personal animation of s (its partner's too), with its stops
// unless quiet; the record is cleared and the timer re-armed.
void end_personal_animation(int32_t s, bool quiet);
// The personal-animation timer at the smallest remaining time of the
// logged-in sessions whose record has its timer flag (none: not armed).
void rearm_personal_animation_timer(uint32_t now);

// The step after each tick's commit (the tick's appearance task).
void treat_session_appearance(uint32_t now);
// Back to a fresh process (tests): no timer armed, the daily touch a day away.
void reset_session_appearance();
