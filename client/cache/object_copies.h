// Object copies and exports: an object taken, bought, given or exported needs
// every container it names on the client (its meshes, their textures, its
// items and what those name). A pending request lists them, reads what the
// client cache holds, asks the server for the rest (REQUEST_TYPE_LOAD_CONTAINERS,
// class 1 for copies, 13 for exports) and, once all are there, stores the
// object in INVENTORY.DB or hands it to the export queue. Only the head of
// each list is worked on. cnet6 thread.
//
// Needed-list states: 0 new, 1 to read from the cache, 2 requested from the
// server, 3 nothing needed (a zero signature, or skipped), 4 loaded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/cache/export_queue.h"
#include "tables/object4_table.h"
#include "world/object_containers.h"

// The fields of the 2640-byte object header the copies read and change
// (world/object_containers.h): its attribute block at 22 is page 0's from
// offset 118, so the object's fields sit where page 0 has them, 96 bytes
// earlier.
namespace copy_header {
inline constexpr uint32_t size = object_header::size;
inline constexpr uint32_t in_header(uint32_t page0_offset) {
  return object_header::attributes + page0_offset - object4_table::attributes.offset;
}
inline constexpr uint32_t name = in_header(object4_table::name.offset);  // 32 bytes
inline constexpr uint32_t previous_owner = in_header(object4_table::previous_owner.offset);
inline constexpr uint32_t owner = in_header(object4_table::owner.offset);
// u16 days since 2014-01-01: the day before the last change of owner, and that day.
inline constexpr uint32_t date_before = in_header(object4_table::day.offset) - 2;
inline constexpr uint32_t date_taken = in_header(object4_table::day.offset);
inline constexpr uint32_t permissions = in_header(object4_table::permission_bits.offset);  // u16
inline constexpr uint32_t value = in_header(object4_table::price.offset);  // u32, cleared with a new owner
inline constexpr uint32_t flags = permissions;  // bit 0x10 gives the item flag
inline constexpr uint32_t mesh_count = object_header::mesh_count;  // u8, at most 32
inline constexpr uint32_t meshes = object_header::meshes;
inline constexpr uint32_t mesh_entry_size = object_header::mesh_entry_size;
inline constexpr uint32_t mesh_signature = object_header::entry_signature;  // inside a mesh entry
inline constexpr uint32_t max_meshes = 32;
static_assert(name == 24 && owner == 88 && permissions == 110 && value == 112);
}  // namespace copy_header

// An object item entry (80 bytes): its type (a container kind) and the
// signature of its content.
inline constexpr uint32_t object_item_entry_size = 80;
inline constexpr uint32_t object_item_type = 4;
inline constexpr uint32_t object_item_sign = 40;
inline constexpr uint32_t object_items_max = 9000;

enum needed_state : uint32_t {
  NEEDED_NEW = 0,
  NEEDED_READ = 1,
  NEEDED_REQUESTED = 2,
  NEEDED_NONE = 3,
  NEEDED_LOADED = 4,
};

struct needed_container {
  uint8_t kind = 0;
  uint8_t sign[16] = {};
  uint32_t state = NEEDED_NEW;
  uint32_t asked = 0;  // requests sent for it
  std::vector<uint8_t> content;
};

// The gathering state shared by copies and exports.
struct container_gathering {
  bool list_built = false;
  uint32_t outstanding = 0;
  std::vector<needed_container> needed;
  bool requested = false;       // a request went out
  uint32_t first_request = 0;   // its tick (the time-out counts from it)
};

struct pending_object_copy {
  std::array<uint8_t, copy_header::size> header{};
  std::vector<uint8_t> items;  // {u32 n, n x 80 bytes}
  uint8_t name[32] = {};
  uint32_t origin = 0;
  uint8_t special_folder = 0;  // into Temporary (997), else Objects (1)
  uint8_t wear = 0;            // worn once stored
  uint64_t target_folder = 1;  // 1: none
  uint8_t item_flag = 0;
  container_gathering gathering;
};

struct pending_export {
  std::array<uint8_t, copy_header::size> header{};
  std::vector<uint8_t> items;  // {u32 n, n x 80 bytes}
  export_request request;
  container_gathering gathering;
};

// A copy or export whose containers have not all come this long after its
// first request is dropped (traced) and the next one started.
inline constexpr uint32_t copy_time_out_ms = 120000;
// Entries of one REQUEST_TYPE_LOAD_CONTAINERS.
inline constexpr uint32_t load_request_entries_max = 9000;

// Appends to the lists (cnet6 thread); continue_* then works on them.
void append_pending_copy(pending_object_copy copy);
void append_pending_export(pending_export e);
// True when the list has an element.
bool get_pending_container_request();
bool get_pending_preview_request();
size_t pending_copy_count();
size_t pending_export_count();
// The head's gathering, for the tests and the trace; null when empty.
const container_gathering* head_copy_gathering();
const container_gathering* head_export_gathering();
// The world start drops both lists: on the cnet6 thread, which owns them,
// at its next periodic step after the request.
void drop_pending_copies();
void request_pending_copies_drop();

void continue_object_copies();
void continue_exports();
// Class 1 / 13: every entry of the head with that kind and signature, no
// content and state 2 goes back to state 1.
void mark_containers_arrived(uint8_t kind, const uint8_t sign[16]);
void mark_export_containers_arrived(uint8_t kind, const uint8_t sign[16]);
// Drops a head whose containers did not come in time (periodic step).
void expire_object_copies(uint32_t now);

// A given object container (header then item entries) as the user's own copy.
void copy_given_object(std::span<const uint8_t> object, const uint8_t name[32], uint64_t folder,
                       uint8_t origin, uint8_t item_flag, uint8_t wear);
// The change of owner: nothing when the owner is already me; the new date
// is days_since_2014 (core/time.h).
void take_object_ownership(uint8_t header[copy_header::size], const uint8_t me[16]);
// The same with the user's own id, read in an INVENTORY.DB transaction of
// its own.
void make_object_mine(uint8_t header[copy_header::size]);
// Inside the caller's INVENTORY.DB transaction.
void wear_received_object(uint64_t item_key);
void place_item_in_folder(uint64_t item_key, uint64_t folder_key);

// "received: %s" in the interface language, at most 100 characters.
std::string received_text(const uint8_t name[32]);

// Where the requests go (the server session, channel 6); tests replace it.
extern void (*copies_put_job)(std::span<const uint8_t> job);
