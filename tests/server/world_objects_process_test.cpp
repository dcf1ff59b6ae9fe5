// Objects built on a real server: a client uploads a JPEG and a PNG texture
// made by ImageMagick and a mesh naming one of them, enters an area, builds
// an object with the mesh, moves it and deletes it; a second client that
// watches the area receives each change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "scene/move_buffer.h"
#include "tables/object_move_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "test_client.h"
#include "tests/world/mesh_builder.h"
#include "tests/net/job_builder.h"

namespace {

std::vector<uint8_t> magick_blob(const char* name, uint8_t level) {
  std::string cmd = std::string("convert -size 64x32 plasma:fractal -seed 3 ") + name + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> blob;
  make_image_file_blob(std::move(file), 64, 32, blob, 0);
  blob[1] = level;
  return blob;
}

std::vector<uint8_t> put(uint8_t typ, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> body{typ};
  body.insert(body.end(), content.begin(), content.end());
  return job_with_body(REQUEST_TYPE_PUT_CONTAINER, body);
}

login_answer answer(uint8_t seed) {
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 17 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0xB0 + i);
  return a;
}

void enter(test_client& c) {
  std::vector<uint8_t> body(4 + 10, 0);
  store_u32(body.data(), 1);
  body[4] = 5;
  body[5] = 6;
  c.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, body));
  std::vector<uint8_t> e = c.receive_type(6, EVENT_TYPE_AREAS_ENTERED);
  ASSERT_EQ(e.size(), 18u);
  EXPECT_EQ(e[16], 5);
}

// The builder creates an object at (1000, 0, 2000) of area (5, 6); its id
// as the watcher's fixed-part event names it (0 when none came).
uint32_t create_object(test_client& builder, test_client& watcher) {
  std::vector<uint8_t> create(17, 0);
  create[0] = 5;
  create[1] = 6;
  store_u16(create.data() + 2, 1000);
  store_u16(create.data() + 6, 2000);
  builder.send(6, job_with_body(REQUEST_TYPE_CREATE_OBJECT, create));
  std::vector<uint8_t> fixed = watcher.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  return fixed.size() >= 12 ? load_u32(fixed.data() + 8) : 0;
}

// Area (5, 6) of domain 42, land, with the owner a member of rank 2; the
// server has made its tables once and is stopped.
void prepare_building_area(server_world& w, const test_user_key& owner) {
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
}

