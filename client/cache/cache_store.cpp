// Containers, references and the damaged-cache rule of the client cache.
#include "client/cache/cache_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "editor/mesh_container_check.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tables/cache_async_delete_table.h"
#include "tables/cache_cached_container2_table.h"
#include "tables/cache_parameter_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"

cache_clocks cache_clock{get_unique_time_stamp, clock_read_tick};

namespace {

uint64_t drive_free_space() {
  std::string name = cache_database_name.empty() ? std::string(cache_database_file_name)
                                                 : cache_database_name;
  size_t slash = name.find_last_of('/');
  uint64_t free_bytes = 0;
  if (file_free_disk_space(slash == std::string::npos ? "." : name.substr(0, slash + 1),
                           free_bytes) != 0)
    return UINT64_MAX;  // unknown: the start's rule stays the one that holds
  return free_bytes;
}

std::atomic<uint64_t> stored_since_check{free_space_check_bytes};
std::atomic<bool> drive_full{false};

// True when the drive has room for more received containers.
bool room_for(size_t bytes) {
  if (stored_since_check.fetch_add(bytes) + bytes >= free_space_check_bytes) {
    stored_since_check = 0;
    bool full = cache_free_space() < cache_free_space_minimum;
    if (full && !drive_full) trace_printf("error: client cache : drive full - containers not stored\n");
    drive_full = full;
  }
  return !drive_full;
}

namespace c2 = cache_cached_container2_table;
namespace ad = cache_async_delete_table;

constexpr uint32_t object_header_size = 2640;
constexpr uint32_t object_entry_size = 80;

// Offsets in a page-0 row.
constexpr size_t count_at = c2::data.offset;       // u32 reference count
constexpr size_t stamp_at = c2::data.offset + 4;   // i64 last use
constexpr size_t size_at = c2::data.offset + 12;   // u32 content size
constexpr size_t content_at = c2::data.offset + 16;

int containers() { return cache_table(cache_row::CACHED_CONTAINER2); }

void make_key(uint8_t* row, uint8_t typ, const uint8_t sign[16], uint8_t lod, uint16_t page) {
  c2::set_typ(row, typ);
  std::memcpy(row + c2::sign.offset, sign, 16);
  c2::set_lod(row, lod);
  c2::set_page(row, page);
}

// Exact read of one page: true found.
bool read_page(uint8_t* row, uint8_t typ, const uint8_t sign[16], uint8_t lod, uint16_t page,
               const char* what) {
  std::memset(row, 0, c2::row_size);
  make_key(row, typ, sign, lod, page);
  return cache_expect(db_retrieve(containers(), {row, c2::row_size}, db_equal, "PRIMARY"), what,
                      db_err_no_record) == 0;
}

void schedule_delete(uint8_t typ, const uint8_t sign[16], int64_t stamp, const char* what) {
  uint8_t q[ad::row_size] = {};
  q[0] = typ;
  std::memcpy(q + 1, sign, 16);
  store_i64(q + 17, stamp);
  cache_expect(db_insert(cache_table(cache_row::ASYNC_DELETE), q), what, db_err_duplicate);
}

}  // namespace

bool check_client_cache_error(int code) { return set_aside_damaged_cache(code); }

uint64_t (*cache_free_space)() = drive_free_space;

void reset_free_space_check() {
  stored_since_check = free_space_check_bytes;
  drive_full = false;
}

int cache_expect(int result, const char* what, int accepted, int accepted2) {
  if (result >= 0 || (accepted != 0 && result == accepted) ||
      (accepted2 != 0 && result == accepted2))
    return result;
  check_client_cache_error(result);
  fatal_failed_call(result, "%s", what);
}

cache_transaction::cache_transaction()
    : db_transaction([](int code) { (void)check_client_cache_error(code); }) {}

int cache_table(int row) { return cache_tables[row]; }

bool is_zero_signature(const uint8_t sign[16]) {
  for (int i = 0; i < 16; ++i)
    if (sign[i]) return false;
  return true;
}

