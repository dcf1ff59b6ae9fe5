// The slow periodic duties of the channel-6 loop: the activity report once
// a minute and the traffic scores of the current server every five
// minutes, and the loop's reaction to the loss of the server session.
//
// Both duties run on the cnet6 thread and read the tick and the wall clock
// of platform/clock.h (tests drive a manual clock). The activity bits come
// from the input handling (gui/client_input.h), taken and cleared in one
// atomic step, so a bit set meanwhile waits for the next report.
#pragma once

#include <cstdint>

inline constexpr uint32_t activity_report_period_ms = 60000;
inline constexpr uint32_t traffic_score_period_ms = 300000;
// Byte offset of the score block in a SERVER_URL2 row:
// {u32 periods, f32 30-day score, f32 1-day score}.
inline constexpr uint32_t traffic_score_block = 630;

// REQUEST_TYPE_CLIENT_ACTIVITY at most once a minute and only for a minute
// with activity; outside the world (or with privilege flag 3) the bits are
// dropped unsent.
void send_client_activity();
// +1.0 on both scores of the current server's SERVER_URL2 row every five
// minutes in the world, after the first five.
void update_traffic_scores();
// Brings a 12-byte score block {u32 periods, f32 30-day, f32 1-day} to now
// (periods of five minutes since 1601).
void decay_traffic_scores(uint8_t block[12]);
// The MD5 key of the current server's SERVER_URL2 row: the 256-byte host
// field, then the port as u16.
void current_server_list_key(uint8_t key[16]);
void on_server_session_lost(int32_t session);

// Tests: both duties as after start-up (nothing reported, scores unarmed).
void reset_client_activity_for_tests();
