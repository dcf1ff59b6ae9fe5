// The shape and skin threads (the jobs, the deadline, one composition for
// changes close together) and the re-uploads the server asks for, with the
// shared-animation invitations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/animation_slots.h"
#include "client/cache/container_replies.h"
#include "client/cache/inventory_check.h"
#include "client/session/appearance.h"
#include "client/session/appearance_reuploads.h"
#include "client/session/skin_composition.h"
#include "core/process_role.h"
#include "platform/clock.h"
#include "tables/inventory_animations_table.h"
#include "tests/client/cache_test_util.h"
#include "tests/client/session/skin_test_util.h"

namespace {

struct sent_job {
  uint8_t channel;
  int32_t session;
  std::vector<uint8_t> bytes;
};

std::mutex sent_lock;
std::vector<sent_job> sent;
std::atomic<uint32_t> fake_tick{100000};

std::vector<sent_job> take_sent() {
  std::lock_guard<std::mutex> g(sent_lock);
  return std::exchange(sent, {});
}

std::vector<uint32_t> types_of(const std::vector<sent_job>& jobs) {
  std::vector<uint32_t> t;
  for (const sent_job& j : jobs) t.push_back(load_u32(j.bytes.data()));
  return t;
}

bool wait_for(bool (*done)(), uint32_t ms = 30000) {
  uint32_t until = clock_read_tick() + ms;
  while (!done() && int32_t(clock_read_tick() - until) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

bool threads_ended() { return appearance_threads_alive() == 0; }

class appearance : public cache_scratch_test {
 protected:
  recording_user_port port;

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    take_sent();
    appearance_put_job = [](uint8_t channel, int32_t session, std::span<const uint8_t> job) {
      std::lock_guard<std::mutex> g(sent_lock);
      sent.push_back({channel, session, {job.begin(), job.end()}});
    };
    upload_put_job = [](std::span<const uint8_t>) {};
    appearance_tick = [] { return fake_tick.load(); };
    appearance_sleep_ms = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    compute_own_shape = find_worn_shape;
    forget_sent_appearance();
    set_skin_deadline(0);
    server_connection.own_avatar_id = 321;
    avatar_message m;
    while (take_avatar_message(m)) {
    }
    clear_invitation_slots();
    set_user_port(&port);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for(threads_ended));
    set_user_port(nullptr);
    appearance_tick = clock_read_tick;
    if (inventory_database >= 0) {
      EXPECT_EQ(check_inventory_database(), "");
      (void)close_inventory_database();
    }
    cache_scratch_test::TearDown();
  }

  static void records(uint8_t out[skin_records_size]) {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    read_skin_record(out);
    ASSERT_EQ(t.commit(), 0);
  }

  static std::vector<uint8_t> event(uint32_t type, std::vector<uint8_t> body) {
    std::vector<uint8_t> j(4);
    store_u32(j.data(), type);
    j.insert(j.end(), body.begin(), body.end());
    return j;
  }
  static std::vector<uint8_t> u32_event(uint32_t type, uint32_t v) {
    std::vector<uint8_t> b(4);
    store_u32(b.data(), v);
    return event(type, b);
  }
};

TEST_F(appearance, a_forced_skin_pass_sends_every_layer_then_only_the_changed_ones) {
  start_skin_thread(true);
  ASSERT_TRUE(wait_for(threads_ended));
  std::vector<sent_job> jobs = take_sent();
  uint8_t r[skin_records_size];
  records(r);
  ASSERT_EQ(jobs.size(), 6u);
  for (uint32_t l = 0; l < 6; ++l) {
    const std::vector<uint8_t>& j = jobs[l].bytes;
    ASSERT_EQ(j.size(), 24u);
    EXPECT_EQ(jobs[l].channel, 6);
    EXPECT_EQ(jobs[l].session, server_session);
    EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_SET_SKIN);
    EXPECT_EQ(load_u32(j.data() + 4), l);
    EXPECT_EQ(std::memcmp(j.data() + 8, r + 32 * l + 16, 16), 0);
    avatar_message m;
    ASSERT_TRUE(take_avatar_message(m));
    EXPECT_EQ(m.kind, 7u);
    EXPECT_EQ(m.avatar_id, 321);
    EXPECT_EQ(m.slot, l);
    EXPECT_EQ(std::memcmp(m.sign, r + 32 * l + 16, 16), 0);
  }
  // Unforced and unchanged: nothing; one changed layer: one request.
  start_skin_thread(false);
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_TRUE(take_sent().empty());
  std::vector<uint8_t> t = magick_texture("t.png", 64, "plasma:fractal -seed 2");
  if (t.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  add_worn_texture(t, {3, 0, 1, 0, {255, 255, 255}});
  start_skin_thread(false);
  ASSERT_TRUE(wait_for(threads_ended));
  jobs = take_sent();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(load_u32(jobs[0].bytes.data() + 4), 3u);
}

TEST_F(appearance, two_changes_within_the_delay_compose_once) {
  uint32_t before = skin_compositions_run();
  set_skin_deadline(500);
  start_skin_thread(false);
  set_skin_deadline(500);
  start_skin_thread(false);
  // One thread waits for the deadline; the other left at once.
  ASSERT_TRUE(wait_for([] { return appearance_threads_alive() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(skin_compositions_run(), before);
  EXPECT_EQ(appearance_threads_alive(), 1u);
  fake_tick += 500;  // the deadline itself still waits
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_EQ(skin_compositions_run(), before + 1);
  EXPECT_EQ(take_sent().size(), 6u);
}

TEST_F(appearance, a_deadline_more_than_ten_seconds_ahead_counts_as_come) {
  uint32_t before = skin_compositions_run();
  set_skin_deadline(10001);  // the deadline 10000 ms ahead
  start_skin_thread(false);
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_EQ(skin_compositions_run(), before + 1);
  set_skin_deadline(10000);  // 9999 ms ahead: waited for
  start_skin_thread(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(skin_compositions_run(), before + 1);
  fake_tick += 10000;
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_EQ(skin_compositions_run(), before + 2);
}

TEST_F(appearance, the_shape_pass_sends_the_last_worn_shape_once) {
  start_shape_thread();
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_TRUE(take_sent().empty());  // no shape worn

  std::vector<uint8_t> s1(300, 0x41), s2(200, 0x42);
  worn_texture w;
  add_worn_texture(s1, w, 9);
  uint64_t second = add_worn_texture(s2, w, 9);
  (void)second;
  // The walk meets the newer item first: the older one is the last worn.
  uint8_t expected[16];
  openssl_sign(s1, expected);
  start_shape_thread();
  ASSERT_TRUE(wait_for(threads_ended));
  std::vector<sent_job> jobs = take_sent();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].bytes.size(), 20u);
  EXPECT_EQ(load_u32(jobs[0].bytes.data()), REQUEST_TYPE_SET_SHAPE);
  EXPECT_EQ(std::memcmp(jobs[0].bytes.data() + 4, expected, 16), 0);
  avatar_message m;
  ASSERT_TRUE(take_avatar_message(m));
  EXPECT_EQ(m.kind, 10u);
  EXPECT_EQ(std::memcmp(m.sign, expected, 16), 0);
  start_shape_thread();
  ASSERT_TRUE(wait_for(threads_ended));
  EXPECT_TRUE(take_sent().empty());

  // SHAPE_UNKNOWN: the shape from the client cache, then the request again.
  EXPECT_EQ(treat_event_shape_unknown(6, server_session, event(EVENT_TYPE_SHAPE_UNKNOWN, {})), 0);
  jobs = take_sent();
  ASSERT_EQ(types_of(jobs), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER, REQUEST_TYPE_SET_SHAPE}));
  EXPECT_EQ(jobs[0].bytes[4], 9);
  EXPECT_TRUE(std::vector<uint8_t>(jobs[0].bytes.begin() + 5, jobs[0].bytes.end()) == s1);
  EXPECT_EQ(std::memcmp(jobs[1].bytes.data() + 4, expected, 16), 0);
}

TEST_F(appearance, skin_unknown_uploads_the_layer_then_repeats_and_refuses_a_seventh_layer) {
  start_skin_thread(true);
  ASSERT_TRUE(wait_for(threads_ended));
  take_sent();
  uint8_t r[skin_records_size];
  records(r);
  EXPECT_EQ(treat_event_skin_unknown(6, server_session, u32_event(EVENT_TYPE_SKIN_UNKNOWN, 4)), 0);
  std::vector<sent_job> jobs = take_sent();
  ASSERT_EQ(types_of(jobs), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER, REQUEST_TYPE_SET_SKIN}));
  EXPECT_EQ(jobs[0].bytes[4], 1);
  uint8_t sign[16];
  openssl_sign({jobs[0].bytes.data() + 5, jobs[0].bytes.size() - 5}, sign);
  EXPECT_EQ(std::memcmp(sign, r + 4 * 32 + 16, 16), 0);
  ASSERT_EQ(jobs[1].bytes.size(), 24u);
  EXPECT_EQ(load_u32(jobs[1].bytes.data() + 4), 4u);
  EXPECT_EQ(std::memcmp(jobs[1].bytes.data() + 8, sign, 16), 0);

  // Layer 6 was never sent: the session goes.
  std::vector<uint8_t> bad = u32_event(EVENT_TYPE_SKIN_UNKNOWN, 6);
  EXPECT_EQ(treat_event_skin_unknown(6, server_session, bad), -1);
  cnet6_treat_job(server_session, std::move(bad));
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_TRUE(take_sent().empty());

  // Not in the client cache: the re-upload ends without a word.
  reset_cache();
  EXPECT_EQ(treat_event_skin_unknown(6, server_session, u32_event(EVENT_TYPE_SKIN_UNKNOWN, 1)), 0);
  EXPECT_TRUE(take_sent().empty());
}

