// Rezzing from an object item and cloning the script's own object: scripts
// compiled by our compiler run through the server's scheduler on a scratch
// database; the new objects' rows, meshes, items and references are read
// back, and refusals leave nothing behind.
#include <cmath>
#include <string>

#include "script_world_builtins_fixture.h"
#include "scene/quaternions.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

namespace si = script_item;

class RezzBuiltins : public WorldBuiltins {
 protected:
  void SetUp() override {
    WorldBuiltins::SetUp();
    area(3, 4, 7, 100000, 0);
    area(5, 5, 8, 100000, 0);  // nobody's a member of domain 8
    area(6, 6, 7, 10, 1010);   // full
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, 7);
    m[4] = 0xAA;  // the objects' owner
    m[20] = 1;
    ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
  }

  void area(uint8_t x, uint8_t y, uint32_t domain, uint32_t limit, uint32_t used) {
    uint8_t q[area_quotas_table::row_size] = {};
    q[0] = x;
    q[1] = y;
    store_u32(q + 2, domain);
    store_u32(q + area_quotas_table::used_quota.offset, used);
    q[10] = 1;
    store_u32(q + area_quotas_table::quota_limit.offset, limit);
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
  }

  // A script source stored as uploads are; its signature.
  std::vector<uint8_t> source(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (char c : text) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(0);
    }
    std::vector<uint8_t> sign(16);
    sha256_for_test(bytes, sign.data());
    (void)store_container(CONTAINER_SCRIPT, sign.data(), 0, bytes);
    return sign;
  }

  // An object container "chair": access bits 0x40 and 0x08, one active mesh
  // without a container, one script item "brain".
  std::vector<uint8_t> chair() {
    std::vector<uint8_t> c(2640 + 80, 0);
    uint8_t* attributes = c.data() + 22;
    store_u16(attributes, 500);  // a forged weight: the server computes its own
    std::memcpy(attributes + 2, "chair", 5);
    store_u16(attributes + (object_page0::permission_bits - object_page0::attributes), 0x48);
    c[143] = 1;
    c[144 + 30 + 11] = 1;
    std::memset(c.data() + 144 + 30 + 12, 0xFF, 3);
    uint8_t* e = c.data() + 2640;
    e[4] = 4;
    std::memcpy(e + 6, "brain", 5);
    std::memcpy(e + 40, brain.data(), 16);
    return c;
  }

  std::vector<uint8_t> live_objects() {
    std::vector<uint8_t> ids;
    std::vector<uint8_t> row(500, 0);
    uint16_t mode = db_first;
    while (db_retrieve(server_tables[server_row::OBJECT4], row, mode, "id") == 0) {
      mode = db_greater;
      if (row[2] != 0 && row[5] == 0) ids.insert(ids.end(), row.begin() + 6, row.begin() + 10);
    }
    return ids;
  }

  std::vector<uint8_t> brain;
};

std::string n(uint32_t v) { return std::to_string(v); }

