// The server's port for the world-access built-ins of the script machine,
// and the world-thread steps that go with them.
#pragma once

#include <cstdint>

#include "script/machine.h"

// Puts the port and the run's object, area and rank readers into the
// machine's services.
void fill_world_access_services(script_world_services& w);
// Channel 6 session end: scripts parked until this wearer's worn list
// arrives go on (the list never comes), their PAUSEdt rows deleted.
void release_scripts_waiting_for_wearer(int32_t session);
// The arm power the built-in set_arm_power gave the session (0 unset).
int32_t session_arm_power(int32_t session);