void update_container_references(uint8_t typ, const uint8_t sign[16], bool add) {
  if (is_zero_signature(sign)) return;
  uint8_t row[c2::row_size];
  bool found = read_page(row, typ, sign, 0, 0, "update_container_references() : db_retrieve()");
  if (!found) {
    if (!add) {
      trace_printf("error: update_container_references() : container %u not cached\n",
                   unsigned(typ));
      return;
    }
    store_u32(row + count_at, 1);
    store_i64(row + stamp_at, cache_clock.stamp());
    cache_expect(db_insert(containers(), {row, c2::row_size}),
                 "update_container_references() : db_insert()");
    return;
  }
  uint32_t count = load_u32(row + count_at);
  if (add) {
    ++count;
  } else {
    if (count == 0) {
      trace_printf("error: update_container_references() : reference count underflow\n");
      return;
    }
    --count;
    store_i64(row + stamp_at, cache_clock.stamp());
  }
  store_u32(row + count_at, count);
  cache_expect(db_update(containers(), {row, c2::row_size}, "PRIMARY"),
               "update_container_references() : db_update()");
  if (count == 0)
    schedule_delete(typ, sign, load_i64(row + stamp_at),
                    "update_container_references() : db_insert(ASYNC_DELETE)");
}

std::vector<uint8_t> content_references(uint8_t typ, std::span<const uint8_t> content) {
  std::vector<uint8_t> refs;
  if (typ == CONTAINER_OBJECT) {
    refs = collect_container_references(content);
  } else if (typ == CONTAINER_MESH) {
    for (const stored_mesh::part_texture_signs& part : stored_mesh::list_mesh_texture_signs(content))
      for (uint32_t slot = 0; slot < 6; ++slot) {
        refs.push_back(CONTAINER_TEXTURE);
        refs.insert(refs.end(), part.data() + slot * 16, part.data() + slot * 16 + 16);
      }
  } else if (typ == CONTAINER_PARTICLES && content.size() >= 32) {
    refs.push_back(CONTAINER_TEXTURE);
    refs.insert(refs.end(), content.data() + 8, content.data() + 24);
  }
  return refs;
}

void update_content_references(uint8_t typ, std::span<const uint8_t> content, bool add) {
  std::vector<uint8_t> refs = content_references(typ, content);
  for (size_t i = 0; i + 17 <= refs.size(); i += 17)
    update_container_references(refs[i], refs.data() + i + 1, add);
}

bool store_container_pages(uint8_t typ, const uint8_t sign[16], uint8_t lod,
                           std::span<const uint8_t> content) {
  if (content.size() > cache_longest_container) return false;
  uint8_t row[c2::row_size];
  bool found = read_page(row, typ, sign, lod, 0, "store_container_pages() : db_retrieve()");
  int64_t stamp = load_i64(row + stamp_at);
  if (lod == 0) store_i64(row + stamp_at, stamp = cache_clock.stamp());
  uint32_t size = uint32_t(content.size());
  store_u32(row + size_at, size);
  uint32_t first = std::min(size, cache_first_page_bytes);
  std::memset(row + content_at, 0, cache_first_page_bytes);
  std::memcpy(row + content_at, content.data(), first);
  if (found)
    cache_expect(db_update(containers(), {row, c2::row_size}, "PRIMARY"),
                 "store_container_pages() : db_update()");
  else
    cache_expect(db_insert(containers(), {row, c2::row_size}),
                 "store_container_pages() : db_insert()");
  uint32_t count = load_u32(row + count_at);
  uint32_t done = first;
  uint16_t page = 1;
  for (; done < size; ++page) {
    uint32_t n = std::min(size - done, cache_page_bytes);
    std::memset(row, 0, c2::row_size);
    make_key(row, typ, sign, lod, page);
    std::memcpy(row + c2::data.offset, content.data() + done, n);
    int rc = cache_expect(db_insert(containers(), {row, c2::row_size}),
                          "store_container_pages() : db_insert(page)", db_err_duplicate);
    if (rc == db_err_duplicate)
      cache_expect(db_update(containers(), {row, c2::row_size}, "PRIMARY"),
                   "store_container_pages() : db_update(page)");
    done += n;
  }
  for (;; ++page) {
    std::memset(row, 0, c2::row_size);
    make_key(row, typ, sign, lod, page);
    if (cache_expect(db_delete(containers(), {row, c2::row_size}, "PRIMARY"),
                     "store_container_pages() : db_delete()", db_err_no_record) < 0)
      break;
  }
  if (lod == 0 && count == 0)
    schedule_delete(typ, sign, stamp, "store_container_pages() : db_insert(ASYNC_DELETE)");
  return true;
}

