// The slow periodic duties of the channel-6 loop: the activity report once
// a minute and the traffic scores of the current server every five
// minutes, and the loop's reaction to the loss of the server session.
#pragma once

#include <cstdint>

void send_client_activity();
void update_traffic_scores();
// Brings a 12-byte score block {u32 periods, f32 30-day, f32 1-day} to now.
void decay_traffic_scores(uint8_t block[12]);
void on_server_session_lost(int32_t session);
