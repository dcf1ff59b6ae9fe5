// The meshes of objects across their OBJECT4 pages, object weights, the
// particle row of a mesh, pending-move masks, mesh locks and the mesh
// container header.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/container2_table.h"
#include "tables/locked_meshes_table.h"
#include "tables/object_item2_table.h"
#include "tables/object_move_table.h"
#include "tables/particle_table.h"
#include "editor/mesh_container_check.h"
#include "world/object_meshes.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

struct mesh_world : scratch_server_world {
  mesh_world() : scratch_server_world("kerova-meshes") {}
};

// The pages 1.. stored for the object.
std::vector<std::vector<uint8_t>> stored_pages(uint32_t id) {
  std::vector<std::vector<uint8_t>> pages;
  for (uint32_t p = 1; p < 20; ++p) {
    std::vector<uint8_t> row(object_record_size);
    if (read_object_page(id, uint8_t(p), row.data())) pages.push_back(row);
  }
  return pages;
}

TEST(ObjectMeshes, PageLayoutByMeshCount) {
  mesh_world w;
  const area_key area{3, 4};
  uint32_t counts[] = {0, 1, 2, 3, 4, 5, 31, 32};
  uint32_t id = 100;
  for (uint32_t n : counts) {
    SCOPED_TRACE(n);
    ++id;
    std::vector<uint8_t> page0 = make_page0(area, uint16_t(id), id);
    object4_table::set_mesh_count(page0.data(), uint8_t(n));
    auto table = std::make_unique<mesh_table>();
    for (uint32_t i = 0; i < n; ++i) fill_mesh(table->at(i), uint8_t(i), 1000 + i);
    write_meshes(page0.data(), *table);
    insert_row(server_row::OBJECT4, page0);
    auto pages = stored_pages(id);
    ASSERT_EQ(pages.size(), object_page_count(n));
    // Mesh 0 in page 0, zeros without meshes.
    for (uint32_t b = 0; b < mesh_record::size; ++b)
      ASSERT_EQ(page0[object_page0::mesh0 + b], n ? table->at(0)[b] : 0);
    for (uint32_t k = 0; k < pages.size(); ++k) {
      const uint8_t* row = pages[k].data();
      EXPECT_EQ(object4_table::page_of(row), k + 1);
      EXPECT_EQ(object4_table::exists_of(row), 1);
      EXPECT_EQ(object4_table::nr_of(row), uint16_t(id));
      EXPECT_EQ(object4_table::id_of(row), id);
      EXPECT_EQ(object_area(row), area);
      for (uint32_t b = 10; b < 16; ++b) EXPECT_EQ(row[b], 0);
      for (uint32_t slot = 0; slot < 3; ++slot) {
        uint32_t i = 3 * k + 1 + slot;
        const uint8_t* m = row + object4_table::further_meshes[slot];
        if (i < n)
          EXPECT_EQ(std::memcmp(m, table->at(i), mesh_record::size), 0) << i;
        else
          for (uint32_t b = 0; b < mesh_record::size; ++b) ASSERT_EQ(m[b], 0) << i;
      }
    }
    mesh_table loaded;
    load_object_meshes(loaded, page0.data());
    EXPECT_EQ(std::memcmp(loaded.meshes, table->meshes, sizeof loaded.meshes), 0);
  }
}

TEST(ObjectMeshes, ShrinkingRewritesPageOneAndDeletesPageTwo) {
  mesh_world w;
  std::vector<uint8_t> page0 = make_page0({1, 1}, 0, 7);
  mesh_table table;
  for (uint32_t i = 0; i < 7; ++i) fill_mesh(table.at(i), uint8_t(i), 50 + i);
  object4_table::set_mesh_count(page0.data(), 7);
  write_meshes(page0.data(), table);
  insert_row(server_row::OBJECT4, page0);
  ASSERT_EQ(stored_pages(7).size(), 2u);
  object4_table::set_mesh_count(page0.data(), 3);
  write_meshes(page0.data(), table);
  auto pages = stored_pages(7);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(std::memcmp(pages[0].data() + 16, table.at(1), mesh_record::size), 0);
  EXPECT_EQ(std::memcmp(pages[0].data() + 176, table.at(2), mesh_record::size), 0);
  for (uint32_t b = 0; b < mesh_record::size; ++b) ASSERT_EQ(pages[0][336 + b], 0);
  // Down to none: mesh 0's bytes are zero and no page is left.
  object4_table::set_mesh_count(page0.data(), 0);
  write_meshes(page0.data(), table);
  EXPECT_TRUE(stored_pages(7).empty());
  for (uint32_t b = 0; b < mesh_record::size; ++b) ASSERT_EQ(page0[object_page0::mesh0 + b], 0);
}

