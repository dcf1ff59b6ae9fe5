// Writing the cache out: new blocks, the undo journal (before-images read
// from the file), the header with its journal flag, then the home blocks, each
// step in ascending block order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/little_endian.h"
#include "db/cache/cache_internal.h"
#include "db/cache/transaction.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

constexpr size_t prefetch_distance = 8;

// Collects blocks of ascending consecutive numbers and writes each run with
// one call; the order of the writes stays that of the blocks.
struct block_writer {
  os_file& file;
  int64_t first = 0;
  uint32_t count = 0;
  static constexpr uint32_t capacity = 64;
  uint8_t buffer[capacity * 512];

  explicit block_writer(os_file& f) : file(f) {}
  int add(int64_t block, const uint8_t* data) {
    if (count > 0 && (block != first + count || count == capacity)) {
      int rc = flush();
      if (rc < 0) return rc;
    }
    if (count == 0) first = block;
    uint8_t* p = buffer + size_t(count) * 512;
    std::memcpy(p, data, 512);
    seal_db_block(block, p);
    count++;
    return 0;
  }
  int flush() {
    if (count == 0) return 0;
    size_t bytes = size_t(count) * 512;
    count = 0;
    int64_t n = file_write_at(file, uint64_t(first) * 512, std::span<const uint8_t>(buffer, bytes));
    if (n < 0) return int(n);
    return size_t(n) < bytes ? db_err_short_write : 0;
  }
};

// Ascending block order. The block numbers of the listed entries are
// distinct and positive, and a commit lists thousands of them: a radix sort
// over 11-bit digits takes two or three passes over the list where a
// comparison sort looks at each entry about log2 n times.
void sort_by_block(std::vector<std::pair<int64_t, cache_entry*>>& v) {
  auto by_block = [](const auto& a, const auto& b) { return a.first < b.first; };
  uint64_t all = 0;
  for (const auto& p : v) all |= uint64_t(p.first);
  if (v.size() < 256 || (all >> 63) != 0) {
    std::sort(v.begin(), v.end(), by_block);
    return;
  }
  constexpr int digit_bits = 11;
  constexpr uint32_t digits = 1u << digit_bits;
  std::vector<std::pair<int64_t, cache_entry*>> other(v.size());
  auto count = std::make_unique<uint32_t[]>(digits);
  for (int shift = 0; shift < 64 && (all >> shift) != 0; shift += digit_bits) {
    std::fill_n(count.get(), digits, 0u);
    for (const auto& p : v) count[(uint64_t(p.first) >> shift) & (digits - 1)]++;
    uint32_t sum = 0;
    for (uint32_t d = 0; d < digits; d++) {
      uint32_t n = count[d];
      count[d] = sum;
      sum += n;
    }
    for (const auto& p : v) other[count[(uint64_t(p.first) >> shift) & (digits - 1)]++] = p;
    v.swap(other);
  }
}

struct journal_work {
  uint8_t page[512];
  cache_entry* entries[journal_capacity];
  uint32_t n = 0;
  uint8_t images[journal_capacity][512];  // the entries' before-images, read from the file
};

// Reads the before-images of the page's entries (ascending block numbers),
// a run of consecutive blocks per read. A read error is returned as it came;
// a short run or a block that fails its check is read again alone, which
// gives that block's code (and its dump).
int read_before_images(db_descriptor& d, journal_work& w) {
  db_block_hook hook = get_db_block_hook();
  for (uint32_t i = 0; i < w.n;) {
    uint32_t run = 1;
    while (i + run < w.n && w.entries[i + run]->block == w.entries[i]->block + run) run++;
    int64_t first = w.entries[i]->block;
    size_t bytes = size_t(run) * 512;
    int64_t n = file_read_at(d.file, uint64_t(first) * 512, std::span<uint8_t>(w.images[i], bytes));
    if (n < 0) return int(n);
    for (uint32_t k = 0; k < run; k++) {
      uint8_t* b = w.images[i + k];
      bool whole = size_t(n) >= size_t(k + 1) * 512;
      if (whole && hook) hook(uint64_t(first + k), b);
      if (!whole || db_block_check_value(first + k, b) != load_u32(b + db_block_content)) {
        int rc = db_read_block(d.file, first + k, b);
        if (rc < 0) return rc;
      }
    }
    i += run;
  }
  return 0;
}

int offer_to_backup(db_descriptor& d, int64_t block) {
  if (d.backup && d.backup->save_block) return d.backup->save_block(d.backup->context, block);
  return 0;
}

int write_journal_page(db_descriptor& d, journal_work& w, journal_info& info) {
  int64_t next = load_i64(d.header + header_journal_head);
  int64_t c = load_i64(d.header + header_block_count);
  int64_t area = 1 + int64_t(w.n) + (next == 0 ? 1 : 0);
  if (c > INT64_MAX - area) return db_err_short_write;
  std::memset(w.page, 0, sizeof w.page);
  store_i64(w.page + journal_next, next);
  store_u16(w.page + journal_count, uint16_t(w.n));
  for (uint32_t i = 0; i < w.n; i++)
    store_i64(w.page + journal_blocks + 8 * i, w.entries[i]->block);
  int rc = read_before_images(d, w);
  if (rc < 0) return rc;
  if ((rc = extend_database_file(d, c + area)) < 0) return rc;
  auto writer = std::make_unique<block_writer>(d.file);
  if ((rc = offer_to_backup(d, c)) < 0 || (rc = writer->add(c, w.page)) < 0) return rc;
  for (uint32_t i = 0; i < w.n; i++) {
    if ((rc = offer_to_backup(d, c + 1 + i)) < 0) return rc;
    if ((rc = writer->add(c + 1 + i, w.images[i])) < 0) return rc;
  }
  if (next == 0) {
    if ((rc = offer_to_backup(d, c + 1 + w.n)) < 0) return rc;
    if ((rc = writer->add(c + 1 + w.n, d.header_at_start)) < 0) return rc;
  }
  if ((rc = writer->flush()) < 0) return rc;
  if (!info.any) {
    info.any = true;
    info.first_block = c;
    info.previous_head = next;
  }
  info.block_count += uint32_t(area);
  store_i64(d.header + header_journal_head, c);
  store_i64(d.header + header_block_count, c + area);
  d.journal_newest = c;
  d.journal_limit = c + area;
  d.header_changed = true;
  for (uint32_t i = 0; i < w.n; i++) w.entries[i]->journal_serial = d.cache.serial;
  w.n = 0;
  return 0;
}

}  // namespace

