// Who may do what with an object: the rules over the object's permission
// bits, its owner and the user's rank in the domain of the object's area.
#pragma once

#include <cstdint>

#include "world/world_records.h"

enum permission_kind : uint32_t {
  PERMISSION_MOVE = 0,
  PERMISSION_DELETE = 1,
  PERMISSION_MODIFY = 2,
  PERMISSION_TAKE = 3,
  PERMISSION_BUY = 4,
  PERMISSION_OWNER_OR_RANK4 = 5,
};

// permission_bits of page 0.
enum : uint16_t {
  OBJECT_LOCKED = 0x0001,
  OBJECT_ANYONE_MOVES = 0x0002,
  OBJECT_ANYONE_BUYS = 0x0004,
  OBJECT_OWNER_SELLS = 0x0010,
  OBJECT_OWNER_MODIFIES = 0x0020,
  OBJECT_RANK4_TAKES = 0x0100,
  OBJECT_RANK4_MODIFIES = 0x0200,
};

// A kind outside 0..5 stops the process.
bool object_permission_allows(uint32_t kind, const uint8_t owner[16], uint16_t permission_bits,
                              int8_t rank, const uint8_t user[16]);


// The kind allowed on the page-0 record for the user, with the user's rank
// in the record's area.
bool object_allows(uint32_t kind, const uint8_t page0[object_record_size], const uint8_t user[16]);
