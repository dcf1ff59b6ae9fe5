// Script event queues and the scheduler. Each script has an ordered queue
// of event rows (SCRIPT_QUEUE3); each script with a waiting event has one
// SCHEDULER_QUEUE row whose float priority (stored as its bits, smaller
// first) decides who runs next; parked scripts carry 1,000,000 on top and
// a PAUSEdt row. The world thread takes one event of the best script at a
// time and hands it to the script machine. Everything runs inside the
// caller's transaction under the global database lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "script/machine.h"

// Event kinds of the script language, by event index.
enum : uint32_t {
  SCRIPT_EVENT_START = 0,
  SCRIPT_EVENT_TIMER = 1,
  SCRIPT_EVENT_TOUCH = 2,
  SCRIPT_EVENT_SERVER_RESTART = 3,
  SCRIPT_EVENT_MESSAGE_RECEIVED = 4,
  SCRIPT_EVENT_CLICK_AVATAR = 5,
  SCRIPT_EVENT_COLLISION = 6,
  SCRIPT_EVENT_LISTEN = 7,
  SCRIPT_EVENT_MENU_SELECTED = 8,
  SCRIPT_EVENT_TCP_RECEIVED = 10,
  SCRIPT_EVENT_TCP_DISCONNECTED = 11,
  SCRIPT_EVENT_CHILD_DIED = 14,
  SCRIPT_EVENT_COLLISION_VEHICLE_AVATAR = 18,
  SCRIPT_EVENT_COLLISION_VEHICLE_VEHICLE = 19,
  SCRIPT_EVENT_OWNER_LOGIN = 20,
  SCRIPT_EVENT_AVATAR_UNSITS = 21,
  SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT = 22,
  SCRIPT_EVENT_KEROVA_MESSAGE_RECEIVED = 23,
  SCRIPT_EVENT_APP_RESPONSE = 26,
  SCRIPT_EVENT_APP_FRIEND = 27,
  SCRIPT_EVENT_CONTROL_KEYS = 28,
  SCRIPT_EVENT_CAMERA_FOCUS = 29,
};

constexpr float every_pass_priority = 1024.0f;
constexpr float parked_priority = 1000000.0f;
// A limited producer is refused once last - first exceeds this.
constexpr uint64_t limited_queue_span = 100;

// Appends (or, for a suspended run, puts in front) one event; true when
// inserted, false when the queue is full for a limited producer. The first
// event of an empty queue enters the script in SCHEDULER_QUEUE.
bool queue_script_event(const uint8_t script_id[8], float priority, uint32_t event,
                        std::span<const uint8_t> data, bool limited, bool at_front);

// The event being run: one record for the process, the world thread's.
struct current_script_event {
  uint8_t script_id[8];
  uint32_t event;
  bool continuation;
  std::array<uint8_t, event_data_limit> data;
  uint32_t length;
};
current_script_event& current_event();
script_run_context& current_run_context();

// k of a throttled priority (1024 < p < 1,000,000): round(log2 p) - 9 with
// ties to even; 0 for priorities that run at every pass.
int scheduler_throttle_bits(float priority);

// Takes the first event of the best script when it is due at this pass.
bool take_next_script_event(current_script_event& out);
// Runs at most one event; false when nothing was taken.
bool run_next_script_event();
// Runs the current event on the script's slot through the script machine.
void run_script_event(bool continuation);
// Loads a suspended run's saved segments back (the item row is changed:
// signatures zeroed, references dropped). 0, or -1 when they are unusable.
int restore_suspended_run(uint8_t* item_row);

// value = value x 0.5^((h - h_last) / 24) + 1 at the current hour; the row
// is changed, not written. Returns the new value.
float update_activity_value(uint8_t* item_row);
// The value decayed to the hour, without the +1.
float decayed_activity(const uint8_t* item_row, uint32_t hour);

// Start passes.
void resume_parked_scripts();
void drop_stale_tcp_events();

// The world thread's loop gives way after this many milliseconds.
constexpr uint32_t script_loop_budget_ms = 48;
// Pass counter of the loop (incremented once per call).
uint32_t scheduler_pass_counter();
void set_scheduler_pass_counter_for_tests(uint32_t value);
// 1 while the channel-7 thread that sends slow containers waits for its
// transaction (written by that thread, read by the world thread).
extern std::atomic<uint8_t> channel7_sender_waiting;
// Tests: the clock the loop reads for its budget (nullptr: the tick).
void set_script_loop_clock_for_tests(uint32_t (*clock)());

// The server's half of a run's end: saves or suspends, or stops the script
// with its report. result is the machine's code; script holds the run's
// globals.
void finish_script_run(int result, loaded_script& script, script_run_context& context);
