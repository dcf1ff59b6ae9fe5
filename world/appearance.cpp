#include "world/appearance.h"

#include <cstring>

#include "core/fatal.h"
#include "core/thread_owner.h"

checked_mutex appearance_lock;
avatar_appearance_record avatar_appearance_records[APPEARANCE_RECORD_COUNT];

namespace {
avatar_appearance_record& record_of(int32_t session) {
  if (session < 0 || session >= int32_t(APPEARANCE_RECORD_COUNT))
    fatal_check_failed("appearance: session number");
  return avatar_appearance_records[session];
}
}  // namespace

void reset_avatar_appearance(int32_t session, uint8_t appearance_kind) {
  avatar_appearance_record& r = record_of(session);
  checked_lock g(appearance_lock);
  std::memset(r.bytes, 0, sizeof r.bytes);
  r.bytes[APPEARANCE_KIND] = appearance_kind;
}

uint8_t avatar_appearance_kind(int32_t session) {
  avatar_appearance_record& r = record_of(session);
  checked_lock g(appearance_lock);
  return r.bytes[APPEARANCE_KIND];
}
