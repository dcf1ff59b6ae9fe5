// Object containers (type 2) of an earlier layout, rewritten in the current
// one while the server database is upgraded: a 2,639-byte header and 46-byte
// entries become a 2,640-byte header and 80-byte entries. The content
// changes, so each container moves to the signature of its new content and
// the containers that name it (kind 2 entries) are rewritten after it.
//
// Every call runs inside the caller's transaction on the container table
// (CONTAINER2 layout) and returns 0 or a negative code after a trace line;
// the upgrade then gives up the start, and nothing is committed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr uint8_t object_container_type = 2;
constexpr uint32_t old_object_header_size = 2639;
constexpr uint32_t old_object_entry_size = 46;
constexpr uint32_t object_header_size = 2640;
constexpr uint32_t object_entry_size = 80;

// One old object container: its page 0's figures and, once converted, its
// new signature.
struct object_container_work_entry {
  uint8_t signature[16];
  uint32_t reference_count;
  int64_t last_use;
  uint32_t length;
  uint8_t new_signature[16];
  bool converted;
};

// The whole lod-0 content of object container signature.
[[nodiscard]] int load_object_container(int container_table, const uint8_t signature[16],
                                        std::vector<uint8_t>& content);
// Deletes every page of object container signature.
[[nodiscard]] int remove_object_container(int container_table, const uint8_t signature[16]);
// Writes content as the pages of (2, signature, 0), page 0 with the given
// count and last-use stamp. A container of that signature already stored
// (two old contents that convert alike) gets the count added to its own.
[[nodiscard]] int store_object_container_pages(int container_table, const uint8_t signature[16],
                                               uint32_t reference_count, int64_t last_use,
                                               std::span<const uint8_t> content);

// The header conversion; old is 2,639 bytes, out 2,640.
void convert_object_container_header(uint8_t out[object_header_size],
                                     const uint8_t old[old_object_header_size]);
// The entry conversion; old is 46 bytes, out 80 (the child's signature of a
// kind 2 entry is carried as it was; the caller maps it).
void convert_object_container_entry(uint8_t out[object_entry_size],
                                    const uint8_t old[old_object_entry_size]);

// Lists every page 0 of type 2 in the container table.
[[nodiscard]] int collect_object_container_work_list(
    int container_table, std::vector<object_container_work_entry>& list);

// Converts every listed container, children before the containers that name
// them, then re-keys their ASYNC_DELETE3 rows. Afterwards each entry holds
// its new signature.
[[nodiscard]] int convert_object_containers(int container_table, int async_delete_table,
                                            std::vector<object_container_work_entry>& list);

// The work entry of an old signature, or null.
const object_container_work_entry* find_object_container_entry(
    std::span<const object_container_work_entry> list, const uint8_t signature[16]);
