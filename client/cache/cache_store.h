// The client cache's containers: CACHED_CONTAINER2 pages (page 0 of each
// level: u32 reference count, i64 last-use stamp, u32 content size, the first
// 7964 content bytes; further pages 7980 bytes), their reference counts and
// the ASYNC_DELETE rows of the unreferenced ones, the cached-area count, and
// the damaged-cache rule. Every call runs inside the caller's client-cache
// transaction; a database result other than the ones a call accepts first
// passes the damage check, then stops the client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/transaction_guard.h"

inline constexpr uint32_t cache_first_page_bytes = 7964;
inline constexpr uint32_t cache_page_bytes = 7980;
// The longest container the client stores (one reply's room).
inline constexpr uint32_t cache_longest_container = 10485760;

// The clocks of the cache code, replaceable by tests: the unique time stamp
// (100-ns units) and the millisecond tick.
struct cache_clocks {
  time_stamp (*stamp)();
  uint32_t (*tick)();
};
extern cache_clocks cache_clock;

// Free bytes on the cache's drive (replaceable by tests). Below the start's
// minimum (cache_free_space_minimum) no received container is stored; the
// space is looked at again after every 64 MiB stored.
extern uint64_t (*cache_free_space)();
inline constexpr uint64_t free_space_check_bytes = 64ull << 20;
void reset_free_space_check();

// Corruption codes of the engine: the cache file is closed and set aside
// (set_aside_damaged_cache, tables/client_db.h), so the next start begins
// with an empty cache. Every other code does nothing. True when set aside.
bool check_client_cache_error(int code);
// The client cache's rule for a call it cannot live with: the damage check,
// then the result back when it is >= 0 or accepted; else traced and fatal.
int cache_expect(int result, const char* what, int accepted = 0, int accepted2 = 0);
// A transaction on the cache or the inventory whose failed begin or commit
// passes the same damage check before it stops.
class cache_transaction : public db_transaction {
 public:
  cache_transaction();
};
// The handle of a cache table (cache_row numbers).
int cache_table(int row);

bool is_zero_signature(const uint8_t sign[16]);

// One reference more or less on (typ, sign). Adding to a container that has
// no row yet makes its page 0 (size 0: referenced, not downloaded) with count
// 1. A count that falls to 0 writes its ASYNC_DELETE row. Dropping one that
// has no row or a count of 0 is traced and ignored (a cache whose counts were
// damaged must not stop the client over it). Zero signatures: nothing.
void update_container_references(uint8_t typ, const uint8_t sign[16], bool add);
// The references a content holds: an object's containers (typ 2), a mesh's
// textures (typ 0), a particle's texture (typ 10); other types hold none.
void update_content_references(uint8_t typ, std::span<const uint8_t> content, bool add);
// Those references as 17-byte records {typ, sign}.
std::vector<uint8_t> content_references(uint8_t typ, std::span<const uint8_t> content);

// Writes content as level lod of (typ, sign): page 0 (its count kept, level 0
// stamped), the further pages, and deletes pages left from a longer content.
// A level-0 container with count 0 gets its ASYNC_DELETE row. False when the
// content is too long.
bool store_container_pages(uint8_t typ, const uint8_t sign[16], uint8_t lod,
                           std::span<const uint8_t> content);
// A received or own container into the cache: stored at its level (a
// texture's blob level, 0 for the rest), its references taken when it is new,
// and a texture's lower levels derived from it. False when refused (too long,
// a texture that is no texture blob).
bool fetch_container_content(uint8_t typ, const uint8_t sign[16], std::span<const uint8_t> content);

// Whether a received content may be stored under sign: the first 16 bytes
// of its SHA-256 must be the signature, so that a peer cannot plant content
// under another container's name. A texture blob whose level byte is below
// its top-level byte is a level derived from the top image and carries no
// hash of its own: accepted as it is.
bool received_content_matches(uint8_t typ, const uint8_t sign[16], std::span<const uint8_t> content);
// A container received from the server: fetch_container_content once its
// content matches its signature; a mismatch is traced and stores nothing.
// False when refused.
bool store_received_container(uint8_t typ, const uint8_t sign[16], std::span<const uint8_t> content);

std::optional<std::vector<uint8_t>> read_client_blob(uint8_t typ, uint8_t lod, const uint8_t sign[16]);
std::optional<std::vector<uint8_t>> read_cached_container(uint8_t typ, const uint8_t sign[16],
                                                          uint8_t max_lod);
bool is_container_cached(uint8_t typ, const uint8_t sign[16], bool check_level);
// The image blob of the texture container (type 1) at its best cached level,
// or none when it is not cached.
std::optional<std::vector<uint8_t>> load_cached_texture(const uint8_t sign[16]);
bool is_container_level_cached(uint8_t typ, const uint8_t sign[16], uint8_t lod);
// Header byte 7 of a texture blob; 0 when it is none.
uint8_t get_texture_top_level(std::span<const uint8_t> content);
// Stamps the last use of an unreferenced container.
void touch_cached_container(uint8_t typ, const uint8_t sign[16]);
// Releases what the container refers to and deletes all its rows.
void delete_cached_container(const uint8_t sign[16], uint8_t typ);
// The reference count of level 0, or -1 when it has no row.
int64_t cached_reference_count(uint8_t typ, const uint8_t sign[16]);

uint32_t get_cached_area_count();
void add_cached_area_count(int32_t delta);

