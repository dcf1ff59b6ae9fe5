// The server database as the server core reaches it: the schema globals
// (database handle, one table handle per schema row) and the open, count,
// close and upgrade calls.
#pragma once

#include "tables/schema_server.h"
#include "tables/upgrade_server.h"
