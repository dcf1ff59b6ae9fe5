// Long records (sixteen blocks) are read past the block cache where it does
// not hold their blocks: whatever mix of cached, changed, spilled and
// uncached blocks a chain has, the record read back is the one stored.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "db/cache/block_cache.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/db_interface.h"
#include "db/index_tree.h"
#include "db/record_chain.h"
#include "record_test_util.h"

namespace {

constexpr uint32_t record_size = 8000;

std::vector<uint8_t> long_row(uint32_t id, uint32_t version) {
  std::vector<uint8_t> r(record_size);
  std::mt19937 rng(id * 7919 + version);
  for (auto& b : r) b = uint8_t(rng());
  store_u32(r.data(), id);
  return r;
}

TEST(LongRecords, ReadBackThroughEveryMixOfCachedAndUncachedBlocks) {
  scratch_database s("long");
  ASSERT_GE(s.handle, 0);
  int t = create_and_open(s.handle, "PAGES", "uint4 id byte7996 data", {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  std::map<uint32_t, std::vector<uint8_t>> model;
  auto check_all = [&](const char* when) {
    std::vector<uint8_t> r(record_size, 0);
    size_t seen = 0;
    for (uint16_t mode = db_first; db_retrieve(t, r, mode, "PRIMARY") == 0; mode = db_greater) {
      uint32_t id = load_u32(r.data());
      ASSERT_TRUE(model.count(id)) << when << " id " << id;
      ASSERT_EQ(r, model[id]) << when << " id " << id;
      seen++;
    }
    EXPECT_EQ(seen, model.size()) << when;
  };
  // One chunk of cache: a transaction this size spills changed blocks into
  // the file before its commit, and later reads find only some cached.
  ASSERT_EQ(db_set_cache_size(s.handle, 1), 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  for (uint32_t id = 1; id <= 150; id++) {
    model[id] = long_row(id, 0);
    ASSERT_EQ(db_insert(t, model[id]), 0);
  }
  check_all("inside the inserting transaction");
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  check_all("after the commit");

  // Changes, some of them taken back, mixed with reads.
  std::mt19937 rng(11);
  for (int round = 0; round < 3; round++) {
    auto before = model;
    ASSERT_EQ(db_begin_transaction(s.handle), 0);
    for (int i = 0; i < 40; i++) {
      uint32_t id = 1 + rng() % 150;
      std::vector<uint8_t> r(record_size, 0);
      store_u32(r.data(), id);
      if (model.count(id) && rng() % 3 == 0) {
        ASSERT_EQ(db_delete(t, r, "PRIMARY"), 0);
        model.erase(id);
      } else if (model.count(id) && rng() % 2 == 0) {
        // A few bytes changed: the blocks that keep their bytes are compared
        // wherever they are (cached, changed, spilled or only in the file).
        for (int k = 0; k < 3; k++) model[id][4 + rng() % (record_size - 4)] ^= 0x5A;
        ASSERT_EQ(db_update(t, model[id], "PRIMARY"), 0);
      } else if (model.count(id)) {
        model[id] = long_row(id, uint32_t(round * 100 + i + 1));
        ASSERT_EQ(db_update(t, model[id], "PRIMARY"), 0);
      } else {
        model[id] = long_row(id, uint32_t(round * 100 + i + 1));
        ASSERT_EQ(db_insert(t, model[id]), 0);
      }
      ASSERT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), model.count(id) ? 0 : db_err_no_record);
      if (model.count(id)) {
        ASSERT_EQ(r, model[id]) << "round " << round << " id " << id;
      }
    }
    check_all("inside a changing transaction");
    if (round == 1) {
      ASSERT_EQ(db_abort_transaction(s.handle), 0);
      model = before;
    } else {
      ASSERT_EQ(db_end_transaction(s.handle), 0);
    }
    check_all("after the end of a changing transaction");
  }
  // A bigger cache and a fresh open: everything uncached at first.
  ASSERT_GE(s.reopen(), 0);
  t = db_open_table(s.handle, "PAGES", nullptr);
  ASSERT_GT(t, 0);
  check_all("after reopening");
  check_all("again, with the blocks the first walk cached");
}

// A record whose blocks the cache holds is read straight into the caller's
// buffer; when a cached link leads out of the file the read is damage and
// the buffer stays exactly as it was.
TEST(LongRecords, DamagedLinkInACachedChainLeavesTheBufferAsItWas) {
  scratch_database s("longlink");
  ASSERT_GE(s.handle, 0);
  int t = create_and_open(s.handle, "PAGES", "uint4 id byte7996 data", {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  std::vector<uint8_t> row = long_row(1, 0);
  ASSERT_EQ(db_insert(t, row), 0);  // committed; its blocks stay cached

  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  std::vector<uint8_t> out(record_size, 0);
  store_u32(out.data(), 1);
  ASSERT_EQ(db_retrieve(t, out, db_equal, "PRIMARY"), 0);
  ASSERT_EQ(out, row);
  db_descriptor* d = nullptr;
  open_table* table = resolve_table_handle(t, &d);
  ASSERT_NE(table, nullptr);
  int64_t root = 0, first = 0;
  ASSERT_EQ(read_index_root(*d, table->block, 0, &root), 0);
  uint8_t key[max_key_length];
  build_index_key(table->indexes[0], row, key);
  ASSERT_EQ(find_index_key(*d, root, table->indexes[0], key, &first), 1);
  // The link of the chain's fifth block, in the cache only, now leads past the file.
  int64_t block = first;
  for (int i = 0; i < 4; i++) {
    cache_entry* e = cache_find_block(d->cache, block);
    ASSERT_NE(e, nullptr) << "block " << i << " of the chain is not cached";
    block = load_i64(e->data);
  }
  cache_entry* fifth = cache_find_block(d->cache, block);
  ASSERT_NE(fifth, nullptr);
  store_i64(fifth->data, load_i64(d->header + header_block_count) + 5);

  std::vector<uint8_t> buffer(record_size, 0xA5);
  store_u32(buffer.data(), 1);
  const std::vector<uint8_t> before = buffer;
  EXPECT_EQ(db_retrieve(t, buffer, db_equal, "PRIMARY"), db_err_block_range);
  EXPECT_EQ(buffer, before);
  ASSERT_EQ(db_abort_transaction(s.handle), 0);  // drops the cache with the damage

  std::vector<uint8_t> again(record_size, 0);
  store_u32(again.data(), 1);
  EXPECT_EQ(db_retrieve(t, again, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(again, row);
}

// Blocks of the cache that the transaction has changed.
size_t dirty_blocks(int handle) {
  size_t n = 0;
  for (const cache_entry* e : get_db_descriptor(handle)->cache.dirty) n += e->dirty;
  return n;
}

TEST(LongRecords, ARewriteChangesOnlyTheBlocksWhoseBytesDifferAndStoresWhatAWholeRewriteDoes) {
  // The same records in two files; one gets the new record over its chain
  // directly, the other first a record that differs in every block (so that
  // every block of the chain is written) and then the same new record.
  scratch_database a("rewrite_a"), b("rewrite_b");
  ASSERT_GE(a.handle, 0);
  ASSERT_GE(b.handle, 0);
  int ta = create_and_open(a.handle, "PAGES", "uint4 id byte7996 data", {{"PRIMARY", "id"}});
  int tb = create_and_open(b.handle, "PAGES", "uint4 id byte7996 data", {{"PRIMARY", "id"}});
  ASSERT_GT(ta, 0);
  ASSERT_GT(tb, 0);
  for (auto [db, t] : {std::pair{a.handle, ta}, std::pair{b.handle, tb}}) {
    ASSERT_EQ(db_begin_transaction(db), 0);
    for (uint32_t id = 1; id <= 4; id++) ASSERT_EQ(db_insert(t, long_row(id, 0)), 0);
    ASSERT_EQ(db_end_transaction(db), 0);
  }
  const uint32_t blocks = record_block_count(record_size);
  ASSERT_EQ(blocks, 16u);
  struct change {
    const char* what;
    std::vector<size_t> offsets;  // record bytes that differ from the stored record
    size_t blocks_changed;
  } changes[] = {
      {"the same record", {}, 0},
      {"one byte in the first block", {4}, 1},
      {"a byte in the fourth block and the last byte", {3 * 500 + 7, record_size - 1}, 2},
      {"two bytes of one block", {2000, 2001}, 1},
      {"the bytes on both sides of a block's end", {499, 500}, 2},
  };
  uint32_t id = 1;
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stored = long_row(id, 0), next = stored, other = stored;
    for (size_t at : c.offsets) next[at] ^= 0x5A;
    for (size_t at = 4; at < record_size; at++) other[at] ^= 0xFF;
    ASSERT_EQ(db_begin_transaction(a.handle), 0);
    ASSERT_EQ(db_update(ta, next, "PRIMARY"), 0);
    EXPECT_EQ(dirty_blocks(a.handle), c.blocks_changed);
    ASSERT_EQ(db_end_transaction(a.handle), 0);
    ASSERT_EQ(db_begin_transaction(b.handle), 0);
    ASSERT_EQ(db_update(tb, other, "PRIMARY"), 0);
    EXPECT_EQ(dirty_blocks(b.handle), size_t(blocks));
    ASSERT_EQ(db_update(tb, next, "PRIMARY"), 0);
    ASSERT_EQ(db_end_transaction(b.handle), 0);
    std::vector<uint8_t> r(record_size, 0);
    store_u32(r.data(), id);
    ASSERT_EQ(db_retrieve(ta, r, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(r, next);
    id = id % 4 + 1;
  }
  // Every block but the header (which holds each file's own id) is the same
  // in both files, and so is the block count.
  ASSERT_EQ(db_close_database(a.handle), 0);
  ASSERT_EQ(db_close_database(b.handle), 0);
  a.handle = b.handle = -1;
  std::vector<uint8_t> fa = read_whole_file(a.name), fb = read_whole_file(b.name);
  ASSERT_GE(fa.size(), 1024u);
  ASSERT_GE(fb.size(), 1024u);
  int64_t count = load_i64(fa.data() + header_block_count);
  EXPECT_EQ(load_i64(fb.data() + header_block_count), count);
  ASSERT_LE(size_t(count) * 512, std::min(fa.size(), fb.size()));
  EXPECT_TRUE(std::equal(fa.begin() + 512, fa.begin() + count * 512, fb.begin() + 512));
  EXPECT_GE(a.reopen(), 0);
}

}  // namespace
