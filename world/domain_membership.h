// Ranks of users in domains, the domain of an area, and the domains a
// session has entered (DOMAIN_NOTIF rows) with the enter info they are
// told. Everything here runs inside the caller's database transaction.
//
// Ranks: -1 banned, 0 visitor (and every user without a row), 1 resident,
// 2 member manager, 3 security officer, 4 senior builder, 5 domain manager,
// 6 land owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t DOMAIN_ENTER_INFO_SIZE = 247;
constexpr size_t DOMAIN_ENTER_INFO_EVENT_SIZE = 4 + DOMAIN_ENTER_INFO_SIZE;

enum : int8_t {
  RANK_BANNED = -1,
  RANK_VISITOR = 0,
  RANK_RESIDENT = 1,
  RANK_MEMBER_MANAGER = 2,    // may add members and act on lower ranks
  RANK_SECURITY_OFFICER = 3,  // may act on a banned member
  RANK_SENIOR_BUILDER = 4,
  RANK_DOMAIN_MANAGER = 5,
  RANK_LAND_OWNER = 6,
};

// 0 for domain 0 or a user without a row.
int8_t get_member_rank(const uint8_t signature[16], uint32_t domain);
// The domain id of the area's row; 0 without a row.
uint32_t get_area_domain(uint8_t x, uint8_t y);
int8_t get_member_rank_at_position(const uint8_t signature[16], uint8_t x, uint8_t y);
// The administrator block flag; false without a record.
bool domain_is_blocked(uint32_t domain);
// The lowest rank an access level 0..6 admits (0: nobody, 127).
int access_level_minimum_rank(uint8_t level);

// The 247-byte info for the user of signature; zeros after the id when the
// domain has no record.
void build_domain_enter_info(uint8_t out[DOMAIN_ENTER_INFO_SIZE], uint32_t domain,
                             const uint8_t signature[16]);

// DOMAIN_NOTIF: an existing row is kept as it is.
void record_domain_entered(uint32_t domain, int32_t session);
// A missing row is accepted.
void forget_domain_entered(uint32_t domain, int32_t session);
// The sessions that entered the domain, in increasing session order.
std::vector<int32_t> sessions_in_domain(uint32_t domain);

// The kind of the last event queued for a running script, -1 when none.
int32_t get_last_queued_event_kind(uint64_t script_id);