TEST_F(RezzBuiltins, RezzPlacesTheItemsObjectAsTheScriptObjectsChild) {
  brain = source("int n; event start() { n = 7; }");
  add({.object_id = 101,
       .source = "int a, b, c, d, e, f; vector p, r, none; world_position w;\n"
                 "event touch() {\n"
                 "  a = rezz_object_relative(\"chair\");\n"
                 "  p.x = 1.0; p.y = 2.0; p.z = 0.5; b = rezz_object_relative(\"chair\", p);\n"
                 "  r.z = 90.0; f = rezz_object_relative(\"chair\", none, r);\n"
                 "  w.x = " + n(world_x(3, 7000)) + "; w.y = " + n(world_x(4, 8000)) +
                 "; w.z = " + n(100u << 8) + "; c = rezz_object_absolute(\"chair\", w);\n"
                 "  w.x = " + n(world_x(5, 7000)) + "; w.y = " + n(world_x(5, 8000)) +
                 "; d = rezz_object_absolute(\"chair\", w);\n"
                 "  w.x = " + n(world_x(6, 7000)) + "; w.y = " + n(world_x(6, 8000)) +
                 "; e = rezz_object_absolute(\"chair\", w, r); }"});
  std::vector<uint8_t> own = object_row(101);
  store_u16(own.data() + 26, 1000);
  store_u16(own.data() + 28, 2000);
  store_u16(own.data() + 30, 3000);
  write_object_row(own);
  std::vector<uint8_t> container = chair();
  add_item(101, 5, 2, "chair", container);
  uint8_t chair_sign[16];
  sha256_for_test(container, chair_sign);
  std::vector<uint8_t> before = live_objects();
  uint32_t slots = get_script_table_counts().slots;
  queue(101, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(101), si::running) << report(101) << trace.read();
  int32_t a = global(0, 101), b = global(4, 101), c = global(8, 101), d = global(12, 101),
          e = global(16, 101), f = global(20, 101);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(e, -2);
  // Four new objects, each with its script running: the refused two left nothing.
  EXPECT_EQ(live_objects().size(), before.size() + 4 * 4);
  EXPECT_EQ(get_script_table_counts().slots, slots + 4);
  struct placed {
    int32_t id;
    uint16_t x, height, y;
  };
  for (const placed& p : {placed{a, 1000, 2000, 3000}, placed{b, 2000, 2500, 5000},
                          placed{f, 1000, 2000, 3000}, placed{c, 7000, 100, 8000}}) {
    SCOPED_TRACE(p.id);
    ASSERT_GT(p.id, 0);
    std::vector<uint8_t> row = object_row(uint32_t(p.id));
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[1], 4);
    EXPECT_EQ(load_u16(row.data() + 26), p.x);
    EXPECT_EQ(load_u16(row.data() + 28), p.height);
    EXPECT_EQ(load_u16(row.data() + 30), p.y);
    EXPECT_EQ(load_u32(row.data() + object_page0::parent_id), 101u);
    EXPECT_EQ(row[object_page0::owner], 0xAA);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + 120)), "chair");
    EXPECT_EQ(permission_bits_of(row.data()), 0x40 | 0x100);
    EXPECT_EQ(row[object_page0::mesh_count], 1);
    // The weight is the server's own, at least the running script's.
    EXPECT_NE(object_weight_of(row.data()), 500);
    EXPECT_GE(object_weight_of(row.data()), load_u16(read_item_row(uint32_t(p.id), 0).data() + 14));
    EXPECT_EQ(state(uint32_t(p.id), 0), si::running);
  }
  quaternion q;
  unpack_rotation(load_u64(object_row(uint32_t(a)).data() + 32), q);
  EXPECT_NEAR(q.w, 1.0f, 1e-5f);
  // 90 degrees about the up axis: about the engine's y.
  unpack_rotation(load_u64(object_row(uint32_t(f)).data() + 32), q);
  EXPECT_NEAR(q.x, 0.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(q.y), std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(q.z, 0.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(q.w), std::sqrt(0.5f), 1e-5f);
  // The item's own container and each live copy's script source.
  EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, brain.data()), 4);
  // Their START ran.
  for (int32_t id : {a, b, c, f}) EXPECT_EQ(global(0, uint32_t(id), 0), 7);
}

TEST_F(RezzBuiltins, ARelativeRezzTurnsWithTheObject) {
  brain = source("int n; event start() { n = 7; }");
  add({.object_id = 102,
       .source = "int a, b; vector p; event touch() { a = rezz_object_relative(\"chair\");\n"
                 "  p.x = 1.0; b = rezz_object_relative(\"chair\", p); }"});
  std::vector<uint8_t> own = object_row(102);
  store_u16(own.data() + 26, 10000);
  store_u16(own.data() + 28, 2000);
  store_u16(own.data() + 30, 10000);
  quaternion turn;
  quaternion_from_euler(M_PI / 2, 0, 0, turn);  // a quarter turn about the up axis
  uint64_t packed = 0;
  quaternion_compress(turn, packed);
  store_u64(own.data() + 32, packed);
  write_object_row(own);
  add_item(102, 5, 2, "chair", chair());
  queue(102, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(102), si::running) << report(102) << trace.read();
  std::vector<uint8_t> a = object_row(uint32_t(global(0, 102)));
  std::vector<uint8_t> b = object_row(uint32_t(global(4, 102)));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Left out: the object's own place and turn.
  EXPECT_EQ(std::memcmp(a.data() + 26, own.data() + 26, 6), 0);
  quaternion q;
  unpack_rotation(load_u64(a.data() + 32), q);
  EXPECT_NEAR(std::fabs(q.x * turn.x + q.y * turn.y + q.z * turn.z + q.w * turn.w), 1.0f, 1e-5f);
  // One metre along the script's x, turned a quarter: along its y instead.
  EXPECT_EQ(load_u16(b.data() + 26), 10000);
  EXPECT_EQ(load_u16(b.data() + 28), 2000);
  uint16_t y = load_u16(b.data() + 30);
  EXPECT_TRUE(y == 9000 || y == 11000) << y;
}

