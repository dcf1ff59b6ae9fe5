// The server's side of the weather and earthquake built-ins: a domain's
// weather as stored, the server's default weather, its store (through the
// domain colours' write, which keeps the texture references and tells the
// domain's visitors) and jobs to the avatars standing in a domain.
#pragma once

#include "script/machine.h"

void add_script_weather_services(script_world_services& w);
