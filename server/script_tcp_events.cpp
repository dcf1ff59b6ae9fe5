// The world tick's hand-over of what the scripts' TCP connections received:
// each message becomes a TCP_RECEIVED event of its script, each end a
// TCP_DISCONNECTED event, one per tick, from a limited producer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "script/script_tcp.h"
#include "server/db_util.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

namespace si = script_item;

// 16 zero bytes of key, a u16 character count, 1024 characters.
constexpr size_t tcp_received_size = 16 + 2 + 2 * script_tcp_message_limit;
constexpr size_t tcp_disconnected_size = 16;

// The item's running script has a handler for the event.
bool lookup_running_script(const uint8_t* row, uint32_t event) {
  int slot = find_running_script_index(row);
  if (slot < 0) return false;
  return get_event_entry_pc(get_code_image(running_slot(uint32_t(slot)).code_index),
                            int32_t(event)) != 0;
}

// Queues the event to the script item when it is still a running script
// that handles it; anything else drops the event.
void create_tcp_event(const uint8_t script_id[8], uint32_t event, std::span<const uint8_t> data) {
  int items = server_tables[server_row::OBJECT_ITEM2];
  uint8_t row[object_item2_table::row_size] = {};
  object_item2_table::set_type(row, si::script_type);
  std::memcpy(row, script_id, 8);
  if (!db_found(db_retrieve(items, std::span<uint8_t>(row, sizeof row), db_equal, "key3"),
                "create_tcp_event() : db_retrieve()") ||
      object_item2_table::type_of(row) != si::script_type || si::state_of(row) != si::running ||
      !lookup_running_script(row, event))
    return;
  float priority = update_activity_value(row);
  (void)queue_script_event(script_id, priority, event, data, true, false);
  db_expect(db_update(items, std::span<uint8_t>(row, sizeof row), "key1"),
            "create_tcp_event() : db_update()");
}

}  // namespace

void treat_tcp_events() {
  script_tcp_event e;
  if (!take_script_tcp_event(e)) return;
  std::vector<uint8_t> data(e.disconnected ? tcp_disconnected_size : tcp_received_size, 0);
  if (!e.disconnected) {
    size_t n = std::min<size_t>(e.message.size(), script_tcp_message_limit);
    store_u16(data.data() + 16, uint16_t(n));
    for (size_t i = 0; i < n; ++i) store_u16(data.data() + 18 + 2 * i, e.message[i]);
  }
  create_tcp_event(e.script_id,
                   e.disconnected ? SCRIPT_EVENT_TCP_DISCONNECTED : SCRIPT_EVENT_TCP_RECEIVED, data);
}
