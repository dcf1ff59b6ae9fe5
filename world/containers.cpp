// The container store over CONTAINER2 and ASYNC_DELETE3.
#include "world/containers.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "tables/schema_server.h"

namespace {

namespace c2 = container2_table;

int page_table() { return server_tables[server_row::CONTAINER2]; }
int queue_table() { return server_tables[server_row::ASYNC_DELETE3]; }

[[noreturn]] void stop_on(const char* format, int result) {
  trace_printf(format, result);
  fatal_check_failed("container store: unexpected database result");
}

void set_key(uint8_t* page, uint8_t typ, const uint8_t signature[16], uint8_t lod, uint16_t nr) {
  std::memset(page, 0, c2::row_size);
  c2::set_typ(page, typ);
  std::memcpy(page + c2::sign.offset, signature, 16);
  c2::set_lod(page, lod);
  c2::set_page(page, nr);
}

uint32_t page_count(uint32_t length) {
  if (length <= container_page0_content) return 1;
  return 1 + (length - container_page0_content + container_page_content - 1) /
                 container_page_content;
}

// Fills the content bytes of page nr (>0) from content.
void fill_further_page(uint8_t* page, uint32_t nr, std::span<const uint8_t> content) {
  size_t from = container_page0_content + size_t(nr - 1) * container_page_content;
  size_t n = std::min<size_t>(container_page_content, content.size() - from);
  std::memcpy(page + c2::further_page_content, content.data() + from, n);
}

void fill_page0(uint8_t* page, std::span<const uint8_t> content) {
  c2::set_length(page, uint32_t(content.size()));
  std::memset(page + c2::content.offset, 0, c2::content.size);
  if (!content.empty())
    std::memcpy(page + c2::content.offset, content.data(),
                std::min<size_t>(content.size(), container_page0_content));
}

void queue_for_deletion(uint8_t typ, const uint8_t signature[16], int64_t stamp,
                        const char* format) {
  uint8_t row[async_delete3_table::row_size] = {};
  async_delete3_table::set_typ(row, typ);
  std::memcpy(row + async_delete3_table::sign.offset, signature, 16);
  async_delete3_table::set_dts(row, stamp);
  int r = db_insert(queue_table(), row);
  if (r != 0 && r != db_err_duplicate) stop_on(format, r);
}

}  // namespace

bool is_zero_signature(const uint8_t signature[16]) {
  for (int i = 0; i < 16; ++i)
    if (signature[i] != 0) return false;
  return true;
}

bool store_container(uint8_t typ, const uint8_t signature[16], uint8_t lod,
                     std::span<const uint8_t> content) {
  const char* message = "error: store_container() : db_insert() returned %d\n";
  std::vector<uint8_t> page(c2::row_size);
  int64_t now = get_unique_time_stamp();
  set_key(page.data(), typ, signature, lod, 0);
  if (lod == 0) c2::set_last_use(page.data(), now);
  fill_page0(page.data(), content);
  int r = db_insert(page_table(), page);
  if (r == db_err_duplicate) {
    // Already stored: only the use is noted, on level 0 when it exists.
    set_key(page.data(), typ, signature, 0, 0);
    r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
    if (r == db_err_no_record) return false;
    if (r != 0) stop_on("error: store_container() : db_retrieve() returned %d\n", r);
    c2::set_last_use(page.data(), now);
    r = db_update(page_table(), page, "PRIMARY");
    if (r != 0) stop_on("error: store_container() : db_update() returned %d\n", r);
    return false;
  }
  if (r != 0) stop_on(message, r);
  uint32_t pages = page_count(uint32_t(content.size()));
  for (uint32_t nr = 1; nr < pages; ++nr) {
    set_key(page.data(), typ, signature, lod, uint16_t(nr));
    fill_further_page(page.data(), nr, content);
    r = db_insert(page_table(), page);
    if (r != 0) stop_on(message, r);
  }
  if (lod == 0) queue_for_deletion(typ, signature, now, message);
  return true;
}