bool fetch_container_content(uint8_t typ, const uint8_t sign[16],
                             std::span<const uint8_t> content) {
  if (content.size() > cache_longest_container) {
    trace_printf("error: fetch_container_content() : container of %zu bytes refused\n",
                 content.size());
    return false;
  }
  if (!room_for(content.size())) return false;
  uint8_t level = 0;
  pixel_image picture;
  if (typ == CONTAINER_TEXTURE) {
    if (content.size() < IMAGE_BLOB_HEADER_SIZE || (content[0] & 0x0F) != 1 ||
        decode_image_blob(content, picture) != 0) {
      trace_printf("error: fetch_container_content() : texture does not decode\n");
      return false;
    }
    // Each level below is derived from the picture; a level byte above the
    // picture's own would only make copies of it (up to 255).
    level = content[1];
    if (level > ceil_log2(std::min(picture.width, picture.height))) {
      trace_printf("error: fetch_container_content() : texture level %u above its picture\n",
                   unsigned(level));
      return false;
    }
  }
  uint8_t row[c2::row_size];
  bool had = read_page(row, typ, sign, level, 0, "fetch_container_content() : db_retrieve()") &&
             load_u32(row + size_at) > 0;
  store_container_pages(typ, sign, level, content);
  // The references of a content are taken once, when it first arrives.
  if (!had && level == (typ == CONTAINER_TEXTURE ? content[1] : 0))
    update_content_references(typ, content, true);
  if (typ == CONTAINER_TEXTURE && level > 0) {
    derive_texture_levels(content, picture, [&](uint8_t n, std::vector<uint8_t>& blob) {
      store_container_pages(typ, sign, n, blob);
    });
  }
  return true;
}

bool received_content_matches(uint8_t typ, const uint8_t sign[16],
                              std::span<const uint8_t> content) {
  if (typ == CONTAINER_TEXTURE && content.size() >= IMAGE_BLOB_HEADER_SIZE &&
      (content[0] & 0x0F) == 1 && content[1] < content[7])
    return true;
  uint8_t digest[16];
  sha256_of_buffer(content, digest);
  return std::memcmp(digest, sign, 16) == 0;
}

bool store_received_container(uint8_t typ, const uint8_t sign[16],
                              std::span<const uint8_t> content) {
  if (!received_content_matches(typ, sign, content)) {
    trace_printf("error: store_received_container() : typ %u signature %02x%02x%02x does not "
                 "match its content - not stored\n",
                 unsigned(typ), sign[0], sign[1], sign[2]);
    return false;
  }
  return fetch_container_content(typ, sign, content);
}

std::optional<std::vector<uint8_t>> read_client_blob(uint8_t typ, uint8_t lod,
                                                     const uint8_t sign[16]) {
  uint8_t row[c2::row_size];
  if (!read_page(row, typ, sign, lod, 0, "read_client_blob() : db_retrieve()")) return std::nullopt;
  uint32_t size = load_u32(row + size_at);
  if (size == 0) return std::nullopt;
  if (size > cache_longest_container) {
    trace_printf("error: read_client_blob() : size %u\n", size);
    return std::nullopt;
  }
  std::vector<uint8_t> out(size);
  uint32_t done = std::min(size, cache_first_page_bytes);
  std::memcpy(out.data(), row + content_at, done);
  for (uint16_t page = 1; done < size; ++page) {
    if (!read_page(row, typ, sign, lod, page, "read_client_blob() : db_retrieve(page)"))
      fatal_failed_call(db_err_no_record, "read_client_blob() : page %u missing", unsigned(page));
    uint32_t n = std::min(size - done, cache_page_bytes);
    std::memcpy(out.data() + done, row + c2::data.offset, n);
    done += n;
  }
  return out;
}

std::optional<std::vector<uint8_t>> read_cached_container(uint8_t typ, const uint8_t sign[16],
                                                          uint8_t max_lod) {
  uint8_t row[c2::row_size];
  std::memset(row, 0, c2::row_size);
  make_key(row, typ, sign, max_lod, 0);
  int rc = cache_expect(db_retrieve(containers(), {row, c2::row_size}, db_less_or_equal, "PRIMARY"),
                        "read_cached_container() : db_retrieve()", db_err_no_record);
  if (rc < 0 || c2::typ_of(row) != typ || std::memcmp(row + c2::sign.offset, sign, 16) != 0)
    return std::nullopt;
  uint8_t lod = c2::lod_of(row);
  if (lod == 0 && c2::page_of(row) == 0 && load_u32(row + size_at) == 0) return std::nullopt;
  return read_client_blob(typ, lod, sign);
}

std::optional<std::vector<uint8_t>> load_cached_texture(const uint8_t sign[16]) {
  // All pages under one transaction: a cleanup on another thread cannot
  // delete the container between its page reads. A caller that holds the
  // cache's transaction already reads inside its own.
  cache_transaction transaction;
  transaction.begin_or_join(cache_database, "load_cached_texture()");
  std::optional<std::vector<uint8_t>> blob = read_cached_container(CONTAINER_TEXTURE, sign, 0xFF);
  transaction.commit_or_stop("load_cached_texture()");
  return blob;
}

