// Members, ranks and roles of domains: the member requests of channel 2
// (change a rank, add, remove), the lists of channel 4 (a domain's members,
// the members near the caller, the caller's roles), the role entry pushed
// after renting, and the end of twelve-hour domain bans. Memberships are
// MEMBERS2 rows keyed by (domain, user signature).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "world/world.h"

// Clock units (288 a day) of a domain ban: twelve hours.
constexpr uint32_t DOMAIN_BAN_UNITS = 144;

constexpr size_t MEMBER_ENTRY_SIZE = 129;
constexpr size_t NEARBY_MEMBER_ENTRY_SIZE = 124;
constexpr size_t ROLE_ENTRY_SIZE = 370;
constexpr uint32_t MEMBER_PAGE_MAX = 200;
constexpr uint32_t NEARBY_MEMBERS_MAX = 128;
constexpr uint32_t NEARBY_MEMBER_CENTIMETRES = 128000;
constexpr uint32_t ROLES_MAX = 1024;

// The actor may act on the target (ties of rank go to the earlier join time).
bool member_outranks(int8_t actor_rank, uint32_t actor_join, int8_t target_rank,
                     uint32_t target_join);
// The actor may remove the target: it outranks it, or it leaves itself
// with a rank of 0..5 (a land owner cannot leave, a ban cannot be left).
bool member_may_remove(const uint8_t target_signature[16], int8_t target_rank,
                       uint32_t target_join, const uint8_t actor_signature[16], int8_t actor_rank,
                       uint32_t actor_join);

// MEMBERS2 join time (288 units a day at the row's making).
uint32_t member_join_time(const uint8_t row[members2_table::row_size]);

// The member entry of a user (129 bytes) from its SIGNATURE2 row, "(unknown)"
// names when it has none; inside the caller's transaction.
void build_member_entry(uint8_t out[MEMBER_ENTRY_SIZE], const uint8_t signature[16], int8_t rank,
                        uint32_t join_time);

// Tells every logged-in session of the user the domain's enter information
// (EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED on channel 6); inside the caller's
// transaction.
void notify_member_sessions(uint32_t domain, const uint8_t signature[16]);

// Where a role takes its member: the own home point, else the domain's
// landing point, each only when it lies on the domain's land, else the
// centre of the domain's first area. false when the domain has no area.
bool role_teleport_point(uint8_t out[14], const uint8_t member[members2_table::row_size],
                         const uint8_t domain[domain5_table::row_size]);

// The session's role entry of the domain (EVENT_TYPE_GET_MY_ROLES, list kind
// 2, channel 4): 0 sent, 1 nothing to send (no domain, no membership, a ban
// or no land). Inside the caller's transaction.
int send_role_entry(uint32_t domain, int32_t session);

// Handlers (channel 2, then channel 4).
[[nodiscard]] int treat_request_change_member_rank(std::span<const uint8_t> job, int32_t session,
                                                   uint8_t channel);
[[nodiscard]] int treat_request_add_member(std::span<const uint8_t> job, int32_t session,
                                           uint8_t channel);
[[nodiscard]] int treat_request_delete_member(std::span<const uint8_t> job, int32_t session,
                                              uint8_t channel);
[[nodiscard]] int treat_request_get_members(std::span<const uint8_t> job, int32_t session,
                                            uint8_t channel);
[[nodiscard]] int treat_request_get_nearby_members(std::span<const uint8_t> job, int32_t session,
                                                   uint8_t channel);
[[nodiscard]] int treat_request_get_my_roles(std::span<const uint8_t> job, int32_t session,
                                             uint8_t channel);

// Ends the domain bans whose time has come (the world tick, every 60 s,
// inside its transaction): the rows go, the members become non-members.
void expire_domain_bans();
