// The server's port for the world-access built-ins of the script machine,
// and the world-thread steps that go with them.
#pragma once

#include <cstdint>

#include "script/machine.h"

struct app_table_entry;

// Puts the port and the run's object, area and rank readers into the
// machine's services.
void fill_world_access_services(script_world_services& w);
// APP_RESPONSE {user, app, best server, best object} to the asking object's scripts.
void queue_app_response(const app_table_entry& e);
// Channel 6 session end: scripts parked until this wearer's worn list
// arrives go on (the list never comes), their PAUSEdt rows deleted.
void release_scripts_waiting_for_wearer(int32_t session);
