// Sound uses of the lock and owner types: the analysis accepts every one.
#include "core/thread_owner.h"

namespace {
checked_mutex table_lock;
int table_rows KEROVA_GUARDED_BY(table_lock) = 0;
owning_thread world_thread;
int world_tick KEROVA_GUARDED_BY(world_thread) = 0;

void add_row() KEROVA_REQUIRES(table_lock) { table_rows++; }
void step_world() KEROVA_REQUIRES(world_thread) { world_tick++; }
}  // namespace

int take_rows() {
  checked_lock g(table_lock);
  add_row();
  return table_rows;
}

void world_loop() {
  world_thread.claim();
  step_world();
  world_thread.release();
}

// An entry point reached through a handler table states its owner.
void world_handler() {
  world_thread.assert_held();
  step_world();
}
