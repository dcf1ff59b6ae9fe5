// Fault: a record of the world thread written off its path.
#include "core/thread_owner.h"

owning_thread world_thread;
int world_tick KEROVA_GUARDED_BY(world_thread) = 0;

void tick_elsewhere() { world_tick++; }
