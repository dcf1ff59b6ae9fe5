// Running-script slots: the in-memory tables that keep every running script
// ready to run. Identical compiled images are kept once (found by the
// SHA-256 digest of their bytes, counted by reference); each script has its
// own globals; a slot ties a script id to both. The work and parameter
// segments exist once for the whole server, so only one script runs at a
// time (the world thread's).
//
// Every call runs on a thread that holds the server database's transaction;
// the tables have no lock of their own. The tables are not saved: every
// start rebuilds them from the script items in state 2.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "script/machine.h"

// A script's globals size weight: ((image + 255) >> 8) + ((globals + 63) >> 6).
uint16_t script_size_weight(uint32_t image_length, uint32_t globals_size);

// Empties the three tables and makes the shared segments (server start).
void create_script_tables();

// Makes a running slot for the script: its image interned, fresh globals
// (the saved ones copied over when given; their length must match). The
// slot index, or -1 with a trace line when the image or the saved globals
// are refused (the caller stops that script, never the server).
int allocate_running_script(uint16_t& weight, const std::vector<uint8_t>* saved_globals,
                            std::span<const uint8_t> image, const uint8_t script_id[8]);

// Index of the shared copy of a loaded image; adds a reference.
uint32_t intern_code_image(loaded_script&& script);
uint32_t allocate_script_globals(uint32_t size);
loaded_script& get_code_image(uint32_t index);
std::vector<uint8_t>& get_script_globals(uint32_t index);

struct running_slot_data {
  uint32_t code_index;
  uint32_t globals_index;
};
uint32_t add_running_slot(const running_slot_data& data, const uint8_t script_id[8]);
// Slot index, or -1.
int find_running_script_index(const uint8_t script_id[8]);
running_slot_data running_slot(uint32_t index);

void release_code_image(uint32_t index);
void release_script_globals(uint32_t index);
void release_running_slot(const uint8_t script_id[8]);

// The server-wide work and parameter segments.
script_shared_segments& shared_script_segments();

// Stops the script of an item that is removed or replaced: its slot, its
// containers' references, its timers, events, scheduler row, listener,
// owner-login and parked rows.
void stop_and_deallocate_object_item(const uint8_t* row);
// Server start, one transaction: a slot for every script item in state 2,
// with its SERVER_RESTART and OWNER_LOGIN(false) events.
void allocate_all_running_scripts();

// For the statistics page and the tests.
struct script_table_counts {
  uint32_t images;
  uint64_t image_bytes;
  uint32_t globals;
  uint64_t globals_bytes;
  uint32_t slots;
};
script_table_counts get_script_table_counts();
uint32_t code_image_references(uint32_t index);