TEST_F(RezzBuiltins, ABadItemEndsTheRunWithItsMessage) {
  brain = source("int n; event start() { n = 7; }");
  struct bad_case {
    const char* call;
    const char* message;
  };
  const bad_case cases[] = {
      {"rezz_object_relative(\"code\")", "error: item is not object\n"},
      {"rezz_object_absolute(\"nothing\", w)", "error: object not found\n"},
      {"rezz_object_relative(chr(300))", "error: object name invalid\n"},
      {"rezz_object_relative(\"abcdefghijabcdefghijabcdefghijabc\")", "error: object name invalid\n"},
      {"rezz_object_relative(\"broken\")", "error: item is not object\n"},
      // An offset that leaves the world ends the run before the item is read.
      {"rezz_object_relative(\"nothing\", far)", ""},
  };
  uint32_t id = 110;
  for (const bad_case& k : cases) {
    add({.object_id = id,
         .source = std::string("int r = 5; world_position w; vector far; event touch() { far.x = 100000000.0; r = ") + k.call + "; }"});
    add_item(id, 5, 4, "code", utf16_bytes(u"event start() {}"));
    add_item(id, 6, 2, "broken", {1, 2, 3});  // shorter than an object header
    queue(id, 1, SCRIPT_EVENT_TOUCH, 0x41);
    ++id;
  }
  std::vector<uint8_t> before = live_objects();
  run_all();
  id = 110;
  for (const bad_case& k : cases) {
    SCOPED_TRACE(k.call);
    EXPECT_EQ(state(id), si::stopped);
    if (*k.message != 0) EXPECT_EQ(report(id).rfind(k.message, 0), 0u) << report(id);
    else EXPECT_EQ(report(id).find("error: object"), std::string::npos) << report(id);
    ++id;
  }
  EXPECT_EQ(live_objects(), before);
}

TEST_F(RezzBuiltins, CloneCopiesMeshesAndItemsWithTheActiveFlagAnded) {
  add({.object_id = 120,
       .source = "int a, b; event touch() { a = clone_object(false); b = clone_object(true); }"});
  add_item(120, 5, 1, "wall", {9, 8, 7});
  std::vector<uint8_t> texture = {1, 2, 3, 4};
  uint8_t texture_sign[16];
  sha256_for_test(texture, texture_sign);
  (void)store_container(CONTAINER_TEXTURE, texture_sign, 0, texture);
  std::vector<uint8_t> own = object_row(120);
  store_u16(own.data() + 26, 1500);
  store_u16(own.data() + 30, 2500);
  own[40] = 2;
  store_u16(own.data() + 206, 0x48);
  mesh_table meshes;
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* m = meshes.at(i);
    m[mesh_record::placement] = uint8_t(10 + i);
    m[mesh_record::options + mesh_record::option_active] = i == 0 ? 1 : 0;
  }
  std::memcpy(meshes.at(1) + mesh_record::texture, texture_sign, 16);
  update_server_container_references(CONTAINER_TEXTURE, texture_sign, true);
  own[object_page0::mesh_count] = 2;
  write_meshes(own.data(), meshes);
  write_object_row(own);
  add({.object_id = worn_attachment_first + (4u << 8) + 2,
       .source = "int a; event touch() { a = clone_object(true); }"});
  log_in(4, 0x41);
  add({.object_id = 121, .source = "int a; event touch() { a = clone_object(true); }",
       .owner = {0xBB}});
  uint32_t slots = get_script_table_counts().slots;
  queue(120, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(worn_attachment_first + (4u << 8) + 2, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(121, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(120), si::running) << report(120) << trace.read();
  EXPECT_EQ(global(0, worn_attachment_first + (4u << 8) + 2), -3);
  EXPECT_EQ(state(worn_attachment_first + (4u << 8) + 2), si::running);
  EXPECT_EQ(global(0, 121), -1);
  EXPECT_EQ(state(121), si::running);
  int32_t inactive = global(0, 120), active = global(4, 120);
  ASSERT_GT(inactive, 0);
  ASSERT_GT(active, 0);
  EXPECT_EQ(get_script_table_counts().slots, slots + 2);
  for (int32_t id : {inactive, active}) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> row = object_row(uint32_t(id));
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(std::memcmp(row.data() + 26, own.data() + 26, 15), 0);
    EXPECT_EQ(std::memcmp(row.data() + 120, own.data() + 120, 86), 0);
    EXPECT_EQ(permission_bits_of(row.data()), 0x48);
    EXPECT_EQ(load_u32(row.data() + object_page0::parent_id), 120u);
    EXPECT_NE(load_u16(row.data() + 3), load_u16(own.data() + 3));
    mesh_table copy;
    load_object_meshes(copy, row.data());
    ASSERT_EQ(row[object_page0::mesh_count], 2);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(copy.at(i)[mesh_record::placement], 10 + i);
      uint8_t want = id == active && i == 0 ? 1 : 0;
      EXPECT_EQ(copy.at(i)[mesh_record::options + mesh_record::option_active], want) << i;
    }
    EXPECT_EQ(std::memcmp(copy.at(1) + mesh_record::texture, texture_sign, 16), 0);
    EXPECT_NE(load_i64(copy.at(1) + mesh_record::texture_stamp), 0);
    EXPECT_EQ(state(uint32_t(id), 1), si::running);
    std::vector<uint8_t> wall = read_item_row(uint32_t(id), 5);
    ASSERT_FALSE(wall.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wall.data() + 16)), "wall");
    EXPECT_EQ(wall[8], 1);
  }
  EXPECT_EQ(container_reference_count(CONTAINER_TEXTURE, texture_sign), 3);
}

}  // namespace