TEST(WorldObjectsProcess, UploadBuildMoveDeleteWatchedByASecondClient) {
  server_world w;  // its folder is the current one: the pictures are made there
  std::vector<uint8_t> png = magick_blob("t.png", 5), jpg = magick_blob("t.jpg", 5);
  if (png.empty() || jpg.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const test_user_key &owner = test_key(0), &watcher = test_key(2);
  prepare_building_area(w, owner);
  ASSERT_TRUE(w.start()) << w.trace();

  test_client a, b;
  ASSERT_TRUE(a.connect(w.port));
  ASSERT_TRUE(a.log_in(owner, answer(1)));
  ASSERT_TRUE(b.connect(w.port));
  ASSERT_TRUE(b.log_in(watcher, answer(2)));
  enter(a);
  enter(b);

  // The textures, then a mesh naming the PNG one.
  uint8_t png_sign[16], jpg_sign[16];
  sha256_of_buffer(png, png_sign);
  sha256_of_buffer(jpg, jpg_sign);
  a.send(6, put(1, png));
  a.send(6, put(1, jpg));
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), png_sign, 16);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  uint8_t mesh_sign[16];
  sha256_of_buffer(mesh, mesh_sign);
  a.send(6, put(0, mesh));
  std::vector<uint8_t> test_body(5, 0);
  store_u32(test_body.data(), 77);
  test_body[4] = 1;
  test_body.insert(test_body.end(), png_sign, png_sign + 16);
  test_body.insert(test_body.end(), jpg_sign, jpg_sign + 16);
  a.send(6, job_with_body(REQUEST_TYPE_TEST_CONTAINERS_EXIST, test_body));
  std::vector<uint8_t> r = a.receive_type(6, REPLY_TYPE_TEST_CONTAINERS_EXIST);
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[9], 1);
  EXPECT_EQ(r[10], 1);
  // The smallest level of the JPEG texture comes back from the other client's request.
  std::vector<uint8_t> load{9, 1, 0};
  load.insert(load.end(), jpg_sign, jpg_sign + 16);
  b.send(6, job_with_body(REQUEST_TYPE_LOAD_CONTAINERS, load));
  r = b.receive_type(6, REPLY_TYPE_CONTAINERS);
  ASSERT_GT(r.size(), 5u + 22 + 13);
  EXPECT_EQ(r[4], 9);
  EXPECT_EQ(r[6], 0);  // level 0
  pixel_image tiny;
  ASSERT_EQ(decode_image_blob({r.data() + 27, r.size() - 27}, tiny), 0);
  EXPECT_EQ(tiny.height, 1u);

  // Build: create, add the mesh, move, delete; b sees every step.
  uint32_t id = create_object(a, b);
  ASSERT_NE(id, 0u);
  std::vector<uint8_t> set(22, 0);
  store_u32(set.data(), id);
  set[4] = 1;
  std::memcpy(set.data() + 6, mesh_sign, 16);
  a.send(6, job_with_body(REQUEST_TYPE_SET_OBJECT_MESH, set));
  std::vector<uint8_t> part_event = b.receive_type(6, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART);
  ASSERT_EQ(part_event.size(), 26u);
  EXPECT_EQ(std::memcmp(part_event.data() + 10, mesh_sign, 16), 0);
  std::vector<uint8_t> move(24, 0);
  store_u32(move.data(), id);
  store_u32(move.data() + 4, 5u << 16 | 1500);
  store_u32(move.data() + 8, 6u << 16 | 2000);
  a.send(6, job_with_body(REQUEST_TYPE_MOVE_OBJECT, move));
  std::vector<uint8_t> moved = b.receive_type(6, EVENT_TYPE_MOVE_OBJECTS_STATIC);
  ASSERT_GE(moved.size(), 6u + 2 + 15);
  EXPECT_EQ(load_u16(moved.data() + 8), 1500u);
  std::vector<uint8_t> del(4, 0);
  store_u32(del.data(), id);
  a.send(6, job_with_body(REQUEST_TYPE_DELETE_OBJECT, del));
  std::vector<uint8_t> gone = b.receive_type(6, EVENT_TYPE_DELETE_OBJECTS);
  ASSERT_EQ(gone.size(), 10u);
  EXPECT_EQ(load_u16(gone.data() + 8), 1u);
  EXPECT_FALSE(a.ended());
  EXPECT_FALSE(b.ended());
}

