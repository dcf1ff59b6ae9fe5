// The periodic upkeep of logged-in sessions: once a second the channel-2
// thread takes the next batch of 64 session numbers (all 1024 in 300 s)
// and turns the activity that handlers reported into experience, activity
// score, rentable areas and the popularity of areas and domains.
#pragma once

#include <atomic>
#include <cstdint>

// rented_area_fraction of the area map (world/land_map.h): the upkeep
// grants more rentable areas while it is below one half.

// The most credit an NLQ row (per machine identifier) holds.
constexpr uint32_t NLQ_CREDIT_MAX = 42;

void periodic_session_upkeep();
// One session's credit for its activity bits on server day `day`.
void credit_activity(uint32_t bits, uint32_t day, int32_t session);
void refresh_ban_flags(int32_t session);
void count_area_presence(uint32_t t, uint8_t area_x, uint8_t area_y);
// Back to session 0 with an empty accumulator (tests).
void reset_upkeep_cursor();