std::vector<uint8_t> retrieve_container(uint8_t typ, const uint8_t signature[16], uint8_t lod) {
  std::vector<uint8_t> page(c2::row_size);
  set_key(page.data(), typ, signature, lod, 0);
  int r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
  if (r != 0) stop_on("error: retrieve_container() : db_retrieve(1) returned %d\n", r);
  uint32_t length = c2::length_of(page.data());
  std::vector<uint8_t> out(length);
  size_t done = std::min<size_t>(length, container_page0_content);
  if (done > 0) std::memcpy(out.data(), page.data() + c2::content.offset, done);
  for (uint16_t nr = 1; done < length; ++nr) {
    set_key(page.data(), typ, signature, lod, nr);
    r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
    if (r != 0) stop_on("error: retrieve_container() : db_retrieve(3) returned %d\n", r);
    size_t n = std::min<size_t>(container_page_content, length - done);
    std::memcpy(out.data() + done, page.data() + c2::further_page_content, n);
    done += n;
  }
  return out;
}

void update_container(uint8_t typ, const uint8_t signature[16], std::span<const uint8_t> content) {
  // Saved script state is rewritten far more often than made: each page is
  // looked up first, so that an existing one is updated in place instead of
  // an insert that the engine builds and then takes back as a duplicate.
  const char* message = "error: update_container() : db_insert() returned %d\n";
  std::vector<uint8_t> page(c2::row_size);
  int64_t now = get_unique_time_stamp();
  set_key(page.data(), typ, signature, 0, 0);
  int r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
  if (r == 0) {
    c2::set_last_use(page.data(), now);
    fill_page0(page.data(), content);  // the reference count stays
    r = db_update(page_table(), page, "PRIMARY");
    if (r != 0) stop_on("error: update_container() : db_update() returned %d\n", r);
  } else if (r == db_err_no_record) {
    set_key(page.data(), typ, signature, 0, 0);
    c2::set_last_use(page.data(), now);
    fill_page0(page.data(), content);
    r = db_insert(page_table(), page);
    if (r != 0) stop_on(message, r);
  } else {
    stop_on("error: update_container() : db_retrieve() returned %d\n", r);
  }
  uint32_t pages = page_count(uint32_t(content.size()));
  for (uint32_t nr = 1; nr < pages; ++nr) {
    set_key(page.data(), typ, signature, 0, uint16_t(nr));
    r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
    if (r != 0 && r != db_err_no_record)
      stop_on("error: update_container() : db_retrieve() returned %d\n", r);
    bool exists = r == 0;
    set_key(page.data(), typ, signature, 0, uint16_t(nr));
    fill_further_page(page.data(), nr, content);
    r = exists ? db_update(page_table(), page, "PRIMARY") : db_insert(page_table(), page);
    if (r != 0) stop_on(exists ? "error: update_container() : db_update() returned %d\n" : message, r);
  }
  for (uint32_t nr = pages;; ++nr) {
    set_key(page.data(), typ, signature, 0, uint16_t(nr));
    r = db_delete(page_table(), page, "PRIMARY");
    if (r == db_err_no_record) break;
    if (r != 0) stop_on("error: update_container() : db_delete() returned %d\n", r);
  }
}

bool test_container_exists(uint8_t typ, const uint8_t signature[16]) {
  std::vector<uint8_t> page(c2::row_size);
  set_key(page.data(), typ, signature, 255, 0);
  int r = db_retrieve(page_table(), page, db_less_or_equal, "PRIMARY");
  if (r == db_err_no_record) return false;
  if (r != 0) stop_on("error: find_container_top_lod() : db_retrieve() returned %d\n", r);
  return c2::typ_of(page.data()) == typ &&
         std::memcmp(page.data() + c2::sign.offset, signature, 16) == 0;
}

int64_t container_reference_count(uint8_t typ, const uint8_t signature[16]) {
  std::vector<uint8_t> page(c2::row_size);
  set_key(page.data(), typ, signature, 0, 0);
  int r = db_retrieve(page_table(), page, db_equal, "PRIMARY");
  if (r == db_err_no_record) return -1;
  if (r != 0) stop_on("error: container_reference_count() : db_retrieve() returned %d\n", r);
  return c2::reference_count_of(page.data());
}
