// The server database as the server core reaches it: the schema globals
// (database handle, one table handle per schema row) and the open, count,
// close and upgrade calls.
#pragma once

#include "db/schema_server.h"
#include "db/upgrade_server.h"
