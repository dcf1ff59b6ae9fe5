// Users' names against a real server on loopback: the client core asks
// for another user from two windows and for a user the server does not
// know; one GET_USER_BASIC_INFO goes per user, the server's answers wake
// every window that asked, and the names show as the server keeps them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/channels/window_handlers.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/user_name.h"
#include "net/job_types.h"
#include "test_client.h"
#include "tests/client/world_builder.h"

namespace {

test_client* asking = nullptr;
std::vector<std::vector<uint8_t>> questions;

bool log_in_user(test_client& c, const server_world& w, int k, const std::u16string& name) {
  if (!c.connect(w.port)) return false;
  login_answer a = answer(uint8_t(k));
  a.wanted_name = name;
  a.machine_identifier[0] = uint8_t(k + 1);
  return c.log_in(test_key(k), a);
}

std::u16string shown_name(const uint8_t user[16]) {
  uint8_t info[basic_info_size];
  if (!get_cached_user_info(user, info)) return u"?";
  char16_t out[user_name_max + 1];
  size_t n = format_user_name(out, std::span<const uint8_t, user_names_block_size>(info, 104));
  return {out, n};
}

TEST(UserNamesProcess, OneQuestionPerUserAndEveryAskingWindowIsWoken) {
  server_world w;  // its folder is the current one from here on
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  test_client anna, bert;
  ASSERT_TRUE(log_in_user(anna, w, 3, u"Anna")) << w.trace();
  ASSERT_TRUE(log_in_user(bert, w, 4, u"Bert")) << w.trace();
  asking = &anna;

  recording_user_port port;
  set_user_port(&port);
  clear_basic_info_caches();
  questions.clear();
  server_connection.connection_id = anna.session();
  auto* previous_put_job = window_put_job;
  window_put_job = [](uint8_t channel, int32_t, std::span<const uint8_t> j) {
    if (j.size() >= 4 && load_u32(j.data()) == REQUEST_TYPE_GET_USER_BASIC_INFO)
      questions.emplace_back(j.begin(), j.end());
    asking->send(channel, j);
  };

  const uint8_t* bert_id = test_key(4).signature;
  uint8_t nobody[16];
  std::memset(nobody, 0xEE, 16);
  request_user_basic_info(bert_id, USER_INFO_EDIT_OBJECT);
  request_user_basic_info(bert_id, USER_INFO_LIGHTS);
  request_user_basic_info(nobody, USER_INFO_LIST_OBJECTS);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].size(), 20u);
  EXPECT_EQ(0, std::memcmp(questions[0].data() + 4, bert_id, 16));
  EXPECT_TRUE(port.window_calls().empty());

  // The server's two answers, through the channel-4 handler.
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> reply = anna.receive_type(4, REPLY_TYPE_USER_BASIC_INFO);
    ASSERT_EQ(reply.size(), 124u) << w.trace();
    ASSERT_EQ(treat_reply_user_basic_info(4, anna.session(), reply), 0);
  }
  EXPECT_EQ(port.posted_to(7), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(32), std::vector<int32_t>{200});
  EXPECT_EQ(port.posted_to(9), std::vector<int32_t>{200});
  EXPECT_EQ(shown_name(bert_id).substr(0, 4), u"Bert");
  EXPECT_EQ(shown_name(nobody), u"(unknown)");

  // Known now: the next window is woken at once, nothing more is asked.
  request_user_basic_info(bert_id, USER_INFO_LIST_OBJECTS);
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(port.posted_to(9), (std::vector<int32_t>{200, 200}));

  window_put_job = previous_put_job;
  clear_basic_info_caches();
  server_connection.connection_id = -1;
  set_user_port(nullptr);
  asking = nullptr;
}

}  // namespace
