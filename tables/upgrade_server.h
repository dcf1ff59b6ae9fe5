// Upgrades of the server database, run at every start after it is opened:
// the PARAMETER row of kind 7 keeps the program version that last opened
// the file and an upgrade level; each step above the stored level runs once,
// in order, inside one user transaction with the raising of the level.
#pragma once

#include <cstdint>

constexpr uint16_t server_database_version = 305;
constexpr uint32_t server_upgrade_level = 6;

// Code of a file that this program cannot take: a later version wrote it,
// or it holds rows of an earlier layout that this version does not convert.
constexpr int upgrade_err_refused = -1;

// The version check on the open server database (server_database and
// server_tables). 0, or a negative code after a trace line: the start
// cannot continue and nothing of the upgrade is committed.
[[nodiscard]] int upgrade_server_database();

// Runs the steps due for level and raises it; 0 or a negative code.
[[nodiscard]] int run_server_upgrade_levels(uint32_t& level);
