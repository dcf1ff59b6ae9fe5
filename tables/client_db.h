// The database side of the client's start: a restored inventory taking
// effect, opening both databases, the one-time defragmentation, the
// free-space rule of the cache and the upgrades; and setting a damaged cache
// aside so that the next start makes a new one.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr char inventory_restore_file_name[] = "INVENTORY.DB.NEW";
// A restored copy that fails its check is moved here and the inventory kept.
inline constexpr char inventory_restore_failed_name[] = "INVENTORY.DB.NEW-has-errors";
inline constexpr char damaged_cache_file_name[] = "client-cache-has-errors.db";
// Below this much free space on its drive the cache is deleted at start.
constexpr uint64_t cache_free_space_minimum = 16106127360ULL;  // 15 GiB

struct client_database_start {
  // In: the user's one-time request to defragment both files.
  bool defragment_requested = false;
  // Out.
  bool cache_deleted_for_space = false;   // tell the user to free 15 GB
  bool cache_set_aside = false;           // a damaged cache was replaced at this start
  bool restore_applied = false;           // INVENTORY.DB.NEW became the inventory
  bool restore_refused = false;           // it failed its check; the inventory stayed as it was
  bool clear_defragment_request = false;  // the caller clears the setting and saves the settings
};

// Runs the whole database side of the start in the program's folder. 0; -32
// or -33 when another running client holds one of the files (the caller
// tells the user); any other code ends the start (traced).
[[nodiscard]] int open_client_databases(client_database_start& start);

// Makes INVENTORY.DB.NEW the inventory when it exists: it is opened and
// checked first, the inventory is kept until the swap, and the swap is one
// atomic rename. 1 when it was applied, 0 when there was nothing to apply,
// negative when the copy failed its check (it is moved aside) or the
// inventory is in use by another client (the copy stays for the next start).
[[nodiscard]] int apply_inventory_restore();

// The codes that mean the cache file is damaged.
bool is_cache_damage_code(int code);
// When code is a damage code: closes the cache, deletes any earlier
// "client-cache-has-errors.db" and moves the cache file to that name; true
// when it did.
bool set_aside_damaged_cache(int code);

// Tests only: where the free space of the cache's drive comes from
// (nullptr: the disk itself).
void set_free_space_source_for_tests(int (*source)(std::string_view path, uint64_t& free_bytes));
