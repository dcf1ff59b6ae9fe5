#include "world/object_permissions.h"

#include <cstring>

#include "core/fatal.h"
#include "world/area_reads.h"
#include "world/domain_membership.h"
#include "world/domain_reads.h"

bool object_permission_allows(uint32_t kind, const uint8_t owner[16], uint16_t p, int8_t rank,
                              const uint8_t user[16]) {
  bool is_owner = std::memcmp(owner, user, 16) == 0;
  switch (kind) {
    case PERMISSION_MOVE:
      if (p & OBJECT_LOCKED) return false;
      return (p & OBJECT_ANYONE_MOVES) || is_owner || rank >= 4;
    case PERMISSION_DELETE:
      if (p & OBJECT_LOCKED) return false;
      return is_owner || rank >= 4;
    case PERMISSION_MODIFY:
      if (p & OBJECT_LOCKED) return false;
      if (!(p & OBJECT_OWNER_MODIFIES)) return false;
      return is_owner || (rank >= 4 && (p & OBJECT_RANK4_MODIFIES));
    case PERMISSION_TAKE:
      return is_owner || (rank >= 4 && (p & OBJECT_OWNER_SELLS) && (p & OBJECT_RANK4_TAKES));
    case PERMISSION_BUY:
      return is_owner || ((p & OBJECT_ANYONE_BUYS) && (p & OBJECT_OWNER_SELLS));
    case PERMISSION_OWNER_OR_RANK4:
      return is_owner || rank >= 4;
  }
  fatal_check_failed("object_permission_allows: kind");
}

bool object_allows(uint32_t kind, const uint8_t page0[object_record_size], const uint8_t user[16]) {
  return object_permission_allows(kind, page0 + object_page0::owner, permission_bits_of(page0),
                                  get_member_rank_at_position(user, object_area(page0).x, object_area(page0).y), user);
}
