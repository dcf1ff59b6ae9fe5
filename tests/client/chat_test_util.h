// The chat tests' client: server session 5, the jobs the windows send kept,
// a recording user port, the chat queues and the basic-info caches empty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"

struct chat_sent_job {
  uint8_t channel;
  int32_t session;
  std::vector<uint8_t> bytes;
};

class chat_test : public ::testing::Test {
 protected:
  static constexpr int32_t server_session = 5;
  static inline std::vector<chat_sent_job> sent;
  recording_user_port port;

  void SetUp() override {
    server_connection.connection_id = server_session;
    sent.clear();
    saved_put_job = window_put_job;
    window_put_job = [](uint8_t ch, int32_t s, std::span<const uint8_t> j) {
      sent.push_back({ch, s, {j.begin(), j.end()}});
    };
    set_user_port(&port);
    clear_chat_line_queues();
    clear_basic_info_caches();
  }
  void TearDown() override {
    set_user_port(nullptr);
    window_put_job = saved_put_job;
    clear_chat_line_queues();
    clear_basic_info_caches();
    server_connection.connection_id = -1;
  }

  // A 104-byte names block with the current name (ASCII) and its number.
  static basic_info names_of(const std::string& name, uint32_t number = 0) {
    basic_info info{};
    for (size_t i = 0; i < name.size() && i < 24; ++i) store_u16(info.data() + 2 * i, uint8_t(name[i]));
    store_u32(info.data() + 48, number);
    return info;
  }
  static void know_avatar(uint16_t avatar, const std::string& name) {
    uint8_t user[16] = {};
    store_u16(user, avatar);
    store_avatar_basic_info(avatar, 0, user, names_of(name).data());
  }

 private:
  void (*saved_put_job)(uint8_t, int32_t, std::span<const uint8_t>) = nullptr;
};
