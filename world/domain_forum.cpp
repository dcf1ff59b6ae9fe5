#include "world/domain_forum.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/discussion_table.h"
#include "tables/message_table.h"
#include "tables/msg_data_table.h"
#include "tables/schema_server.h"
#include "tables/topic_table.h"

namespace {

constexpr uint32_t MESSAGE_TEXT_ID = 38;  // u64 key of the text in MSG_DATA; 0 none

// Deletes every row of the table whose index begins with the u32 domain.
uint32_t delete_rows_of_domain(int row, uint32_t size, const char* index, uint32_t domain,
                               void (*before_delete)(const uint8_t* row)) {
  int table = server_tables[row];
  std::vector<uint8_t> rec(size, 0);
  store_u32(rec.data(), domain);
  uint32_t count = 0;
  int r = db_retrieve(table, rec, db_greater_or_equal, index);
  while (db_found(r, "delete_domain_forum() : db_retrieve()") && load_u32(rec.data()) == domain) {
    if (before_delete) before_delete(rec.data());
    db_expect(db_delete(table, rec, index), "delete_domain_forum() : db_delete()");
    count++;
    r = db_retrieve(table, rec, db_greater, index);
  }
  return count;
}

void delete_message_text(const uint8_t* message) {
  uint64_t id = load_u64(message + MESSAGE_TEXT_ID);
  if (id == 0) return;
  int table = server_tables[server_row::MSG_DATA];
  uint8_t page[msg_data_table::row_size] = {};
  store_u64(page + msg_data_table::msg_id, id);
  int r = db_retrieve(table, page, db_greater_or_equal, "PRIMARY");
  while (db_found(r, "delete_domain_forum() : db_retrieve(MSG_DATA)") &&
         load_u64(page + msg_data_table::msg_id) == id) {
    db_expect(db_delete(table, page, "PRIMARY"), "delete_domain_forum() : db_delete(MSG_DATA)");
    r = db_retrieve(table, page, db_greater, "PRIMARY");
  }
}

}  // namespace

uint32_t delete_domain_forum(uint32_t domain) {
  uint32_t messages = delete_rows_of_domain(server_row::MESSAGE, message_table::row_size, "msg",
                                            domain, delete_message_text);
  delete_rows_of_domain(server_row::DISCUSSION, discussion_table::row_size, "discussion", domain,
                        nullptr);
  delete_rows_of_domain(server_row::TOPIC, topic_table::row_size, "topic", domain, nullptr);
  return messages;
}
