// Steps of world services this server does not offer yet. None of them has
// data to work on: no area, object, timer or event exists without its
// service, so each step has nothing to do and reports itself complete.
#include <cstdint>
#include <vector>

#include "core/trace.h"
#include "world/world.h"

void world_free_session_buffers(int32_t) {}
// No script listens yet: the lines are taken so that the queue cannot grow.
void deliver_heard_chat_lines() {
  std::vector<heard_chat_line_record> taken;
  take_heard_chat_lines(taken);
}
void world_minute_step(uint32_t) {}
bool sea_object_step() { return true; }
void world_move_steps() {}
void world_session_periodic_jobs() {}
int reply_load_containers(bool& more, int32_t, uint8_t) {
  more = false;
  return 0;
}
int reply_enter_multiple_areas(bool& more, int32_t, uint8_t) {
  more = false;
  return 0;
}
void world_free_channel7_buffers(int32_t) {}
int reply_load_containers_slow(bool& more, int32_t, uint8_t) {
  more = false;
  return 0;
}
void world_create_keyed_tables() {}
void world_rebuild_texture_levels(uint8_t level, const uint8_t*) {
  trace_printf("warning: texture levels below level %u are not rebuilt by this server yet\n",
               unsigned(level));
}
void world_create_pending_change_tables() {}
