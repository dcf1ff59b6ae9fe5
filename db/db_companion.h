// The companion file a database header may name: deleted with the database,
// and before a defragmented copy takes the database's place.
#pragma once

#include <string_view>

// Opens the database exclusively, checks its header and deletes the
// companion file it names, if any; the database file itself stays.
// 0 or the failing call's code.
int delete_database_companion(std::string_view name);
