// Stored containers: immutable byte strings named by (type, signature,
// level of detail), cut into 8,000-byte CONTAINER2 pages, and counted by
// reference so that the deletion pass may drop the ones nobody uses.
//
// Page 0 holds the reference count, the last-use stamp and the content
// length before its first 7,964 content bytes; every further page holds
// 7,980 content bytes from byte 20. Every call runs inside the caller's
// open transaction; an unexpected database result is traced and stops the
// process (the store has no partial recovery).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "world/container_references.h"

constexpr uint32_t container_page0_content = 7964;
constexpr uint32_t container_page_content = 7980;

// Container types as the inventory names them.
enum : uint8_t {
  CONTAINER_SCRIPT = 4,
  CONTAINER_BINARY = 5,
  CONTAINER_DATA = 6,
};

// Stores a content under its key: true when it was new (count 0, queued for
// deletion), false when page 0 existed (only its last-use stamp changes).
bool store_container(uint8_t typ, const uint8_t signature[16], uint8_t lod,
                     std::span<const uint8_t> content);
// The whole content; the container must be stored.
std::vector<uint8_t> retrieve_container(uint8_t typ, const uint8_t signature[16], uint8_t lod);
// Rewrites the level-0 container under a key the caller chooses (saved
// script state): the reference count stays, surplus pages go.
void update_container(uint8_t typ, const uint8_t signature[16], std::span<const uint8_t> content);
// True when some level of the container is stored.
bool test_container_exists(uint8_t typ, const uint8_t signature[16]);
// update_server_container_references: world/container_references.h.
// Reference count of level 0, or -1 when the container is not stored.
int64_t container_reference_count(uint8_t typ, const uint8_t signature[16]);

// True when all 16 bytes are zero.
bool is_zero_signature(const uint8_t signature[16]);
