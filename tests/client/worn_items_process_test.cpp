// Wearing from the inventory against the real server process. The client
// under test keeps an object in its INVENTORY.DB (a texture, a mesh naming
// it, the object naming the mesh) and talks through its own connection; a
// second avatar watches. Worn, the object's containers go up through the
// existence test and one REQUEST_TYPE_PUT_CONTAINER each, then the attach
// request, and the watcher is told of the attachment. The escape takes it
// off: the empty slot reaches the watcher too, and REQUEST_TYPE_CHEATOUT
// leaves its row in the domain's cheat-out list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_items.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/world_builder.h"
#include "tests/world/mesh_builder.h"

namespace {

test_client* wearer_link = nullptr;
int ready_notices = 0;
std::vector<std::vector<uint8_t>> uploads_sent;

bool log_in_user(test_client& c, const server_world& w, int k, const std::u16string& name,
                 uint16_t& avatar) {
  if (!c.connect(w.port)) return false;
  login_answer a = answer(uint8_t(k));
  a.wanted_name = name;
  a.machine_identifier[0] = uint8_t(k + 1);
  std::vector<uint8_t> challenge;
  if (!c.log_in(test_key(k), a, &challenge) || challenge.size() < 262) return false;
  avatar = load_u16(challenge.data() + 260);
  return true;
}

// The client's side for one pass: the existence replies that came, then the
// upload step when a ready-to-send notice was asked for.
void upload_pass() {
  for (std::vector<uint8_t> j = wearer_link->receive(6, 20); !j.empty(); j = wearer_link->receive(6, 3))
    if (load_u32(j.data()) == REPLY_TYPE_TEST_CONTAINERS_EXIST) {
      ASSERT_EQ(treat_reply_test_containers_exist(6, server_connection.connection_id, j), 0);
    }
  if (ready_notices > 0) {
    ready_notices = 0;
    send_pending_attach_upload();
  }
}

// Passes until the watcher hears of slot 0 with the signature.
bool watcher_sees(test_client& watcher, const uint8_t sign[16], uint16_t avatar) {
  uint32_t deadline = clock_read_tick() + 30000;
  while (int32_t(clock_read_tick() - deadline) < 0) {
    upload_pass();
    std::vector<uint8_t> e = watcher.receive_type(2, EVENT_TYPE_NEW_ATTACHMENT, 100);
    if (e.size() == 26 && load_u16(e.data() + 4) == avatar && load_u32(e.data() + 6) == 0 &&
        std::memcmp(e.data() + 10, sign, 16) == 0)
      return true;
  }
  return false;
}

TEST(WornItemsProcess, AWornObjectGoesUpWithItsContainersAndTheEscapeTakesItOff) {
  server_world w;  // its folder is the current one from here on
  std::vector<uint8_t> png = magick_blob("coat.png", 5, 9);
  if (png.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, test_key(0).signature));
  ASSERT_TRUE(w.start()) << w.trace();

  test_client wearer, watcher;
  uint16_t wearer_avatar = 0, watcher_avatar = 0;
  ASSERT_TRUE(log_in_user(wearer, w, 7, u"Wearer", wearer_avatar)) << w.trace();
  ASSERT_TRUE(log_in_user(watcher, w, 8, u"Watcher", watcher_avatar)) << w.trace();
  wearer_link = &wearer;

  // The client under test: its databases here, its jobs on its connection.
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  server_connection.connection_id = wearer.session();
  server_connection.own_avatar_id = wearer_avatar;
  world_position here = get_my_world_position();
  here.area_x = 5;
  here.area_z = 6;
  set_my_world_position(here);
  auto saved_put = upload_put_job;
  auto saved_signal = upload_signal_ready;
  auto saved_worn_put = worn_put_job;
  upload_put_job = [](std::span<const uint8_t> j) {
    uploads_sent.emplace_back(j.begin(), j.end());
    wearer_link->send(6, j);
  };
  upload_signal_ready = [] { ++ready_notices; };
  worn_put_job = [](uint32_t channel, std::span<const uint8_t> j) {
    wearer_link->send(uint8_t(channel), j);
  };
  recording_user_port port;
  set_user_port(&port);