TEST(ObjectMeshes, NewMeshIsWhiteActiveAndStamped) {
  uint8_t sig[16];
  for (int i = 0; i < 16; ++i) sig[i] = uint8_t(i + 1);
  uint8_t m[mesh_record::size];
  make_new_mesh(m, sig, 123456789);
  uint8_t expected[mesh_record::size] = {};
  expected[72 + 11] = 1;
  expected[72 + 12] = expected[72 + 13] = expected[72 + 14] = 255;
  store_i64(expected + 104, 123456789);
  std::memcpy(expected + 112, sig, 16);
  EXPECT_EQ(std::memcmp(m, expected, sizeof m), 0);
}

void store_mesh_container(const uint8_t sig[16], uint32_t weight, uint8_t version,
                          uint32_t length) {
  std::vector<uint8_t> row(container2_table::row_size, 0);
  row[0] = 0;
  std::memcpy(row.data() + 1, sig, 16);
  store_u32(row.data() + container2_table::reference_count.offset, 1);
  store_u32(row.data() + container2_table::length.offset, length);
  uint8_t* content = row.data() + container2_table::content.offset;
  content[0] = version;
  store_u32(content + 5, weight);
  insert_row(server_row::CONTAINER2, row);
}

void store_item(uint32_t object, uint32_t item, uint16_t weight) {
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_object_id(row.data(), object);
  object_item2_table::set_item_nr(row.data(), item);
  store_u16(row.data() + 14, weight);
  row[object_item2_table::name.offset] = uint8_t('a' + item);  // names are unique per object
  insert_row(server_row::OBJECT_ITEM2, row);
}

TEST(ObjectMeshes, WeightsFromMeshesAndItems) {
  mesh_world w;
  uint8_t a[16] = {1}, b[16] = {2}, c[16] = {3}, zero[16] = {};
  store_mesh_container(a, 2, 0, 57);
  store_mesh_container(b, 0, 1, 141);  // weight 0 counts as 1
  store_mesh_container(c, 5000, 0, 20);  // too short to be a mesh: 1
  EXPECT_EQ(mesh_container_weight(zero), 1u);
  EXPECT_EQ(mesh_container_weight(a), 2u);
  EXPECT_EQ(mesh_container_weight(b), 1u);
  EXPECT_EQ(mesh_container_weight(c), 1u);

  std::vector<uint8_t> page0 = make_page0({0, 0}, 0, 40);
  mesh_table t;
  object4_table::set_mesh_count(page0.data(), 3);
  EXPECT_EQ(compute_object_weight(page0.data(), t), 3);  // three empty meshes weigh 1 each
  object4_table::set_mesh_count(page0.data(), 0);
  EXPECT_EQ(compute_object_weight(page0.data(), t), 1);
  std::memcpy(t.at(0) + mesh_record::mesh, a, 16);
  object4_table::set_mesh_count(page0.data(), 2);
  EXPECT_EQ(compute_object_weight(page0.data(), t), 3);
  // Items of this object (and not of its neighbours) weigh 4 + 6 = 10 > 3.
  store_item(39, 0, 100);
  store_item(40, 0, 4);
  store_item(40, 5, 6);
  store_item(41, 1, 100);
  EXPECT_EQ(sum_item_weights(40), 10u);
  EXPECT_EQ(compute_object_weight(page0.data(), t), 10);
}

TEST(ObjectMeshes, ParticleRowFollowsItsMesh) {
  mesh_world w;
  std::vector<uint8_t> row(particle_table::row_size, 0);
  store_i64(row.data(), 777);
  store_u32(row.data() + 8, 9);
  store_i32(row.data() + 12, 2);
  row[40] = 0x5A;
  insert_row(server_row::PARTICLE, row);
  move_mesh_particle(9, 2, 5);
  move_mesh_particle(9, 3, 4);  // none: nothing
  std::vector<uint8_t> r(particle_table::row_size, 0);
  store_u32(r.data() + 8, 9);
  store_i32(r.data() + 12, 5);
  ASSERT_GE(db_retrieve(server_tables[server_row::PARTICLE], r, db_equal, "id"), 0);
  EXPECT_EQ(load_i64(r.data()), 777);
  EXPECT_EQ(r[40], 0x5A);
  EXPECT_EQ(count_rows(server_row::PARTICLE, particle_table::row_size, "id"), 1);
  delete_mesh_particle(9, 5);
  delete_mesh_particle(9, 5);  // not found is accepted
  EXPECT_EQ(count_rows(server_row::PARTICLE, particle_table::row_size, "id"), 0);
}

