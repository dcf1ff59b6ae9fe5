// What the object editor's windows share with the channel threads: the
// editing request awaited, the edited object, and the notices the Edit
// Object window drains. Written by the cnet6 thread under the lock, read by
// the windows after the code posted to them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/locked_queue.h"

// The item notices of the Edit Object window: kind 0 the whole list, 1
// added, 2 updated, 3 deleted.
struct item_notice {
  uint32_t kind = 0;
  uint32_t object_id = 0;
  uint32_t request_tag = 0;                 // kind 0
  std::shared_ptr<const std::vector<uint8_t>> items;  // kind 0: {u32 n, n x 80 bytes}
  std::array<uint8_t, 80> entry{};          // kinds 1 and 2
  uint32_t item_number = 0;                 // kind 3
};

struct edit_object_state_record {
  std::mutex lock;
  // The type of the editing request whose answer the editor waits for; 0
  // for none.
  uint32_t awaited_request = 0;
  uint8_t edit_object_open = 0;
  uint32_t edited_object_id = 0;
  uint16_t edited_area = 0;
  uint8_t selected_mesh = 0;
  // The edited object: its page 0 and its 32 mesh entries.
  std::array<uint8_t, 500> object_record{};
  std::array<uint8_t, 3072> object_meshes{};
  // The Edit Object window waits for a script container (reply class 2).
  uint8_t script_wait = 0;
  uint8_t script_sign[16] = {};
  // The script open in the Script window.
  uint32_t script_object_id = 0;
  uint32_t script_item_number = 0;
};
inline edit_object_state_record edit_object_state;

// At most 4096 wait for the window; the oldest goes first.
inline locked_queue<item_notice>& item_notices() {
  static locked_queue<item_notice> q({4096, queue_full::drop_oldest});
  return q;
}
