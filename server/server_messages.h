// Messages between world servers: the message job, its receive handler with
// the repeat filter, the outgoing connections, and the application protocol
// (registrations of applications worn by users, the partners they list and
// the questions where an application runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/sessions.h"

// Job layout (channel 6).
namespace interkerova_at {
constexpr size_t sequence = 4, sender = 8, value = 16, key = 20, target = 36, object = 44,
                 name = 48, n = 80, text = 82;
}
constexpr uint32_t INTERKEROVA_MAX_UNITS = 1024;
constexpr size_t INTERKEROVA_HEAD = 82;

// Message record layout (queue_server_message).
namespace server_message_at {
constexpr size_t target = 0, command = 8, user = 12, name = 28, n = 60, payload = 62;
}

enum : uint32_t {
  APP_FORGET_USER = 1,
  APP_REGISTER = 2,
  APP_QUESTION = 3,
  APP_ANSWER = 4,
  APP_PARTNER_CHANGE = 5,
  APP_ACCEPTANCE = 6,
  APP_FORGET_PARTNER = 7,
  APP_SESSION_ENDED = 8,
  APP_LOGGED_IN = 9,
  APP_WITHDRAWAL = 10,
};

// A message to target: delivered at once when the target is this server,
// else put on channel 6 of a connection to the target's address. -1 when
// the target is unknown or n is above 1024, else 0. Inside a transaction.
int post_interkerova_message(const uint8_t key[16], uint32_t value, const uint8_t target[8],
                             uint32_t object_id, const uint8_t name[32], uint32_t n,
                             const uint8_t* text);
int post_interkerova_message_record(std::span<const uint8_t, SERVER_MESSAGE_RECORD_SIZE> record);
void deliver_interkerova_message(const uint8_t key[16], const uint8_t sender[8], uint32_t value,
                                 uint32_t object_id, const uint8_t name[32], uint32_t n,
                                 const uint8_t* text);

// The repeat state of SERVER_URL2.
bool is_repeated_interkerova_message(uint32_t sequence, const uint8_t sender[8]);
int store_interkerova_sequence(uint32_t sequence, const uint8_t sender[8]);
// The next number of a message to target (0 when the target is unknown).
uint32_t next_interkerova_sequence(const uint8_t target[8]);

int treat_request_interkerova_message(std::span<const uint8_t> job, int32_t session,
                                      uint8_t channel);

void treat_app_message(const uint8_t sender[8], uint32_t command, const uint8_t user[16],
                       const uint8_t name[32], uint32_t n, const uint8_t* payload);
void deliver_kerova_message_to_scripts(const uint8_t key[16], const uint8_t sender[8],
                                       uint32_t value, uint32_t object_id, const uint8_t name[32],
                                       uint32_t n, const uint8_t* text);

bool list20_contains_key(const uint8_t* list, const uint8_t key[16]);
void send_app_withdrawal(const uint8_t user[16]);
void send_forget_partner(const uint8_t withdrawing[16], const uint8_t listed[16]);
void send_partner_change(uint32_t object_id, const uint8_t server[8], uint32_t listed,
                         const uint8_t listed_user[16], const uint8_t registering[16],
                         const uint8_t name[32]);
void forward_interkerova_record(const uint8_t* appfo_row);

// The in-memory table of questions, acceptances and grace periods.
enum : uint32_t { APP_ENTRY_QUERY = 3, APP_ENTRY_ACCEPTANCE = 6, APP_ENTRY_GRACE = 8 };
struct app_table_entry {
  int64_t start = 0;  // 0: free
  uint32_t kind = 0;
  uint32_t object_id = 0;
  uint8_t user[16] = {};
  uint8_t partner[16] = {};
  uint8_t accepted = 0;
  uint8_t name[32] = {};
  uint32_t request = 0;
  uint32_t outstanding = 0;
  int64_t best_time = 0;
  uint8_t best_server[8] = {};
  uint32_t best_object = 0;
};
constexpr int APP_TABLE_SIZE = 256;
extern app_table_entry app_table[APP_TABLE_SIZE];
extern int app_table_count;
void reset_app_table();
// APP_RESPONSE with the entry's best answer to the asking object's scripts.
void answer_query(const app_table_entry& e);
// Every eighth call: the ends of old questions, acceptances and grace periods.
void sweep_app_table(int64_t now);
// Periodic: the outgoing connections whose deadline passed are closed.
void close_idle_server_connections();
// A session's end: the first link to another server through it is forgotten.
void drop_inter_server_link(int32_t session);
