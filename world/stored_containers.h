// Stored containers: immutable contents named by (type, signature, level of
// detail), cut into 8000-byte CONTAINER2 pages, with a reference count on
// page 0 and a deletion queue (ASYNC_DELETE3) for containers nobody uses.
// Every call runs inside the caller's transaction; an unexpected database
// result, or reading a container that is not stored, stops the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tables/container2_table.h"
#include "world/container_references.h"

enum container_typ : uint8_t {
  CONTAINER_MESH = 0,
  CONTAINER_TEXTURE = 1,
  CONTAINER_OBJECT = 2,
  CONTAINER_SCRIPT = 4,
  CONTAINER_BINARY = 5,
  CONTAINER_DATA = 6,
  CONTAINER_ANIMATION = 7,
  CONTAINER_MOVE = 8,
  CONTAINER_SHAPE = 9,
  CONTAINER_PARTICLES = 10,
  CONTAINER_PHOTO = 11,
  CONTAINER_SOUND = 12,
};

constexpr uint32_t container_first_page_bytes = 7964;
constexpr uint32_t container_page_bytes = 7980;
// The data room of one container reply (its 5-byte head aside), and the
// longest content that fits it with its 22-byte item head.
constexpr uint32_t container_reply_room = 10485760;
constexpr uint32_t container_longest_content = container_reply_room - 22;
// An object container: a 2640-byte header, then 80-byte item entries.
constexpr uint32_t object_container_header_size = 2640;
constexpr uint32_t object_container_item_size = 80;
constexpr uint32_t object_container_items_max = 9000;

// Pages a content of length bytes takes.
uint32_t container_page_count(uint32_t length);

// true when the container is new; false when (typ, sign, lod) was there
// already, whose lod-0 page 0 then only gets a fresh last-use stamp.
bool store_container(uint8_t typ, const uint8_t sign[16], uint8_t lod,
                     std::span<const uint8_t> content);
std::vector<uint8_t> retrieve_container(uint8_t typ, const uint8_t sign[16], uint8_t lod);
// Fills buffer with the content from offset on; bytes past the content's end
// read as zero (the slice is clamped to the stored length).
void retrieve_container_slice(uint8_t typ, const uint8_t sign[16], uint8_t lod, uint32_t offset,
                              std::span<uint8_t> buffer);
// Rewrites the lod-0 container under the key, keeping its reference count.
void update_container(uint8_t typ, const uint8_t sign[16], std::span<const uint8_t> content);
// A copy of a lod-0 container's content as it is stored, with the last-use
// stamp page 0 had when the copy was read or written. Every write of a
// container gives page 0 a fresh stamp (unique in the process), so page 0
// with that stamp, length and first bytes means the pages hold the copy.
struct container_copy {
  bool valid = false;
  uint8_t typ = 0;
  uint8_t sign[16] = {};
  int64_t stamp = 0;
  std::vector<uint8_t> content;
};
// retrieve_container at lod 0 into the copy, whose content is kept as it is
// (nothing more read) when page 0 shows it still holds the stored bytes.
void retrieve_container_copy(uint8_t typ, const uint8_t sign[16], container_copy& copy);
// After references to (typ, sign) were released since the copy was read or
// written (page 0's count and stamp changed, nothing else): the copy takes
// page 0's new stamp, or is dropped when page 0 does not show its length
// and first bytes.
void take_container_stamp(container_copy& copy, uint8_t typ, const uint8_t sign[16]);
// update_container that, when the copy holds the stored bytes of this key,
// writes page 0 and only the further pages whose bytes differ from the
// copy's; otherwise it compares each stored page as update_container does.
// The stored pages are the same either way; the copy then holds content.
void update_container_from_copy(uint8_t typ, const uint8_t sign[16],
                                std::span<const uint8_t> content, container_copy& copy);
bool test_container_exists(uint8_t typ, const uint8_t sign[16]);
bool find_container_top_lod(uint8_t typ, const uint8_t sign[16], uint8_t& lod);
bool container_lod1_exists(uint8_t typ, const uint8_t sign[16]);
// Reads page 0 of (typ, sign, lod) exactly: false when it is not stored.
bool read_container_page0(uint8_t typ, const uint8_t sign[16], uint8_t lod, uint8_t row[container2_table::row_size]);
// Sets the lod-0 last-use stamp when that page exists.
void touch_container_page0(uint8_t typ, const uint8_t sign[16]);

// Reference count of level 0, or -1 when the container is not stored.
int64_t container_reference_count(uint8_t typ, const uint8_t sign[16]);

// update_server_container_references: world/container_references.h.
// The (type, signature) records an object container names: its meshes, then
// its items; empty for a container shorter than its header.
std::vector<uint8_t> collect_container_references(std::span<const uint8_t> object_container);
void update_object_container_references(std::span<const uint8_t> content, bool add);
void update_mesh_texture_references(std::span<const uint8_t> content, bool add);
void update_particle_texture_reference(std::span<const uint8_t> content, bool add);
// The end of a container nobody references (the deletion pass): the
// references its content holds are released (an object's meshes and items,
// a mesh's textures, a particle emitter's texture), those that fall to 0
// waiting in ASYNC_DELETE3 in their turn, then every page of every level
// goes. Its lod-0 page 0 must be stored with a count of 0.
void delete_stored_container(uint8_t typ, const uint8_t sign[16]);

// The checks an upload passes before anything of it is stored: the empty
// string, or the reason for the refusal. lod gets the level it is stored at.
// Inside the caller's transaction (named containers must be stored).
std::string check_container_upload(uint8_t typ, std::span<const uint8_t> content, uint8_t& lod);

// Texture levels: the pending record of the texture whose lower levels are
// being built (PARAMETER kind 5), and the build of levels top-1 down to 0.
void record_pending_texture_levels(const uint8_t sign[16], uint8_t top);
void build_texture_lods(const uint8_t sign[16], uint8_t top);
