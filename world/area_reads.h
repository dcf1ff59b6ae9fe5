// Reads of the area table (AREA_QUOTAS) that decide where an avatar may
// arrive: which domain owns an area, and the first area of a domain. The
// callers hold the server database's transaction; a database result other
// than found or not found ends the process.
#pragma once

#include <cstdint>

#include "tables/area_quotas_table.h"

// The area's row; false when the area has none.
bool read_area_row(uint8_t x, uint8_t y, uint8_t row[area_quotas_table::row_size]);

// The area's domain when its row exists and names a domain (state 1), else
// 0; exists tells whether a row was there at all (no row: the sea).
uint32_t area_owner_domain(uint8_t x, uint8_t y, bool& exists);

// The row of the area names the domain (whatever its state byte says).
bool area_names_domain(uint8_t x, uint8_t y, uint32_t domain);

// The first area of the domain in the order of the "list" index (domain,
// x, y); false when the domain has none.
bool first_area_of_domain(uint32_t domain, uint8_t& x, uint8_t& y);

// World positions: the top byte of x and z is the area column and row.
inline uint8_t area_column_of(uint32_t x) { return uint8_t(x >> 24); }
inline uint8_t area_row_of(uint32_t z) { return uint8_t(z >> 24); }
