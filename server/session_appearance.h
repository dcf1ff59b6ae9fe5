// What the world thread owes the sessions about each other's appearance,
// after every tick: the containers that logged-in avatars use are touched
// once a day (so the 7-day rule never deletes them), personal animations
// end when their time is up, and a session that has just come near an
// avatar receives that avatar's whole appearance, its animations stopped
// first so that none stays stale.
#pragma once

#include <cstddef>
#include <cstdint>

// Entries of the running animations and the animation overrides.
constexpr size_t RUNNING_ANIMATION_MAX = 30;
constexpr size_t RUNNING_ANIMATION_ENTRY = 28;  // signature, u8 looping, 3, u32 end tick, u32 object
constexpr size_t ANIMATION_OVERRIDE_COUNT = 9;
constexpr size_t ANIMATION_OVERRIDE_ENTRY = 40;  // u8 set, user's signature, 3, u32 object, script's
constexpr uint32_t CONTAINER_USE_TOUCH_PERIOD_MS = 86400000;

// The step after each tick's commit (the tick's appearance task): the
// daily touch, the personal animations that are due, the near joins.
void treat_session_appearance(uint32_t now);
// Back to a fresh process (tests): the daily touch a day away.
void reset_session_appearance();