int flush_cache(db_descriptor& d, int mode, journal_info& info) {
  block_cache& c = d.cache;
  info = journal_info{};
  if (mode == 0) {
    evict_cache_entries(c);
    if (c.nb_free_buffers >= 3 * (c.nb_buffers / 4) && c.nb_free_buffers >= 1000) return 0;
  }
  const int64_t start = d.start_count;

  // The entries to write, in ascending block order; locked ones wait for a later flush.
  // The entries lie all over the chunks: each walk asks for those a few
  // places ahead, and the sort compares block numbers copied beside them.
  std::vector<std::pair<int64_t, cache_entry*>> listed;
  listed.reserve(c.dirty.size());
  for (size_t k = 0; k < c.dirty.size(); k++) {
    if (k + prefetch_distance < c.dirty.size()) __builtin_prefetch(c.dirty[k + prefetch_distance]);
    cache_entry* e = c.dirty[k];
    if (e->dirty && e->lock_count == 0) listed.emplace_back(e->block, e);
  }
  sort_by_block(listed);
  std::vector<cache_entry*> work(listed.size());
  for (size_t k = 0; k < listed.size(); k++) work[k] = listed[k].second;
  listed = {};
  auto ahead = [&work](size_t k) {
    if (k + prefetch_distance < work.size()) __builtin_prefetch(work[k + prefetch_distance]);
  };
  // The walks that write blocks copy the whole entry.
  auto whole_ahead = [&work](size_t k) {
    if (k + prefetch_distance >= work.size()) return;
    const auto* p = reinterpret_cast<const uint8_t*>(work[k + prefetch_distance]);
    for (size_t line = 0; line < sizeof(cache_entry); line += 64) __builtin_prefetch(p + line);
  };
  // Afterwards only the entries still dirty stay listed.
  struct relist {
    block_cache& c;
    ~relist() {
      size_t kept = 0;
      for (cache_entry* e : c.dirty) {
        if (e->dirty) {
          e->dirty_slot = uint32_t(kept);
          c.dirty[kept++] = e;
        } else {
          e->dirty_slot = no_dirty_slot;
        }
      }
      c.dirty.resize(kept);
    }
  } relist_after{c};

  int rc = 0;
  auto writer = std::make_unique<block_writer>(d.file);
  for (size_t k = 0; k < work.size(); k++) {
    whole_ahead(k);
    cache_entry* e = work[k];
    if (e->block < start) continue;
    if (e->block >= INT64_MAX - 1) return db_err_short_write;
    if ((rc = extend_database_file(d, e->block + 1)) < 0) return rc;
    if ((rc = offer_to_backup(d, e->block)) < 0) return rc;
    if ((rc = writer->add(e->block, e->data)) < 0) return rc;
    e->dirty = 0;
  }
  if ((rc = writer->flush()) < 0) return rc;

  auto w = std::make_unique_for_overwrite<journal_work>();  // the page is cleared when written
  for (size_t k = 0; k < work.size(); k++) {
    ahead(k);
    cache_entry* e = work[k];
    if (e->dirty && !is_journaled(c, e) && e->block < start) {
      w->entries[w->n++] = e;
      if (w->n == uint32_t(journal_capacity) && (rc = write_journal_page(d, *w, info)) < 0)
        return rc;
    }
  }
  if (w->n > 0 || (d.header_changed && load_i64(d.header + header_journal_head) == 0)) {
    if ((rc = write_journal_page(d, *w, info)) < 0) return rc;
  }

  if (d.header_changed) {
    if ((rc = db_file_flush(d.file)) < 0) return rc;
    d.header[header_journal_flag] = 1;
    d.journal_on_disk = true;
    if ((rc = db_write_block(d.file, 0, d.header)) < 0) return rc;
    if ((rc = db_file_flush(d.file)) < 0) return rc;
  }

  bool home_written = false;
  for (size_t k = 0; k < work.size(); k++) {
    whole_ahead(k);
    cache_entry* e = work[k];
    if (!e->dirty || e->block >= start) continue;
    if ((rc = offer_to_backup(d, e->block)) < 0) return rc;
    if ((rc = writer->add(e->block, e->data)) < 0) return rc;
    e->dirty = 0;
    home_written = true;
  }
  if ((rc = writer->flush()) < 0) return rc;
  info.flushed_last = d.header_changed && !home_written;

  if (mode == 0) {
    evict_cache_entries(c);
    return 0;
  }
  // Everything is home: nothing may stay dirty or locked. The clean entries
  // stay; the end of the transaction keeps or drops them.
  bool left = c.locked != 0;
  for (const cache_entry* e : c.dirty) left = left || e->dirty;
  if (left) {
    walk_cache(c, [&](cache_entry* e) -> int {
      if (e->dirty || e->lock_count != 0)
        cache_fatal("error: block_nr %d  dirty=%u  nb_locks=%u\n", int(e->block),
                    unsigned(e->dirty), unsigned(e->lock_count));
      return 0;
    });
  }
  return 0;
}
