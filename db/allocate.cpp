// Handing out and taking back blocks: the header's sorted, merged free
// ranges first, then the newest spilled free-range page, then the end of the file.
#include "db/allocate.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/cache/block_cache.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

constexpr int range_full = -1;
constexpr int range_overlap = -3;

uint8_t* range_at(uint8_t* header, int i) { return header + free_range_offset + 16 * i; }

void remove_range(uint8_t* header, int i, int n) {
  std::memmove(range_at(header, i), range_at(header, i + 1), size_t(16 * (n - 1 - i)));
  std::memset(range_at(header, n - 1), 0, 16);
}

// Loads the newest spilled page into ranges 0 to 11 and frees the page itself.
int load_spilled_page(db_descriptor& d) {
  int64_t p = load_i64(d.header + spill_head_offset);
  uint8_t page[512];
  {
    cached_block b;
    int rc = b.get(d, p, false);
    if (rc < 0) return rc;
    std::memcpy(page, b.data(), sizeof page);
  }
  std::memset(d.header + spill_head_offset, 0, 512 - 4 - spill_head_offset);
  store_i64(d.header + spill_head_offset, load_i64(page));
  std::memcpy(range_at(d.header, 0), page + 8, 16 * 12);
  // A damaged page could hold ranges out of order: keep only a sound prefix.
  int64_t end = 0;
  int64_t count = load_i64(d.header + header_block_count);
  for (int i = 0; i < 12; i++) {
    int64_t first = load_i64(range_at(d.header, i)), n = load_i64(range_at(d.header, i) + 8);
    if (first == 0) break;
    if (first <= end || n < 1 || first > count || n > count - first) {
      std::memset(range_at(d.header, i), 0, size_t(16 * (12 - i)));
      return db_err_no_free_range;
    }
    end = first + n;
  }
  discard_block_changes(d, p);
  if (insert_free_range(d.header, p, 1) < 0) return db_err_spill_return;
  mark_header_changed(d);
  return 0;
}

}  // namespace

int count_free_ranges(const uint8_t* header) {
  int n = 0;
  while (n < free_range_slots && load_i64(header + free_range_offset + 16 * n) != 0) n++;
  return n;
}

int insert_free_range(uint8_t* header, int64_t s, int64_t len) {
  int n = count_free_ranges(header);
  for (int i = 0; i < n; i++) {
    uint8_t* r = range_at(header, i);
    int64_t f = load_i64(r), c = load_i64(r + 8);
    if (f + c < s) continue;
    if (f + c == s) {
      c += len;
      if (i + 1 < n) {
        int64_t nf = load_i64(range_at(header, i + 1));
        if (f + c > nf) return range_overlap;
        if (f + c == nf) {
          c += load_i64(range_at(header, i + 1) + 8);
          remove_range(header, i + 1, n);
        }
      }
      store_i64(r + 8, c);
      return 0;
    }
    if (s + len == f) {
      store_i64(r, s);
      store_i64(r + 8, c + len);
      return 0;
    }
    if (s + len < f) {
      if (n == free_range_slots) return range_full;
      std::memmove(range_at(header, i + 1), r, size_t(16 * (n - i)));
      store_i64(r, s);
      store_i64(r + 8, len);
      return 0;
    }
    return range_overlap;
  }
  if (n == free_range_slots) return range_full;
  store_i64(range_at(header, n), s);
  store_i64(range_at(header, n) + 8, len);
  return 0;
}

int64_t allocate_block(db_descriptor& d, int64_t hint, int64_t wanted_run) {
  int n = count_free_ranges(d.header);
  if (n == 0) {
    if (load_i64(d.header + spill_head_offset) == 0) {
      int64_t block = load_i64(d.header + header_block_count);
      if (block == INT64_MAX) return db_err_short_write;
      store_i64(d.header + header_block_count, block + 1);
      int rc = extend_database_file(d, block + 1);
      if (rc < 0) return rc;
      mark_header_changed(d);
      return block;
    }
    int rc = load_spilled_page(d);
    if (rc < 0) return rc;
    n = count_free_ranges(d.header);
    if (n == 0) return db_err_no_free_range;
  }
  int i = 0;
  while (i < n - 1 && hint <= load_i64(range_at(d.header, i))) i++;
  if (load_i64(range_at(d.header, i) + 8) < wanted_run) {
    if (i + 1 < n && load_i64(range_at(d.header, i + 1) + 8) >= wanted_run)
      i++;
    else if (i > 0 && load_i64(range_at(d.header, i - 1) + 8) >= wanted_run)
      i--;
  }
  uint8_t* r = range_at(d.header, i);
  int64_t block = load_i64(r), count = load_i64(r + 8);
  if (count <= 1) {
    remove_range(d.header, i, n);
  } else {
    store_i64(r, block + 1);
    store_i64(r + 8, count - 1);
  }
  mark_header_changed(d);
  return block;
}

int free_block(int64_t block, db_descriptor& d) {
  if (block <= 0 || block >= load_i64(d.header + header_block_count)) return db_err_block_range;
  discard_block_changes(d, block);
  int rc = insert_free_range(d.header, block, 1);
  if (rc == range_overlap) return db_err_block_range;  // freed twice: the file is damaged
  if (rc == range_full) {
    cached_block b;
    if ((rc = b.get(d, block, true)) < 0) return rc;
    store_i64(b.data(), load_i64(d.header + spill_head_offset));
    std::memcpy(b.data() + 8, range_at(d.header, 12), 16 * 12);
    b.mark_dirty();
    store_i64(d.header + spill_head_offset, block);
    std::memset(range_at(d.header, 12), 0, 16 * 12);
  }
  mark_header_changed(d);
  return 0;
}
