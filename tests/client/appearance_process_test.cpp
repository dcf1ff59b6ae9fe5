// The own skin against a real server on loopback. The client under test
// wears a texture in its INVENTORY.DB and runs its skin thread: the six
// composed layers go to the server by signature, the server asks for the
// ones it lacks, the client's cnet6 handlers upload them and ask again,
// and a test client standing beside it is told of the new skin with the
// signature of the composed layer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "client/cache/inventory_check.h"
#include "client/channels/channel6.h"
#include "client/session/appearance.h"
#include "client/session/server_connection.h"
#include "client/session/skin_composition.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/session/skin_test_util.h"
#include "tests/client/world_builder.h"

namespace {

constexpr int32_t our_session = 5;
std::mutex outgoing_lock;
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> outgoing;

std::string read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppearanceProcess, TheClientChangesItsSkinAndTheAvatarBesideItSeesTheSignature) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client watcher, ours;
  ASSERT_TRUE(watcher.connect(w.port));
  ASSERT_TRUE(watcher.log_in(test_key(0), answer(1)));
  ASSERT_TRUE(ours.connect(w.port));
  std::vector<uint8_t> challenge;
  ASSERT_TRUE(ours.log_in(test_key(2), answer(2), &challenge));
  ASSERT_GE(challenge.size(), 262u);
  uint16_t our_avatar = load_u16(challenge.data() + 260);

  // The client under test: its two databases here, a worn texture.
  trace_open("ours.tra", trace_size_limit, true, true, true);
  (void)db_delete_database(cache_database_file_name);
  (void)db_delete_database(inventory_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  std::vector<uint8_t> shirt = magick_texture("shirt.png", 256, "plasma:fractal -seed 9");
  if (shirt.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  add_worn_texture(shirt, {2, 0, 0.9f, 0.05f, {255, 180, 120}});
  server_connection.connection_id = our_session;
  server_connection.own_avatar_id = our_avatar;
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  // The threads' jobs leave from this thread, the connection's one user.
  appearance_put_job = [](uint8_t channel, int32_t session, std::span<const uint8_t> job) {
    EXPECT_EQ(session, our_session);
    std::lock_guard<std::mutex> g(outgoing_lock);
    outgoing.emplace_back(channel, std::vector<uint8_t>(job.begin(), job.end()));
  };
  upload_put_job = [](std::span<const uint8_t> job) {
    std::lock_guard<std::mutex> g(outgoing_lock);
    outgoing.emplace_back(6, std::vector<uint8_t>(job.begin(), job.end()));
  };
  forget_sent_appearance();
  set_skin_deadline(0);
  start_skin_thread(true);

  // Until the avatars see each other the server tells nobody: the skin is
  // sent again (forced) whenever a pass has ended without a word.
  size_t puts = 0, skins_sent = 0, unknown = 0;
  std::vector<uint8_t> seen;
  uint32_t until = clock_read_tick() + 90000, next_pass = clock_read_tick() + 2000;
  while (seen.empty() && int32_t(clock_read_tick() - until) < 0) {
    {
      std::lock_guard<std::mutex> g(outgoing_lock);
      for (auto& [channel, job] : outgoing) {
        uint32_t type = load_u32(job.data());
        if (type == REQUEST_TYPE_PUT_CONTAINER) ++puts;
        if (type == REQUEST_TYPE_SET_SKIN) ++skins_sent;
        ours.send(channel, job);
      }
      outgoing.clear();
    }
    std::vector<uint8_t> j = ours.receive(6, 20);
    if (!j.empty() && load_u32(j.data()) == EVENT_TYPE_SKIN_UNKNOWN) ++unknown;
    if (!j.empty()) cnet6_treat_job(our_session, std::move(j));
    for (std::vector<uint8_t> e = watcher.receive_type(2, EVENT_TYPE_NEW_SKIN, 5); !e.empty();
         e = watcher.receive_type(2, EVENT_TYPE_NEW_SKIN, 5))
      if (e.size() == 26 && load_u32(e.data() + 6) == 2) seen = e;
    if (appearance_threads_alive() == 0 && int32_t(clock_read_tick() - next_pass) >= 0) {
      start_skin_thread(true);
      next_pass = clock_read_tick() + 2000;
    }
  }
  ASSERT_EQ(seen.size(), 26u) << w.trace() << read_file("ours.tra");
  {
    // The answer to the last request may have come before its own upload left.
    std::lock_guard<std::mutex> g(outgoing_lock);
    for (auto& [channel, job] : outgoing) puts += load_u32(job.data()) == REQUEST_TYPE_PUT_CONTAINER;
  }
  uint8_t r[skin_records_size];
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    read_skin_record(r);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(load_u16(seen.data() + 4), our_avatar);
  EXPECT_EQ(std::memcmp(seen.data() + 10, r + 2 * 32 + 16, 16), 0);
  // The server held none of the layers: each distinct one went up.
  EXPECT_GE(unknown, 3u);
  EXPECT_EQ(puts, unknown);
  EXPECT_GE(skins_sent, 6u + unknown);

  while (appearance_threads_alive() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(check_inventory_database(), "");
  (void)close_inventory_database();
  (void)close_cache_database();
  (void)ours.leave(w);
  (void)watcher.leave(w);
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
  trace_reset_for_tests();
}

}  // namespace
