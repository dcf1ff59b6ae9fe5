// Uploads on ready-to-send: an object placed from the inventory (rezz), an
// item added to an object and an object worn (attach) each need every
// container they name on the server first. Per record: one existence test
// per container type, the missing containers sent one per ready-to-send
// notice (REQUEST_TYPE_PUT_CONTAINER, from the end of the list), then the
// request itself. Records of a kind are served strictly in order. cnet6
// thread; the producers push from other threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/session/own_position.h"

struct container_ref {
  uint8_t typ;
  uint8_t sign[16];
};

struct upload_progress {
  bool tested = false;
  int32_t tests_sent = 0;
  int32_t tests_answered = 0;
  bool uploads_started = false;
  int32_t uploads_left = 0;
};

struct rezz_upload {
  world_position target{};
  std::vector<uint8_t> object;  // the 2640-byte object header
  std::vector<uint8_t> items;   // {u32 n, n x 80 bytes}
  std::vector<container_ref> containers;
  uint8_t into_editor = 0;
  upload_progress progress;
};

struct item_upload {
  uint8_t typ = 0;
  uint8_t sign[16] = {};
  uint8_t name[32] = {};
  uint8_t further[20] = {};
  uint32_t object_id = 0;
  std::vector<container_ref> containers;
  upload_progress progress;
};

struct attach_upload {
  uint8_t skip = 0;
  uint32_t slot = 0;
  uint8_t sign[16] = {};
  int32_t state = 0;
  uint8_t name[32] = {};
  std::vector<container_ref> containers;
  upload_progress progress;
};

// Producers: append a record and ask for a ready-to-send notice.
void push_rezz_upload(rezz_upload r);
void push_item_upload(item_upload r);
void push_attach_upload(attach_upload r);
size_t get_pending_rezz_upload();
size_t get_pending_item_upload();
size_t get_pending_attach_upload();
// The world start empties the three queues.
void drop_pending_uploads();

// The three ready-to-send steps (rezz, item, attach), each in an INVENTORY.DB transaction.
void send_pending_rezz_upload();
void send_pending_item_upload();
void send_pending_attach_upload();
void send_pending_uploads();

// Answers to the existence tests (tags 15, 3002, 3001).
void treat_rezz_containers_tested(uint8_t typ, std::span<const uint8_t> flags);
void treat_item_containers_tested(uint8_t typ, std::span<const uint8_t> flags);
void treat_attach_containers_tested(uint8_t typ, std::span<const uint8_t> flags);

// u16 x, y, z: the nearest integers of the coordinates; false outside 0..65535.
bool pack_rezz_position(const world_position& p, uint8_t out[6]);
void mark_appearance_part_sent(uint32_t part);

// The whole content of an inventory container (INCONTAINER6); empty when a
// page is missing.
std::vector<uint8_t> read_inventory_container(uint8_t typ, const uint8_t sign[16], bool& found);

// Where the jobs go (the server session, channel 6) and the notice asked
// for; tests replace both.
extern void (*upload_put_job)(std::span<const uint8_t> job);
extern void (*upload_signal_ready)();

// The editor's kind-8 commands of a rezz into the mesh editor
// {u32 8, sign, u16 area, i8 level, u16 x, y, z}.
std::vector<std::vector<uint8_t>> take_editor_commands();

// REPLY_TYPE_TEST_CONTAINERS_EXIST: routed by tag.
int treat_reply_test_containers_exist(uint8_t channel, int32_t session, std::span<const uint8_t> job);
extern uint8_t edit_object_mesh_known;
extern uint8_t edit_mesh_texture_known;
