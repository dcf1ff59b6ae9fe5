// The periodic upkeep of logged-in sessions: once a second the channel-2
// thread takes the next batch of 64 session numbers (all 1024 in 300 s)
// and turns the activity that handlers reported into experience, activity
// score, rentable areas and the popularity of areas and domains.
#pragma once

#include <atomic>
#include <cstdint>

// rented_area_fraction of the area map (world/land_map.h): the upkeep
// grants more rentable areas while it is below one half.

// SIGNATURE2 fields.
constexpr uint32_t USER_ROW_SIZE = 2000;
constexpr uint32_t USER_EXPERIENCE = 532;
constexpr uint32_t USER_ACTIVITY_SCORE = 1221;
// NLQ rows, per machine identifier.
constexpr uint32_t NLQ_ROW_SIZE = 68;
constexpr uint32_t NLQ_LAST_DAY = 16, NLQ_AREA_COUNT = 20, NLQ_CREDIT = 24;
constexpr uint32_t NLQ_CREDIT_MAX = 42;
// Ban rows: expiry stamp.
constexpr uint32_t BAN_ROW_SIZE_BYTES = 48, BAN_EXPIRY = 24;
// Popularity: AREA_QUOTAS (float, u32 time in 5-minute units), DOMAIN5.
constexpr uint32_t AREA_ROW_SIZE = 456, AREA_DOMAIN = 2, AREA_POPULARITY = 13, AREA_POPULARITY_TIME = 17;
constexpr uint32_t DOMAIN_ROW_SIZE_BYTES = 732, DOMAIN_POPULARITY = 344, DOMAIN_POPULARITY_TIME = 348;

void periodic_session_upkeep();
// One session's credit for its activity bits on server day `day`.
void credit_activity(uint32_t bits, uint32_t day, int32_t session);
void refresh_ban_flags(int32_t session);
void count_area_presence(uint32_t t, uint8_t area_x, uint8_t area_y);
// Back to session 0 with an empty accumulator (tests).
void reset_upkeep_cursor();