TEST(ObjectMeshes, PendingMoveMasksOfTheLatestMove) {
  mesh_world w;
  EXPECT_FALSE(pending_move_changes_mesh_component(12, 0, MESH_COLOUR));
  std::vector<uint8_t> early(object_move_table::row_size, 0), late(object_move_table::row_size, 0);
  store_i64(early.data(), 100);
  store_u32(early.data() + 8, 12);
  store_u16(early.data() + object_move_masks + 2 * 3, 1u << MESH_COLOUR);  // mesh 2
  store_i64(late.data(), 200);
  store_u32(late.data() + 8, 12);
  store_u16(late.data() + object_move_masks + 2 * 3, 1u << MESH_UV);
  insert_row(server_row::OBJECT_MOVE, early);
  insert_row(server_row::OBJECT_MOVE, late);
  EXPECT_TRUE(pending_move_changes_mesh_component(12, 2, MESH_UV));
  EXPECT_FALSE(pending_move_changes_mesh_component(12, 2, MESH_COLOUR));
  EXPECT_FALSE(pending_move_changes_mesh_component(12, 1, MESH_UV));
  EXPECT_FALSE(pending_move_changes_mesh_component(13, 2, MESH_UV));
  EXPECT_TRUE(mask_array_bit_is_clear(late.data() + object_move_masks, 31, 0));
}

TEST(ObjectMeshes, LocksOneSessionAtATime) {
  mesh_world w;
  EXPECT_EQ(lock_object_mesh(5, 1, 10), MESH_LOCK_HELD);
  EXPECT_EQ(lock_object_mesh(5, 1, 11), MESH_LOCK_TAKEN_ALREADY);
  EXPECT_EQ(lock_object_mesh(5, 1, 10), MESH_LOCK_TAKEN_ALREADY);
  EXPECT_EQ(lock_object_mesh(5, 2, 11), MESH_LOCK_HELD);
  // Mesh numbers are not checked against the count.
  EXPECT_EQ(lock_object_mesh(5, 200, 11), MESH_LOCK_HELD);
  unlock_object_mesh(5, 1, 11);  // not its lock: stays
  int32_t holder = -1;
  EXPECT_TRUE(object_mesh_is_locked(5, 1, &holder));
  EXPECT_EQ(holder, 10);
  unlock_object_mesh(5, 1, 10);
  EXPECT_FALSE(object_mesh_is_locked(5, 1));
  EXPECT_EQ(lock_object_mesh(5, 1, 11), MESH_LOCK_HELD);
  EXPECT_EQ(count_rows(server_row::LOCKED_MESHES, locked_meshes_table::row_size, "id"), 3);
}

TEST(MeshContainerHeader, VersionsAndLengths) {
  std::vector<uint8_t> v0(57), v1(141);
  for (size_t i = 0; i < v1.size(); ++i) v1[i] = uint8_t(i);
  v1[0] = 1;
  for (size_t i = 0; i < v0.size(); ++i) v0[i] = uint8_t(200 - i);
  v0[0] = 0;
  uint8_t header[stored_mesh::header_size], ext[stored_mesh::extension_size];
  ASSERT_EQ(stored_mesh::read_mesh_container_header(ext, header, v0), 0);
  EXPECT_EQ(std::memcmp(header, v0.data(), 57), 0);
  for (uint8_t b : ext) ASSERT_EQ(b, 0);
  ASSERT_EQ(stored_mesh::read_mesh_container_header(ext, header, v1), 0);
  EXPECT_EQ(std::memcmp(header, v1.data(), 57), 0);
  EXPECT_EQ(std::memcmp(ext, v1.data() + 57, 84), 0);
  struct {
    uint8_t version;
    size_t length;
    int result;
  } cases[] = {{0, 56, -1}, {0, 57, 0}, {1, 140, -1}, {1, 141, 0}, {2, 141, -1}, {0, 0, -1}};
  for (auto c : cases) {
    std::vector<uint8_t> bytes(c.length, 0x11);
    if (!bytes.empty()) bytes[0] = c.version;
    EXPECT_EQ(stored_mesh::read_mesh_container_header(ext, header, bytes), c.result) << c.length;
  }
}

}  // namespace

namespace {

TEST(ObjectMeshesDeathTest, BrokenRowsAndBadIndexesStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mesh_table t;
  EXPECT_DEATH((void)t.at(32), "mesh_table: index");
  EXPECT_DEATH(
      {
        mesh_world w;
        std::vector<uint8_t> page0 = make_page0({1, 1}, 0, 9);
        object4_table::set_mesh_count(page0.data(), 2);  // page 1 was never written
        load_object_meshes(t, page0.data());
      },
      "a mesh page of the object is missing");
  EXPECT_DEATH(
      {
        std::vector<uint8_t> page0 = make_page0({1, 1}, 0, 9);
        object4_table::set_mesh_count(page0.data(), 33);
        load_object_meshes(t, page0.data());
      },
      "mesh count above 32");
}

}  // namespace
