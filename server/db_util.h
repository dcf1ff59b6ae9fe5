// The server's rule that an unexpected database result ends the process
// (db_expect, from the engine's face); the little-endian field helpers come
// along for the handlers that use both.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "core/little_endian.h"
#include "db/db_expect.h"
