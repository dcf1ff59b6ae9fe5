// The world tick's hand-over of what the scripts' TCP connections received:
// each message becomes a TCP_RECEIVED event of its script, each end a
// TCP_DISCONNECTED event, both from a limited producer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "script/script_tcp.h"
#include "server/db_util.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "tables/schema_server.h"
#include "world/world.h"

void treat_tcp_events() {
  namespace si = script_item;
  std::vector<script_tcp_event> events;
  take_script_tcp_events(events);
  int items = server_tables[server_row::OBJECT_ITEM2];
  for (const script_tcp_event& e : events) {
    uint8_t row[object_item2_table::row_size] = {};
    std::memcpy(row, e.script_id, 8);
    if (!db_found(db_retrieve(items, row, db_equal, "key1"), "treat_tcp_events() : db_retrieve()") ||
        si::state_of(row) != si::running)
      continue;
    // 16 zero bytes of key, then the message as a counted UTF-16 string.
    std::vector<uint8_t> data(16, 0);
    if (!e.disconnected) {
      size_t n = std::min<size_t>(e.message.size(), script_tcp_message_limit);
      data.resize(18 + 2 * n, 0);
      store_u16(data.data() + 16, uint16_t(n));
      for (size_t i = 0; i < n; ++i) store_u16(data.data() + 18 + 2 * i, e.message[i]);
    }
    float priority = update_activity_value(row);
    (void)queue_script_event(e.script_id, priority,
                             e.disconnected ? SCRIPT_EVENT_TCP_DISCONNECTED : SCRIPT_EVENT_TCP_RECEIVED,
                             data, true, false);
    db_expect(db_update(items, std::span<uint8_t>(row, sizeof row), "key1"),
              "treat_tcp_events() : db_update()");
  }
}
