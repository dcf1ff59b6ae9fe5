// The periodic clean-up of the server database, run by the world tick every
// 300 seconds inside its transaction and with the channel-6 output held:
// land of domains whose rent ran out, users absent for a year with what
// only they held, containers nobody used for a week, and cheat-outs older
// than 30 days. It works in slices of 16 ms: a step that runs out of time
// returns false, and the whole clean-up starts again at the next tick, each
// step from the first row of its index.
#pragma once

#include <cstdint>

constexpr uint32_t CLEANUP_SLICE_MS = 16;
constexpr uint32_t USER_INACTIVE_DAYS = 366;
constexpr int64_t CONTAINER_UNUSED_UNITS = 6048000000000LL;  // 7 days of 100 ns
constexpr int64_t CHEATOUT_KEPT_UNITS = 25920000000000LL;    // 30 days of 100 ns

// The four steps in order; false at the first that ran out of time.
bool periodic_cleanup_server();

// True when nothing is left, false when the tick passed deadline (checked
// after each user, resp. container).
bool delete_inactive_users(uint32_t deadline);
bool delete_unused_containers(uint32_t deadline);
void delete_old_cheatouts();

// The user's transactions that no remaining user holds go, with their
// place in the summaries.
void delete_user_transactions(const uint8_t user[16]);
void delete_transaction_if_orphaned(const uint8_t record[80]);
// Deletes every page of the container (page 0 must show no reference),
// after releasing what its content references.
void delete_container(const uint8_t signature[16], uint8_t type);
