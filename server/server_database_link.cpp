// Stand-ins while the server schema has not landed: the server refuses to
// open its database rather than run without one.
#include "server/server_database_link.h"

#ifdef KEROVA_SERVER_SCHEMA_PENDING
#include "core/trace.h"

int server_database = -1;
int server_tables[server_table_count] = {};

int open_server_database(const char*) {
  trace_printf("error: open_server_database() : the server schema is not part of this build\n");
  return -1;
}
uint64_t get_server_transaction_count() { return 0; }
int close_server_database() { return -1; }
int upgrade_server_database() { return -1; }
#endif
