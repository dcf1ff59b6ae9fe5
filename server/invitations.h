// The invitation table: invitations that scripts hand out, each a place in
// the world that "/invite%d" links lead to until its deadline. Entries keep
// the order in which they were made, so expired ones leave from the front.
#pragma once

#include <cstddef>
#include <cstdint>

// The 28-byte entry.
struct invitation_entry {
  uint32_t number;
  uint32_t x, z, y;
  uint16_t heading;
  uint32_t use_count;
  uint32_t deadline;  // millisecond tick
};

constexpr size_t INVITATION_TABLE_CAPACITY = 1024;

// Appends an invitation valid for seconds from now; false when the table is full.
bool add_invitation(uint32_t number, uint32_t x, uint32_t z, uint32_t y, uint16_t heading,
                    uint32_t seconds);

// Under the table's lock: drops the expired invitations at the front; when
// invitation number is there and its deadline has not passed, copies it
// into out (use count as it was) and adds 1 to its use count.
bool use_invitation(uint32_t number, invitation_entry& out);

size_t invitation_count();
void clear_invitations_for_tests();