  uint8_t png_sign[16], mesh_sign[16], coat_sign[16];
  sha256_of_buffer(png, png_sign);
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), png_sign, 16);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  sha256_of_buffer(mesh, mesh_sign);
  std::vector<uint8_t> coat(2640, 0);
  store_u16(coat.data() + 22, 40);  // its parts
  coat[143] = 1;
  std::memcpy(coat.data() + 144 + 62, mesh_sign, 16);
  sha256_of_buffer(coat, coat_sign);
  uint64_t key = 0;
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    ASSERT_TRUE(store_inventory_container(1, png_sign, png));
    ASSERT_TRUE(store_inventory_container(0, mesh_sign, mesh));
    ASSERT_TRUE(store_inventory_container(2, coat_sign, coat));
    uint8_t name[32] = "Coat";
    key = create_inventory_item(2, coat_sign, name, FOLDER_OBJECTS);
    ASSERT_EQ(wear_object_checked(1, key, coat_sign, 0), 0);
    // It restricts its wearer, without the lock that would keep it on.
    uint8_t row[inventory_item::size];
    ASSERT_EQ(read_inventory_item(key, row), 0);
    row[inventory_item::worn] = 1;
    store_u32(row + inventory_item::wear_flags, 0x40000001u);
    update_inventory_item(row);
    ASSERT_EQ(t.commit(), 0);
  }

  EXPECT_TRUE(watcher_sees(watcher, coat_sign, wearer_avatar)) << w.trace();
  size_t puts = 0, tests = 0;
  for (auto& j : uploads_sent) {
    if (load_u32(j.data()) == REQUEST_TYPE_PUT_CONTAINER) ++puts;
    if (load_u32(j.data()) == REQUEST_TYPE_TEST_CONTAINERS_EXIST) ++tests;
  }
  EXPECT_EQ(tests, 3u);  // one per kind: mesh, texture, object
  EXPECT_EQ(puts, 3u);   // the server had none of them
  EXPECT_EQ(worn_attachments.count, 1u);

  wear_collected_attachments();
  EXPECT_EQ(worn_attachments.count, 0u);
  uint8_t none[16] = {};
  EXPECT_TRUE(watcher_sees(watcher, none, wearer_avatar)) << w.trace();
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    uint8_t row[inventory_item::size];
    ASSERT_EQ(read_inventory_item(key, row), 0);
    EXPECT_EQ(row[inventory_item::worn], 0);
    EXPECT_EQ(load_u32(row + inventory_item::wear_flags), 0u);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100}));

  // The cheat-out reached the server from area 5,6 of domain 42.
  std::vector<uint8_t> ask(12, 0);
  store_u32(ask.data(), REQUEST_TYPE_GET_BLOCKINGS);
  store_u32(ask.data() + 4, 42);
  wearer.send(4, ask);
  std::vector<uint8_t> page = wearer.receive_type(4, EVENT_TYPE_BLOCKINGS_PAGE, 15000);
  ASSERT_GE(page.size(), 16u) << w.trace();
  EXPECT_EQ(load_u32(page.data() + 12), 1u);
  EXPECT_EQ(page.size(), 16u + 58u);
  EXPECT_FALSE(wearer.ended());

  set_user_port(nullptr);
  upload_put_job = saved_put;
  upload_signal_ready = saved_signal;
  worn_put_job = saved_worn_put;
  drop_pending_uploads();
  server_connection.connection_id = -1;
  (void)close_inventory_database();
  (void)close_cache_database();
  (void)watcher.leave(w);
  (void)wearer.leave(w);
  wearer_link = nullptr;
}

}  // namespace
