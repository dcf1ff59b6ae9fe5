// The avatar window's list records.
#include "client/world/avatar_list.h"

void (*avatar_list_wake)(int32_t code) = nullptr;

// Built by the people branch.
void post_avatar_list_position(const uint8_t[14], uint16_t) {}
void post_avatar_list_gone(uint16_t) {}
std::vector<avatar_list_record> take_avatar_list_records() { return {}; }
void reset_avatar_list() {}
