// The server's side of the scripts' chat: lines said by objects and worn
// objects to the avatars in hearing range, messages queued to other
// scripts, the listener rows of scripts with a LISTEN handler and the
// delivery of heard public chat to them.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/machine.h"

// The chat services of the built-ins, added to the server's world services.
void add_script_chat_services(script_world_services& w);

// The owner key of the running script's object: its record's, or the
// wearer's for a worn object; zeros when neither is found.
void current_object_owner_key(const script_run_context& context, uint8_t out[16]);

// A script whose image handles LISTEN gets its listener row (range 256 m,
// filter "*") unless it has one; a worn object's row names its wearer.
void register_script_listener(const uint8_t script_id[8], const loaded_script& script);

// Anchored match: "*" any run of characters, "?" one, others equal.
bool listen_filter_matches(std::u16string_view filter, std::u16string_view line);

// Sessions in the world within range (hundredths of a metre) of a world
// position (x, z, y, 1/256 mm), with the object's allowance of 114 m when
// it moves or carries a sitter; increasing session numbers, at most
// capacity.
size_t collect_sessions_near_object(const uint8_t position[12], uint32_t object_id,
                                    uint32_t range, int32_t* list, size_t capacity);

// The world tick's delivery of the chat lines heard since the last tick to
// the listening scripts (inside the tick's transaction).
void deliver_heard_chat_lines();