bool is_container_level_cached(uint8_t typ, const uint8_t sign[16], uint8_t lod) {
  if (is_zero_signature(sign)) return true;
  uint8_t row[c2::row_size];
  return read_page(row, typ, sign, lod, 0, "is_container_level_cached() : db_retrieve()") &&
         load_u32(row + size_at) > 0;
}

uint8_t get_texture_top_level(std::span<const uint8_t> content) {
  if (content.size() < 13 || (content[0] & 0x0F) != 1) return 0;
  return content[7];
}

bool is_container_cached(uint8_t typ, const uint8_t sign[16], bool check_level) {
  if (is_zero_signature(sign)) return true;
  uint8_t row[c2::row_size];
  if (!read_page(row, typ, sign, 0, 0, "is_container_cached() : db_retrieve()")) return false;
  uint32_t size = load_u32(row + size_at);
  if (size == 0) return false;
  if (check_level && typ == CONTAINER_TEXTURE) {
    uint8_t top = get_texture_top_level({row + content_at, std::min(size, cache_first_page_bytes)});
    return is_container_level_cached(typ, sign, top);
  }
  return true;
}

void touch_cached_container(uint8_t typ, const uint8_t sign[16]) {
  if (is_zero_signature(sign)) return;
  uint8_t row[c2::row_size];
  if (!read_page(row, typ, sign, 0, 0, "touch_cached_container() : db_retrieve()")) {
    trace_printf("error: touch_cached_container() : container %u not cached\n", unsigned(typ));
    return;
  }
  if (load_u32(row + count_at) != 0) return;
  store_i64(row + stamp_at, cache_clock.stamp());
  cache_expect(db_update(containers(), {row, c2::row_size}, "PRIMARY"),
               "touch_cached_container() : db_update()");
}

int64_t cached_reference_count(uint8_t typ, const uint8_t sign[16]) {
  uint8_t row[c2::row_size];
  if (!read_page(row, typ, sign, 0, 0, "cached_reference_count() : db_retrieve()")) return -1;
  return load_u32(row + count_at);
}

void delete_cached_container(const uint8_t sign[16], uint8_t typ) {
  if (typ == CONTAINER_OBJECT || typ == CONTAINER_MESH || typ == CONTAINER_PARTICLES) {
    if (std::optional<std::vector<uint8_t>> content = read_client_blob(typ, 0, sign))
      update_content_references(typ, *content, false);
  }
  uint8_t row[c2::row_size];
  std::memset(row, 0, c2::row_size);
  make_key(row, typ, sign, 0, 0);
  for (;;) {
    int rc = cache_expect(db_retrieve(containers(), {row, c2::row_size}, db_greater_or_equal,
                                      "PRIMARY"),
                          "delete_cached_container() : db_retrieve()", db_err_no_record);
    if (rc < 0 || c2::typ_of(row) != typ || std::memcmp(row + c2::sign.offset, sign, 16) != 0)
      break;
    cache_expect(db_delete(containers(), {row, c2::row_size}, "PRIMARY"),
                 "delete_cached_container() : db_delete()");
  }
}

uint32_t get_cached_area_count() {
  uint8_t row[cache_parameter_table::row_size] = {};
  int rc = cache_expect(db_retrieve(cache_table(cache_row::PARAMETER), row, db_equal, "PRIMARY"),
                        "get_cached_area_count() : db_retrieve()", db_err_no_record);
  return rc < 0 ? 0 : load_u32(row + 4);
}

void add_cached_area_count(int32_t delta) {
  uint8_t row[cache_parameter_table::row_size] = {};
  int rc = cache_expect(db_retrieve(cache_table(cache_row::PARAMETER), row, db_equal, "PRIMARY"),
                        "add_cached_area_count() : db_retrieve()", db_err_no_record);
  int64_t count = rc < 0 ? 0 : int64_t(load_u32(row + 4));
  count = std::max<int64_t>(0, count + delta);
  store_u32(row + 4, uint32_t(std::min<int64_t>(count, UINT32_MAX)));
  if (rc < 0)
    cache_expect(db_insert(cache_table(cache_row::PARAMETER), row),
                 "add_cached_area_count() : db_insert()");
  else
    cache_expect(db_update(cache_table(cache_row::PARAMETER), row, "PRIMARY"),
                 "add_cached_area_count() : db_update()");
}

