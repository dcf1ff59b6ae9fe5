#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/little_endian.h"
#include "db/index_node.h"
#include "db_check.h"
#include "db_records.h"

namespace {

int64_t root_of(db_descriptor& d, const test_table& t, int slot) {
  int64_t root = -1;
  EXPECT_EQ(read_index_root(d, t.block, slot, &root), 0);
  return root;
}

void make_table(scratch_db& db, const char* text,
                std::vector<std::pair<const char*, const char*>> indexes) {
  ASSERT_EQ(intern_db_create_table(db.handle, "T", table_from_text(text)), 0);
  for (auto [name, fields] : indexes)
    ASSERT_EQ(intern_db_create_index(db.handle, "T", name, fields_from_text(fields)), 0);
}

TEST(IndexTree, LeafOfHundredByteKeysSplitsAtItsMiddle) {
  scratch_db db("split");
  make_table(db, "byte100 k", {{"K", "k"}});
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  test_table t;
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::vector<std::vector<uint8_t>> recs;
  for (int i = 0; i < 5; i++) recs.emplace_back(100, uint8_t('a' + i * 3));
  for (int i = 0; i < 4; i++) ASSERT_EQ(insert_test_record(d, t, recs[size_t(i)]), 0);
  int64_t leaf = root_of(d, t, 0);
  {
    cached_block b;
    ASSERT_EQ(b.get(d, leaf, false), 0);
    EXPECT_EQ(b.data()[2], 0);
    EXPECT_EQ(load_u16(b.data()), 108 + 3 * 109);  // prefix byte, 100 key bytes, record
  }
  ASSERT_EQ(insert_test_record(d, t, recs[4]), 0);
  int64_t root = root_of(d, t, 0);
  EXPECT_NE(root, leaf);
  cached_block b;
  ASSERT_EQ(b.get(d, root, false), 0);
  node_image img;
  ASSERT_EQ(decode_node(t.indexes[0], b.data(), img), 0);
  b.release();
  ASSERT_TRUE(img.inner);
  ASSERT_EQ(img.entries.size(), 1u);
  EXPECT_EQ(img.entries[0].full[0], recs[2][0]);  // the middle entry moved up
  EXPECT_EQ(img.leftmost, leaf);
  node_image left, right;
  ASSERT_EQ(b.get(d, leaf, false), 0);
  ASSERT_EQ(decode_node(t.indexes[0], b.data(), left), 0);
  ASSERT_EQ(b.get(d, img.entries[0].w.child, false), 0);
  ASSERT_EQ(decode_node(t.indexes[0], b.data(), right), 0);
  b.release();
  EXPECT_EQ(left.entries.size(), 2u);
  EXPECT_EQ(right.entries.size(), 2u);
  // A duplicate changes nothing and reports the existing record.
  int64_t existing = 0;
  EXPECT_EQ(insert_index_key(d, t.block, 0, t.indexes[0], recs[1], 999, &existing), 1);
  EXPECT_GT(existing, 0);
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_EQ(check_database(d).error, "");
}

TEST(IndexTree, DeletingEveryKeyEmptiesTheTree) {
  scratch_db db("empty");
  make_table(db, "uint4 id string30 name", {{"ID", "id"}, {"NAME", "name, id"}});
  db_descriptor& d = db.d();
  test_table t;
  ASSERT_EQ(begin_user(d), 0);
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::mt19937 rng(5);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 3000; i++) ids.push_back(i * 7919 % 100003);
  std::vector<uint8_t> rec(34);
  for (uint32_t id : ids) {
    std::fill(rec.begin(), rec.end(), 0);
    store_u32(rec.data(), id);
    std::string name = "user" + std::to_string(id % 97);
    std::memcpy(rec.data() + 4, name.data(), name.size());
    ASSERT_EQ(insert_test_record(d, t, rec), 0);
  }
  ASSERT_EQ(commit_user(d), 0);
  ASSERT_EQ(check_database(d).error, "");
  ASSERT_EQ(begin_user(d), 0);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (size_t i = 0; i < ids.size(); i++) {
    std::fill(rec.begin(), rec.end(), 0);
    store_u32(rec.data(), ids[i]);
    ASSERT_EQ(delete_test_record(d, t, rec), 1) << i;
    if (i == ids.size() - 101) {
      ASSERT_EQ(commit_user(d), 0);
      db_check_result r = check_database(d);
      ASSERT_EQ(r.error, "");
      // 100 records left: merges have given nearly all tree nodes back.
      ASSERT_EQ(begin_user(d), 0);
      int nodes = 0;
      for (int slot = 0; slot < 2; slot++) {
        std::vector<int64_t> todo = {root_of(d, t, slot)};
        while (!todo.empty()) {
          int64_t b = todo.back();
          todo.pop_back();
          cached_block cb;
          ASSERT_EQ(cb.get(d, b, false), 0);
          node_image img;
          ASSERT_EQ(decode_node(t.indexes[size_t(slot)], cb.data(), img), 0);
          nodes++;
          if (!img.inner) continue;
          todo.push_back(img.leftmost);
          for (auto& e : img.entries) todo.push_back(e.w.child);
        }
      }
      EXPECT_LE(nodes, 12);
      abort_user(d);
      ASSERT_EQ(begin_user(d), 0);
    }
  }
  EXPECT_EQ(root_of(d, t, 0), 0);
  EXPECT_EQ(root_of(d, t, 1), 0);
  std::fill(rec.begin(), rec.end(), 0);
  EXPECT_EQ(delete_test_record(d, t, rec), 0);
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_EQ(check_database(d).error, "");
}

