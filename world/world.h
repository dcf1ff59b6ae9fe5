// The server world as the layers above see it: the world thread's tick
// steps, the world's start passes, and the world's tables and reads (the
// headers below). The server calls the world through this header alone.
//
// Lock order of the world: position_table_lock (world/near_far.h), then
// vehicle_pending_lock (world/vehicles.h, KEROVA_ACQUIRED_AFTER); no order
// is declared between appearance_lock (world/appearance.h) and them. None of
// them is held across a database call, so the database lock never nests
// inside them; jobs are put (the transport's locks) under position_table_lock.
#pragma once

#include <cstdint>

#include "world/appearance.h"
#include "world/container_references.h"
#include "world/area_quotas.h"
#include "world/area_reads.h"
#include "world/stored_containers.h"
#include "world/domain_colors.h"
#include "world/domain_forum.h"
#include "world/domain_info_replies.h"
#include "world/domain_membership.h"
#include "world/domain_reads.h"
#include "world/domain_search.h"
#include "world/geometry_cache.h"
#include "world/ext2_dom.h"
#include "world/heard_chat_lines.h"
#include "world/land_map.h"
#include "world/money_transfer.h"
#include "world/near_far.h"
#include "world/object_deletion.h"
#include "world/object_events.h"
#include "world/object_containers.h"
#include "world/object_ids.h"
#include "world/object_items.h"
#include "world/object_moves.h"
#include "world/object_meshes.h"
#include "world/object_permissions.h"
#include "world/particle_ends.h"
#include "world/ray_casting.h"
#include "world/smooth_moves.h"
#include "world/area_catch_up.h"
#include "world/start_passes.h"
#include "world/vehicles.h"
#include "world/zone_grid.h"
#include "world/world_output.h"
#include "world/world_records.h"

// ---- Tick steps of the world thread (channel 6) -------------------------

// Inside the tick's transaction, before the timers.
void treat_tcp_events();
void treat_elapsed_timers();
void treat_some_events();
// Ready to send: 0 or negative; more_to_send asks to be called again.
[[nodiscard]] int reply_load_containers(bool& more_to_send, int32_t session, uint8_t channel);
[[nodiscard]] int reply_enter_multiple_areas(bool& more_to_send, int32_t session, uint8_t channel);

// ---- Steps of channel 7 ---------------------------------------------------

void world_free_channel7_buffers(int32_t session);  // disconnected
[[nodiscard]] int reply_load_containers_slow(bool& more_to_send, int32_t session, uint8_t channel);

// ---- Start passes, in the main's order ------------------------------------

void world_create_keyed_tables();
void world_rebuild_texture_levels(uint8_t level, const uint8_t signature[16]);
void world_create_pending_change_tables();