TEST_F(appearance, skin_unknown_waits_for_the_busy_skin_thread) {
  start_skin_thread(true);
  ASSERT_TRUE(wait_for(threads_ended));
  take_sent();
  take_skin_upload_lock();
  std::atomic<bool> done{false};
  std::thread handler([&] {
    EXPECT_EQ(treat_event_skin_unknown(6, server_session, u32_event(EVENT_TYPE_SKIN_UNKNOWN, 0)), 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(take_sent().empty());
  release_skin_upload_lock();
  handler.join();
  EXPECT_EQ(types_of(take_sent()), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER, REQUEST_TYPE_SET_SKIN}));
}

TEST_F(appearance, override_unknown_uploads_what_the_inventory_holds_then_repeats) {
  std::vector<uint8_t> anim(120, 0x33);
  uint8_t sign[16], missing[16] = {9, 9, 9};
  openssl_sign(anim, sign);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    ASSERT_TRUE(store_inventory_container(7, sign, anim));
    std::vector<uint8_t> row(inventory_animations_table::row_size, 0);
    store_u16(row.data(), 256);  // slot 6
    std::memcpy(row.data() + 2, sign, 16);
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::ANIMATIONS], row), 0);
    store_u16(row.data(), 7);  // slot 4: names what the inventory lacks
    std::memcpy(row.data() + 2, missing, 16);
    ASSERT_EQ(db_insert(inventory_tables[inventory_row::ANIMATIONS], row), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  struct row {
    uint32_t slot;
    bool put;
    const uint8_t* sign;
  } rows[] = {{6, true, sign}, {0, false, nullptr}, {4, false, nullptr}};
  static const uint8_t zero[16] = {};
  for (const row& x : rows) {
    EXPECT_EQ(treat_event_animation_override_unknown(
                  6, server_session, u32_event(EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, x.slot)),
              0);
    std::vector<sent_job> jobs = take_sent();
    ASSERT_EQ(jobs.size(), x.put ? 2u : 1u) << x.slot;
    if (x.put) {
      EXPECT_EQ(jobs[0].bytes[4], 7);
      EXPECT_TRUE(std::vector<uint8_t>(jobs[0].bytes.begin() + 5, jobs[0].bytes.end()) == anim);
    }
    const std::vector<uint8_t>& again = jobs.back().bytes;
    ASSERT_EQ(again.size(), 24u);
    EXPECT_EQ(load_u32(again.data()), REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
    EXPECT_EQ(load_u32(again.data() + 4), x.slot);
    EXPECT_EQ(std::memcmp(again.data() + 8, x.sign ? x.sign : zero, 16), 0) << x.slot;
  }
  EXPECT_NE(trace_text().find("not stored there - left out"), std::string::npos);
  EXPECT_EQ(treat_event_animation_override_unknown(
                6, server_session, u32_event(EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, 9)),
            -1);
  EXPECT_TRUE(take_sent().empty());
}

TEST_F(appearance, personal_animation_unknown_uploads_the_missing_ones_then_repeats) {
  std::vector<uint8_t> a(90, 0x51);
  uint8_t sign_a[16], sign_b[16] = {7, 7};
  openssl_sign(a, sign_a);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    ASSERT_TRUE(store_inventory_container(7, sign_a, a));
    ASSERT_EQ(t.commit(), 0);
  }
  auto job = [&](uint8_t a_missing, uint8_t b_missing) {
    std::vector<uint8_t> body(37, 0);
    std::memcpy(body.data(), sign_a, 16);
    body[16] = 1;
    std::memcpy(body.data() + 17, sign_b, 16);
    store_u16(body.data() + 33, 44);
    body[35] = a_missing;
    body[36] = b_missing;
    return event(EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN, body);
  };
  // Nothing missing: the request alone, its 35 bytes as they came.
  std::vector<uint8_t> j = job(0, 0);
  EXPECT_EQ(treat_event_personal_animation_unknown(6, server_session, j), 0);
  std::vector<sent_job> jobs = take_sent();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].bytes.size(), 39u);
  EXPECT_EQ(load_u32(jobs[0].bytes.data()), REQUEST_TYPE_SET_PERSONAL_ANIMATION);
  EXPECT_EQ(std::memcmp(jobs[0].bytes.data() + 4, j.data() + 4, 35), 0);
  // A missing: uploaded first.
  EXPECT_EQ(treat_event_personal_animation_unknown(6, server_session, job(1, 0)), 0);
  jobs = take_sent();
  ASSERT_EQ(types_of(jobs), (std::vector<uint32_t>{REQUEST_TYPE_PUT_CONTAINER,
                                                   REQUEST_TYPE_SET_PERSONAL_ANIMATION}));
  EXPECT_TRUE(std::vector<uint8_t>(jobs[0].bytes.begin() + 5, jobs[0].bytes.end()) == a);
  // B missing and not in the inventory either: asked for without it.
  EXPECT_EQ(treat_event_personal_animation_unknown(6, server_session, job(1, 1)), 0);
  jobs = take_sent();
  ASSERT_EQ(jobs.size(), 2u);
  const uint8_t* again = jobs[1].bytes.data();
  EXPECT_EQ(std::memcmp(again + 4, sign_a, 16), 0);
  static const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(again + 21, zero, 16), 0);
  EXPECT_EQ(load_u16(again + 37), 44);
}

