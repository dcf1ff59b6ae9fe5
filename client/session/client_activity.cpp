#include "client/session/client_activity.h"

void send_client_activity() {}
void update_traffic_scores() {}
void decay_traffic_scores(uint8_t[12]) {}
void on_server_session_lost(int32_t) {}
