// The queue of a script's moves: a finished move buffer validated against
// the object's state after its queued moves, stored as a MOV container and
// turned into the object's OBJECT_MOVE rows (start, area crossings, final
// state, end marker), which the world's tick applies. World thread, inside
// the tick's transaction.
#pragma once

#include <cstdint>
#include <span>

#include "script/machine.h"
#include "script/move_jobs.h"

constexpr uint32_t move_chain_limit = 128;

// The move services of the built-ins, added to the server's world services.
void add_script_move_services(script_world_services& w);

// The state of the object before any move: its page 0 and meshes.
void init_move_target_state(const uint8_t* page0, uint8_t target[move_target_state_size]);

// 0, move_rule_broken or -1 (message in the context's error text).
[[nodiscard]] int queue_object_move(script_run_context& context, std::span<const uint8_t> buffer,
                                    bool check_rights);
// Applies the object's rows in due order (only the final states, or all)
// and deletes them.
void stop_object_moves(uint32_t object_id, bool only_final_states);
// stop_move: the object ends in the state after its last queued move.
void stop_move(script_run_context& context);
int nb_queued_moves(uint32_t object_id);
float rest_move_duration(uint32_t object_id);
