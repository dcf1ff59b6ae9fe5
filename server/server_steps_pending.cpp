// Steps of server services this server does not offer yet. None of them has
// data to work on: no script, backup stream or exchange exists without its
// service, so each step has nothing to do and reports itself complete.
#include <array>
#include <vector>

#include "core/little_endian.h"
#include "core/trace.h"
#include "server/daily_schedule.h"
#include "server/login.h"
#include "server/server_steps.h"
#include "server/sessions.h"

void world_free_channel7_structures(int32_t session) { release_update_supplier(session); }

// The program file does not replace itself yet: no start follows an update.
bool server_self_update() { return false; }