// A smooth move stored as the script machine stores one: its container and
// its rows (start, final state, end marker), due a few seconds after the
// server comes back. The watching client gets the container pushed, the
// object's dynamic part naming it, then the final position; deleting the
// object during the move takes its rows with it.
TEST(WorldObjectsProcess, SmoothMoveAndDeletionSeenByAWatchingClient) {
  server_world w;
  const test_user_key &owner = test_key(0), &watcher = test_key(2);
  prepare_building_area(w, owner);
  ASSERT_TRUE(w.start()) << w.trace();
  uint32_t id = 0;
  {
    test_client a;
    ASSERT_TRUE(a.connect(w.port));
    ASSERT_TRUE(a.log_in(owner, answer(1)));
    enter(a);
    id = create_object(a, a);  // its row is written before the events leave
    ASSERT_NE(id, 0u);
  }
  w.kill_now();

  std::vector<uint8_t> buffer(MOVE_HEADER_SIZE + MOVE_JOB_HEADER_SIZE, 0);
  store_u32(buffer.data(), MOVE_VERSION);
  for (uint32_t code : {uint32_t(MOVE_SET_OBJECT_POSITION), uint32_t(MOVE_JOB_DURATION)}) {
    size_t at = buffer.size();
    buffer.resize(at + 4 + MOVE_PAYLOAD_SIZE[code], 0);
    store_u32(buffer.data() + at, code);
  }
  uint8_t sign[16];
  sha256_of_buffer(buffer, sign);
  uint16_t masks[MOVE_SLOT_MASKS];
  ASSERT_EQ(compute_move_change_masks(buffer, masks), 0);
  const int64_t second = 10000000;
  const int64_t start_due = clock_read_stamp() + 6 * second;
  ASSERT_TRUE(w.open_database());
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    ASSERT_TRUE(store_container(CONTAINER_MOVE, sign, 0, buffer));
    update_server_container_references(CONTAINER_MOVE, sign, true);  // the rows' own
    for (uint32_t kind : {0u, 2u, 3u}) {
      std::vector<uint8_t> row(object_move_table::row_size, 0);
      object_move_table::set_dtf(row.data(), start_due + kind * second / 2);
      object_move_table::set_id(row.data(), id);
      store_u32(row.data() + object_move_row::kind, kind);
      if (kind != 3) std::memcpy(row.data() + object_move_row::container, sign, 16);
      uint8_t* target = row.data() + object_move_row::target;
      target[move_target::area] = 5;
      target[move_target::area + 1] = 6;
      store_u16(target + move_target::position, 3000);
      store_u16(target + move_target::position + 4, 4000);
      if (kind == 3) store_u32(row.data() + object_move_row::pending_count, 1);
      for (int i = 0; i < MOVE_SLOT_MASKS; ++i)
        store_u16(row.data() + object_move_row::masks + 2 * i, masks[i]);
      ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_MOVE], row), 0);
    }
    ASSERT_EQ(t.commit(), 0);
  }
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client a, b;
  ASSERT_TRUE(b.connect(w.port));
  ASSERT_TRUE(b.log_in(watcher, answer(2)));
  enter(b);
  bool before_start = clock_read_stamp() < start_due - second;
  ASSERT_TRUE(a.connect(w.port));
  ASSERT_TRUE(a.log_in(owner, answer(3)));  // a new token: the first one is stored
  enter(a);
  if (before_start) {
    // Watching when the move starts: the container comes without asking.
    std::vector<uint8_t> pushed = b.receive_type(6, REPLY_TYPE_CONTAINERS, 30000);
    ASSERT_EQ(pushed.size(), 5 + 22 + buffer.size());
    EXPECT_EQ(pushed[4], 7);
    EXPECT_EQ(pushed[5], CONTAINER_MOVE);
    EXPECT_EQ(std::memcmp(pushed.data() + 7, sign, 16), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pushed.begin() + 27));
  }
  std::vector<uint8_t> dynamic = b.receive_type(6, EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, 30000);
  ASSERT_EQ(dynamic.size(), 6u + 2 + 16);
  EXPECT_EQ(std::memcmp(dynamic.data() + 8, sign, 16), 0);
  // The entry's own static part comes first; the final state brings the target.
  bool arrived = false;
  for (int n = 0; n < 4 && !arrived; ++n) {
    std::vector<uint8_t> moved = b.receive_type(6, EVENT_TYPE_MOVE_OBJECTS_STATIC, 30000);
    ASSERT_GE(moved.size(), 6u + 2 + 15);
    arrived = load_u16(moved.data() + 8) == 3000 && load_u16(moved.data() + 12) == 4000;
  }
  EXPECT_TRUE(arrived);

  std::vector<uint8_t> del(4, 0);
  store_u32(del.data(), id);
  a.send(6, job_with_body(REQUEST_TYPE_DELETE_OBJECT, del));
  std::vector<uint8_t> gone = b.receive_type(6, EVENT_TYPE_DELETE_OBJECTS);
  ASSERT_EQ(gone.size(), 10u);
  EXPECT_FALSE(a.ended());
  EXPECT_FALSE(b.ended());
  // Answered after the deletion's commit.
  a.send(6, job_with_body(REQUEST_TYPE_DELETE_OBJECT, del));
  std::vector<uint8_t> error = a.receive_type(6, EVENT_TYPE_OBJECT_ERROR);
  ASSERT_EQ(error.size(), 12u);
  EXPECT_EQ(load_u32(error.data() + 8), 5u);
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  EXPECT_FALSE(object_has_pending_move(id));
  EXPECT_EQ(container_reference_count(CONTAINER_MOVE, sign), 0);
}

}  // namespace
