// Upgrades of the client databases. They keep no version record: each moves
// the rows of an earlier table into its successor and finds nothing to do
// once that table is empty, so all of them run at every start, each in its
// own user transaction. 0, or a negative code after a trace line.
#pragma once

// INVENTORY.DB: INCONTAINER5 re-paged into INCONTAINER6.
[[nodiscard]] int upgrade_inventory_containers();
// client-cache.db: CACHED_CONTAINER re-paged into CACHED_CONTAINER2.
[[nodiscard]] int upgrade_cached_containers();
// client-cache.db: the objects of the two earliest layouts (CACHED_OBJECT,
// then CACHED_OBJECT2). The cache can be refilled from the servers, so these
// rows are dropped, and the read marks of their areas with them, so that
// the next visit loads those areas whole again.
[[nodiscard]] int upgrade_cached_objects();
[[nodiscard]] int upgrade_cached_objects_2();
