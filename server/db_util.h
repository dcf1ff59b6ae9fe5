// The server's rule that an unexpected database result ends the process;
// the little-endian field helpers come along for the handlers that use both.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "core/little_endian.h"

// Ends the process through the crash report unless the result is 0 or
// positive, or one of the accepted codes (0 stands for none); traces
// "error: <what> returned <code>" first. Returns the result.
int db_expect(int result, const char* what, int accepted = 0, int accepted2 = 0);
