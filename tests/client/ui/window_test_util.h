// The scratch client for the window-result tests: the cache and the
// inventory opened in a fresh folder, the server session 5, a recording
// user port, the jobs the handlers queue kept, the queues and caches empty.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "client/app/user_port.h"
#include "client/cache/container_replies.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/window_results.h"
#include "tests/client/cache_test_util.h"

struct sent_job {
  uint8_t channel;
  int32_t session;
  std::vector<uint8_t> bytes;
};

class window_scratch_test : public cache_scratch_test {
 protected:
  static inline std::vector<sent_job> sent;
  recording_user_port port;

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    sent.clear();
    window_put_job = [](uint8_t ch, int32_t s, std::span<const uint8_t> j) {
      sent.push_back({ch, s, {j.begin(), j.end()}});
    };
    set_user_port(&port);
    reset_window_queues();
    clear_basic_info_caches();
    avatar_message m;
    while (take_avatar_message(m)) {
    }
    server_connection.clock_offset = 0;
  }
  void TearDown() override {
    set_user_port(nullptr);
    reset_window_queues();
    clear_basic_info_caches();
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  std::vector<avatar_message> avatar_messages() {
    std::vector<avatar_message> out;
    avatar_message m;
    while (take_avatar_message(m)) out.push_back(m);
    return out;
  }
};
