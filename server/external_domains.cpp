// At start, after the area map: the table of listed domains by server.
#include "db/db.h"
#include "db/transaction_guard.h"
#include "server/db_util.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/statistics.h"
#include "server/server_steps.h"
#include "world/world.h"

void world_load_areas_and_domains() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "world_load_areas_and_domains()");
  load_external_domains(server_identifier, get_server_day_clock(288));
  transaction.commit_or_stop("world_load_areas_and_domains()");
}
