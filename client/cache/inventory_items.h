// The user's inventory in INVENTORY.DB: a tree of items and folders
// (INVENTORY13, keyed by u64) and the containers they name (INCONTAINER6,
// 8000-byte pages with a reference count). Every call here works inside the
// caller's INVENTORY.DB transaction (db_transaction on inventory_database);
// a database result other than the ones named ends the process.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/little_endian.h"
#include "tables/inventory_incontainer6_table.h"

// The fields of an INVENTORY13 row (442 bytes).
namespace inventory_item {
inline constexpr uint32_t size = 442;
inline constexpr uint32_t key = 0;          // u64
inline constexpr uint32_t parent = 8;       // u64, the folder holding it; none for the root
inline constexpr uint32_t kind = 23;        // u8 container kind; 3 = folder
inline constexpr uint32_t signature = 24;   // 16 bytes, the content (zero for a folder)
inline constexpr uint32_t next = 56;        // u64, the next item of the same folder
inline constexpr uint32_t first_child = 64; // u64, the first item inside this one
inline constexpr uint32_t name = 72;        // 32 bytes, zero-padded
inline constexpr uint32_t name_size = 32;
inline constexpr uint32_t attachment_state = 105;  // u32; non-zero: the attachment is marked -2
inline constexpr uint32_t wear_flags = 109;        // u32 (bits 0 and 30); 109..140 the 32 attachment bytes
inline constexpr uint32_t attachment_bytes = 109;
inline constexpr uint32_t attachment_bytes_size = 32;
inline constexpr uint32_t wear_marker = 133;       // u32, validates the wear flags
inline constexpr uint32_t worn = 141;              // u8, 1 = worn
// 141..160: the 20 further bytes a given item carries (worn flag, body part
// at 143, layer at 144, factor a at 145, factor b at 149, tint at 153..155).
inline constexpr uint32_t further = 141;
inline constexpr uint32_t further_size = 20;
inline constexpr uint32_t body_part = 143;  // u8, 0..5 for a worn texture
inline constexpr uint32_t layer = 144;      // u8, the order within the body part
inline constexpr uint32_t factor_a = 145;   // f32
inline constexpr uint32_t factor_b = 149;   // f32
inline constexpr uint32_t tint = 153;       // 3 bytes
inline constexpr uint32_t temporary = 161;  // u8, the item flag: into the Trash when taken off
inline constexpr uint32_t origin = 162;     // u32, where the item came from

inline constexpr uint64_t none = UINT64_MAX;  // -1: no next item, no child

inline uint64_t get_key(const uint8_t* row) { return load_u64(row + key); }
inline uint64_t get_next(const uint8_t* row) { return load_u64(row + next); }
inline uint64_t get_first_child(const uint8_t* row) { return load_u64(row + first_child); }
inline uint64_t get_parent(const uint8_t* row) { return load_u64(row + parent); }
}  // namespace inventory_item

// Item kinds beside the container kinds (MSH 0 .. WAV 12).
inline constexpr uint8_t inventory_kind_folder = 3;

// The fixed folders: the root, and those given and taken items go to.
enum inventory_folder : uint64_t {
  INVENTORY_ROOT = 0,
  FOLDER_OBJECTS = 1,
  FOLDER_ANIMATIONS = 50,
  FOLDER_SHAPES = 900,
  FOLDER_SOUNDS = 950,
  FOLDER_TEXTURES = 990,
  FOLDER_TEMPORARY = 997,
  FOLDER_TRASH = 1000,
};
// New items get keys from here up, above every fixed folder.
inline constexpr uint64_t first_free_inventory_key = 100000;

// Reads the item: 0, or -238 when there is none.
[[nodiscard]] int read_inventory_item(uint64_t key, uint8_t out[inventory_item::size]);
// Writes the row back under its key (it must exist).
void update_inventory_item(const uint8_t row[inventory_item::size]);

// The fixed folder, made under the root (with its name) when missing; the
// root itself is made when missing.
void ensure_inventory_folder(uint64_t folder);

// The further fields of a new item.
struct new_inventory_item {
  uint8_t further[inventory_item::further_size] = {};
  uint32_t origin = 0;
  uint8_t temporary = 0;
};
// A new item of the kind, first child of the folder (a fixed folder is made
// when missing; an unknown one counts as the Objects folder); its key.
uint64_t create_inventory_item(uint8_t kind, const uint8_t sign[16],
                               const uint8_t name[inventory_item::name_size], uint64_t folder,
                               const new_inventory_item& fields = {});
// Moves the item to the head of the folder's children (out of wherever it
// was); a fixed folder is made when missing. Nothing when either is
// missing or the folder lies inside the item.
void insert_inventory_item_into_folder(uint64_t item, uint64_t folder);
// Moves the item to just after the target, in the target's folder.
void insert_inventory_item_beside(uint64_t item, uint64_t target);

// INCONTAINER6: page 0 {typ, sign, u16 page, u8, u32 references at 20,
// u32 length at 24, 7972 content bytes at 28}, later pages 7980 bytes at 20.
inline constexpr uint32_t inventory_page0_room = inventory_incontainer6_table::content.size;
inline constexpr uint32_t inventory_page_room = inventory_incontainer6_table::later_content.size;

// Stores the content under its signature, or adds one reference when it is
// stored already. Refused (false, traced) when the signature is not the
// first 16 bytes of the content's SHA-256, or when the content is empty and
// the container is not stored (nothing to reference).
bool store_inventory_container(uint8_t kind, const uint8_t sign[16],
                               std::span<const uint8_t> content);
// One reference more on a stored container; false when it is not stored.
bool add_container_reference(uint8_t kind, const uint8_t sign[16]);
// One reference less; the last one deletes every page. Nothing when missing.
void delete_inventory_container(uint8_t kind, const uint8_t sign[16]);
// The container's reference count, 0 when it is not stored.
uint32_t inventory_container_references(uint8_t kind, const uint8_t sign[16]);
// The whole content; found false (and empty) when a page is missing.
// (Declared with the uploads: client/cache/uploads.h read_inventory_container.)

// The user's own 16-byte id: the signature at the end of KEYS record 0;
// false (zeros) when there is no key yet.
bool get_my_user_id(uint8_t out[16]);

// The Inventory window's notifications {kind, item, other}; kind 3 = the
// item changed. The window takes them after a code posted to dialog 15.
struct inventory_notification {
  uint32_t kind;
  uint64_t item;
  uint64_t other;
};
void queue_inventory_notification(const inventory_notification& n);
std::vector<inventory_notification> take_inventory_notifications();