TEST_F(appearance, invitations_take_five_windows_and_a_withdrawal_closes_its_own) {
  auto invite = [](uint16_t key, uint8_t id) {
    std::vector<uint8_t> body(18, 0);
    body[0] = id;
    store_u16(body.data() + 16, key);
    return event(EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION, body);
  };
  using call = recording_user_port::window_call;
  for (uint16_t k = 0; k < 5; ++k)
    EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(k + 10, 1)), 0);
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(99, 1)), 0);
  std::vector<call> calls = port.window_calls();
  ASSERT_EQ(calls.size(), 5u);  // the sixth is ignored
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i], (call{recording_user_port::OPENED, 4000 + i, 0}));
  port.clear_window_calls();

  // Renewed: the new id, no new window.
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(12, 5)), 0);
  EXPECT_TRUE(port.window_calls().empty());
  EXPECT_EQ(get_invitation_slot(2).id[0], 5);
  // Withdrawn: slot 3 closes; a withdrawal nobody shows does nothing.
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(13, 0)), 0);
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(77, 0)), 0);
  calls = port.window_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (call{recording_user_port::CLOSED, 4003, 0}));
  EXPECT_EQ(get_invitation_slot(3).state, 2u);
  // The freed slot takes the next invitation.
  free_invitation_slot(3);
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(50, 1)), 0);
  calls = port.window_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (call{recording_user_port::OPENED, 4003, 0}));

  // The chat client shows none.
  clear_invitation_slots();
  port.clear_window_calls();
  uint8_t role = process_role;
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  EXPECT_EQ(treat_event_ask_authorization_personal_animation(6, server_session, invite(1, 1)), 0);
  process_role = role;
  EXPECT_TRUE(port.window_calls().empty());
}

}  // namespace
