// The script clock, the timers scripts set, and the producers of script
// events that the server core owns: the requests by which a client reports
// what its user did to a scripted object, and the script lock by which
// clients that show one script item learn that one of them edits it.
//
// The script clock counts 100-ns units while the server runs and stands
// still while it does not: it is stored in PARAMETER kind 1 at most a
// minute behind, and a jump of the system clock of more than two minutes
// is not counted.
#pragma once

#include <cstdint>
#include <span>

// Server start, after the slots are made.
void start_script_clock();
int64_t get_script_clock();
int64_t read_stored_script_clock();
void store_script_clock(int64_t value);
// Tests: forget the clock so that the next start reads it again.
void forget_script_clock_for_tests();

// Sets (or re-times) timer nr of the script: one TIMER_QUEUE row per
// (script, timer number).
void set_script_timer(const uint8_t script_id[8], uint32_t nr, int64_t due);

// Every due timer becomes a TIMER event (inside the tick's transaction).
void treat_elapsed_timers();

// Fan-outs of one event: to every running script of the object that
// handles it, or to one script item. The key's user must have at least
// min_rank in the domain of the object's area (a zero key always may).
void queue_object_script_event(const uint8_t key[16], uint32_t object_id, uint32_t event,
                               std::span<const uint8_t> data, bool coalesce,
                               bool own_transaction, int8_t min_rank);
void queue_event_to_script_item(const uint8_t key[16], const uint8_t script_id[8],
                                uint32_t event, std::span<const uint8_t> data, bool coalesce,
                                bool own_transaction, int8_t min_rank);
// The fan-out to the object's scripts without the rank test (worn objects
// too), inside the caller's transaction.
void queue_object_items_event(const uint8_t key[16], uint32_t object_id, uint32_t event,
                              std::span<const uint8_t> data, bool coalesce);
// The same to every running script item of that exact name (the name ends
// at its first zero byte), inside the caller's transaction.
void queue_named_script_items_event(const uint8_t key[16], const uint8_t name[32], uint32_t event,
                                    std::span<const uint8_t> data, bool coalesce);

// Channel 6 session end: the session's script lock is given back.
void release_script_lock(int32_t session);
// The session's script lock record (tests).
struct script_lock_record {
  uint32_t object_id;
  uint32_t item_nr;
  uint8_t locked;
};
script_lock_record script_lock_of(int32_t session);
