// Placeholder until the real one is merged.
#include "client/session/appearance.h"

void set_skin_deadline(uint32_t) {}
void start_shape_thread() {}
void start_skin_thread(bool) {}