TEST(IndexTree, StringKeysEqualUpToTheirTerminatorCollide) {
  scratch_db db("collide");
  make_table(db, "string8 s", {{"S", "s"}});
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  test_table t;
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::vector<uint8_t> a = {'a', 'b', 0, 'x', 'y', 0, 0, 0}, b = {'a', 'b', 0, 0, 0, 0, 0, 'q'};
  EXPECT_EQ(insert_test_record(d, t, a), 0);
  EXPECT_EQ(insert_test_record(d, t, b), 1);
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_EQ(check_database(d).error, "");
}

TEST(IndexTree, IndexBuiltOverExistingRecords) {
  scratch_db db("build");
  make_table(db, "uint4 id uint4 group wstring20 label", {{"ID", "id"}});
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  test_table t;
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::vector<uint8_t> rec(28);
  for (uint32_t id = 0; id < 800; id++) {
    std::fill(rec.begin(), rec.end(), 0);
    store_u32(rec.data(), id);
    store_u32(rec.data() + 4, id % 3);
    rec[8] = uint8_t('A' + id % 26);
    ASSERT_EQ(insert_test_record(d, t, rec), 0);
  }
  ASSERT_EQ(commit_user(d), 0);
  uint32_t commits = load_u32(d.header + header_commit_count);
  // group alone repeats: -231, and no trace of the index.
  EXPECT_EQ(intern_db_create_index(db.handle, "T", "GROUP", fields_from_text("group")),
            db_err_duplicate);
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_u32(d.header + header_commit_count), commits);
  {
    cached_block b;
    ASSERT_EQ(b.get(d, t.block, false), 0);
    EXPECT_EQ(load_i64(b.data() + table_index_offset(1)), 0);
    EXPECT_EQ(load_i64(b.data() + table_root_offset(1)), 0);
  }
  abort_user(d);
  EXPECT_EQ(intern_db_create_index(db.handle, "T", "ID", fields_from_text("group")), db_err_exists);
  EXPECT_EQ(intern_db_create_index(db.handle, "T", "X", fields_from_text("nothing")),
            db_err_no_field);
  EXPECT_EQ(intern_db_create_index(db.handle, "U", "X", fields_from_text("id")), db_err_no_table);
  ASSERT_EQ(intern_db_create_index(db.handle, "T", "GROUP", fields_from_text("group, label, id")),
            0);
  ASSERT_EQ(begin_user(d), 0);
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_NE(root_of(d, t, 1), 0);
  abort_user(d);
  EXPECT_EQ(check_database(d).error, "");
  for (int i = 2; i < 16; i++) {
    std::string name = "I" + std::to_string(i);
    ASSERT_EQ(intern_db_create_index(db.handle, "T", name, fields_from_text("id, group")), 0) << i;
  }
  EXPECT_EQ(intern_db_create_index(db.handle, "T", "I16", fields_from_text("id")),
            db_err_too_many_indexes);
  EXPECT_EQ(check_database(d).error, "");
}

// Random inserts and deletes against a std::map of the same keys.
TEST(IndexTree, RandomOperationsAgainstAModel) {
  long operations = env_count("KEROVA_MODEL_OPS", 15000);
  long phase = std::max(operations / 6, 1000L);
  scratch_db db("model");
  make_table(db, "string24 name uint2 n char12 tag", {{"K", "name, n"}});
  db_descriptor& d = db.d();
  set_cache_chunks(d, 512);
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> model;
  std::mt19937_64 rng(env_count("KEROVA_MODEL_SEED", 11));
  ASSERT_EQ(begin_user(d), 0);
  test_table t;
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::vector<uint8_t> rec(38);
  auto random_record = [&]() {
    std::fill(rec.begin(), rec.end(), 0);
    // Long shared prefixes and trailing zeros exercise the compression.
    std::string name = std::string(rng() % 12, 'p') + std::to_string(rng() % 400);
    std::memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), 24));
    store_u16(rec.data() + 24, uint16_t(rng() % 20));
    std::memset(rec.data() + 26, 'a' + int(rng() % 3), 12);
  };
  for (long op = 0; op < operations; op++) {
    random_record();
    uint8_t key[max_key_length];
    build_index_key(t.indexes[0], rec, key);
    std::vector<uint8_t> k(key, key + t.indexes[0].key_length);
    // Phases that grow and shrink the tree drive splits, merges and root changes.
    bool growing = (op / phase) % 2 == 0;
    if (rng() % 100 < (growing ? 65u : 30u)) {
      int rc = insert_test_record(d, t, rec);
      ASSERT_GE(rc, 0);
      ASSERT_EQ(rc == 1, model.count(k) == 1) << op;
      if (rc == 0) model[k] = rec;
    } else {
      int rc = delete_test_record(d, t, rec);
      ASSERT_GE(rc, 0);
      ASSERT_EQ(rc == 1, model.count(k) == 1) << op;
      if (rc == 1) {
        ASSERT_EQ(rec, model[k]);
        model.erase(k);
      }
    }
    if (op % 5000 == 4999) {
      ASSERT_EQ(commit_user(d), 0);
      db_check_result r = check_database(d);
      ASSERT_EQ(r.error, "") << op;
      ASSERT_EQ(r.tables["T"].size(), model.size());
      auto it = model.begin();
      for (auto& [key_bytes, stored] : r.tables["T"]) {
        ASSERT_EQ(key_bytes, it->first);
        ASSERT_EQ(stored, it->second);
        ++it;
      }
      ASSERT_EQ(begin_user(d), 0);
    }
  }
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_EQ(check_database(d).error, "");
}

}  // namespace
