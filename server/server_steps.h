// The steps of the server's own services, the scripts and the exchanges
// between servers that the channel threads run besides their jobs. The
// world's steps are declared by world/world.h.
#pragma once

#include <cstdint>

// Channel 0.
void world_end_avatar_state(int32_t session);          // disconnected: movement and vehicle state
void world_clear_position_and_voice(int32_t session);  // closed: position record, voice, listener
void channel0_16ms_steps(uint32_t now);
void channel0_40ms_step(uint32_t now);

// Channel 2.
void periodic_session_upkeep();

// Channel 6, the world thread.
void expire_domain_bans();  // every 60 s, inside the tick's transaction
// Inside the tick's transaction, after the world's steps.
void post_queued_server_messages();

// Channel 7.
void end_domain_list_request(int32_t session);
void end_keep_alive_request(int32_t session);
void world_free_channel7_structures(int32_t session);  // closed
void close_backup_stream(int32_t session);
void domain_list_step();
void keep_alive_step();
void image_relay_step();
[[nodiscard]] int send_event_get_backup(bool& more_to_send, int32_t session, uint8_t channel);

// Start passes of the server world and the script side, in the main's order.
void world_load_areas_and_domains();  // after display_map: DOMAIN5 and EXT2_DOM tables
void scripts_resume_parked_events();
void scripts_create_tables();
void scripts_start();
void world_create_position_sets();

// Finishes a pending self-update of the program file; true when this start
// follows one.
bool server_self_update();
