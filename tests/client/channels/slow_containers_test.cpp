// The channel-7 container requests: the four-level table, the job it sends,
// the slow reply that answers it and the decoding of what arrives.
#include "client/channels/slow_containers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/channels/client_channels.h"
#include "client/session/teleport.h"
#include "client/world/command_queues.h"
#include "client/world/container_decoding.h"
#include "client/world/container_wishes.h"
#include "core/little_endian.h"
#include "db/db_lock.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/client_db.h"
#include "tests/client/cache_test_util.h"
#include "tests/client/world/mesh_builder.h"

namespace {

using sign_t = std::array<uint8_t, 16>;

sign_t sign_of(const std::vector<uint8_t>& content) {
  sign_t s;
  sha256_of_buffer(content, s.data());
  return s;
}

sign_t fake_sign(uint8_t a, uint8_t b = 0) { return sign_t{a, b, 0x5C}; }

std::vector<uint8_t> particle_content(uint32_t seed, size_t n = 40) {
  std::vector<uint8_t> c = bytes_pattern(n, seed);
  std::memset(c.data() + 8, 0, 16);  // no texture
  return c;
}

// A raw 2 x 2 texture blob at the level with the top level and alpha flag.
std::vector<uint8_t> texture_blob(uint8_t level, uint8_t top, uint8_t alpha, uint8_t shade) {
  std::vector<uint8_t> b = {1, level, 2, 0, 2, 0, alpha, top, 2, 0, 2, 0, 0};
  for (int i = 0; i < 16; ++i) b.push_back(uint8_t(shade + i));
  return b;
}

std::vector<uint8_t> mesh_content() {
  mesh_builder b;
  b.vertices_16 = {{0, 100, 0}, {0, 100, 100}, {100, 100, 100}, {100, 100, 0}};
  b.parts.resize(1);
  b.parts[0].polygons = {{{0, 1, 2, 3}}};
  return b.build();
}

struct slow_entry {
  uint8_t kind;
  uint8_t level;
  sign_t sign;
  std::vector<uint8_t> content;
};

std::vector<uint8_t> slow_reply(uint8_t store_only, const std::vector<slow_entry>& entries) {
  std::vector<uint8_t> j(5, 0);
  store_u32(j.data(), REPLY_TYPE_CONTAINERS_SLOW);
  j[4] = store_only;
  for (const slow_entry& e : entries) {
    j.push_back(e.kind);
    j.push_back(e.level);
    j.insert(j.end(), e.sign.begin(), e.sign.end());
    uint8_t n[4];
    store_u32(n, uint32_t(e.content.size()));
    j.insert(j.end(), n, n + 4);
    j.insert(j.end(), e.content.begin(), e.content.end());
  }
  return j;
}

struct sent_entry {
  uint8_t kind;
  uint8_t level;
  sign_t sign;
};

std::vector<std::vector<uint8_t>> sent_jobs;
bool caught_up = true;

std::vector<sent_entry> entries_of(const std::vector<uint8_t>& job) {
  std::vector<sent_entry> out;
  for (size_t at = slow_request_head; at + slow_request_entry <= job.size();
       at += slow_request_entry) {
    sent_entry e{job[at], job[at + 1], {}};
    std::memcpy(e.sign.data(), job.data() + at + 2, 16);
    out.push_back(e);
  }
  return out;
}

std::vector<std::unique_ptr<object_command>> take_object_commands() {
  std::vector<std::unique_ptr<object_command>> out;
  while (std::unique_ptr<object_command> c = object_command_queue().pop()) out.push_back(std::move(c));
  return out;
}

std::vector<std::unique_ptr<area_command>> take_area_commands() {
  std::vector<std::unique_ptr<area_command>> out;
  while (std::unique_ptr<area_command> c = area_command_queue().pop()) out.push_back(std::move(c));
  return out;
}

}  // namespace

class slow_containers : public cache_scratch_test {
 protected:
  void SetUp() override {
    cache_scratch_test::SetUp();
    clear_container_wishes();
    clear_slow_container_requests();
    sent_jobs.clear();
    caught_up = true;
    channel7_container_work = true;
    send_slow_request_job = [](std::span<const uint8_t> job) {
      sent_jobs.emplace_back(job.begin(), job.end());
      return true;
    };
    slow_area_loading_caught_up = [] { return caught_up; };
  }
  void TearDown() override {
    clear_container_wishes();
    clear_slow_container_requests();
    cache_scratch_test::TearDown();
  }

  static uint32_t wish(uint8_t kind, uint8_t part, uint8_t level, const sign_t& s) {
    return wish_container(kind, part, level, s.data());
  }
  static void cancel(uint8_t kind, uint8_t part, const sign_t& s, uint32_t sequence) {
    container_wish c{};
    c.kind = kind, c.part_or_level = part, c.sequence = sequence;
    std::memcpy(c.signature, s.data(), 16);
    push_container_cancel(c);
  }
  static std::optional<slow_request> at(int level, uint8_t kind, const sign_t& s) {
    return find_slow_request(level, kind, s.data());
  }
  static void store(uint8_t kind, const std::vector<uint8_t>& content, const sign_t& s) {
    with_transaction([&] { ASSERT_TRUE(fetch_container_content(kind, s.data(), content)); });
  }
  static bool cached(uint8_t kind, uint8_t level, const sign_t& s) {
    bool found = false;
    with_transaction([&] { found = read_client_blob(kind, level, s.data()).has_value(); });
    return found;
  }
};

TEST_F(slow_containers, two_mesh_wishes_become_one_request_of_mask_3_with_level_byte_0) {
  sign_t m = fake_sign(1);
  uint32_t first = wish(0, CONTAINER_WISH_OBJECT_MESH, 1, m);
  uint32_t second = wish(0, CONTAINER_WISH_AREA_MESH, 1, m);
  process_container_wishes();
  std::optional<slow_request> r = at(1, 0, m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mask, 3);
  EXPECT_EQ(r->sequence[0], first);
  EXPECT_EQ(r->sequence[1], second);
  EXPECT_EQ(slow_request_count(1), 1u);
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 1u);
  EXPECT_EQ(load_u32(sent_jobs[0].data()), REQUEST_TYPE_LOAD_CONTAINERS_SLOW);
  EXPECT_EQ(sent_jobs[0][4], 0);
  std::vector<sent_entry> e = entries_of(sent_jobs[0]);
  ASSERT_EQ(sent_jobs[0].size(), 5u + 18u);
  EXPECT_EQ(e[0].kind, 0);
  EXPECT_EQ(e[0].level, 0);
  EXPECT_EQ(e[0].sign, m);
  EXPECT_EQ(slow_request_count(1), 0u);
  EXPECT_EQ(at(3, 0, m)->mask, 3);
  EXPECT_EQ(slow_answers_expected(), 1u);
}

TEST_F(slow_containers, each_level_waits_apart_and_level_2_goes_only_once_the_areas_caught_up) {
  sign_t a = fake_sign(1), b = fake_sign(2), c = fake_sign(3);
  wish(1, 4, 0, a);  // a texture at level of detail 4
  wish(8, 0, 1, b);
  wish(10, 0, 2, c);
  process_container_wishes();
  EXPECT_EQ(slow_request_count(0), 1u);
  EXPECT_EQ(slow_request_count(1), 1u);
  EXPECT_EQ(slow_request_count(2), 1u);
  EXPECT_FALSE(area_inputs.container_requests_idle);
  EXPECT_FALSE(area_inputs.level2_requests_idle);
  caught_up = false;
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 1u);
  std::vector<sent_entry> e = entries_of(sent_jobs[0]);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_EQ(e[0].level, 4);  // its level of detail
  EXPECT_EQ(e[1].kind, 8);
  EXPECT_EQ(slow_request_count(2), 1u);
  EXPECT_FALSE(area_inputs.container_requests_idle);
  caught_up = true;
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 2u);
  EXPECT_EQ(entries_of(sent_jobs[1])[0].kind, 10);
  EXPECT_EQ(slow_request_count(3), 3u);
  EXPECT_TRUE(area_inputs.container_requests_idle);
  EXPECT_TRUE(area_inputs.level2_requests_idle);
  // Nothing waits: no job.
  send_slow_container_requests();
  EXPECT_EQ(sent_jobs.size(), 2u);
}

TEST_F(slow_containers, a_more_urgent_wish_or_a_promotion_moves_a_waiting_request) {
  sign_t a = fake_sign(1), b = fake_sign(2), c = fake_sign(3);
  wish(8, 0, 2, a);
  wish(8, 0, 2, b);
  wish(8, 0, 2, c);
  process_container_wishes();
  EXPECT_EQ(slow_request_count(2), 3u);
  wish(8, 0, 0, a);
  process_container_wishes();
  EXPECT_TRUE(at(0, 8, a));
  EXPECT_FALSE(at(2, 8, a));
  push_container_promotion(8, b.data());
  process_container_promotions();
  EXPECT_TRUE(at(1, 8, b));
  EXPECT_FALSE(at(2, 8, b));
  // A less urgent wish leaves it where it is.
  wish(8, 0, 2, b);
  process_container_wishes();
  EXPECT_TRUE(at(1, 8, b));
  // A sent request stays sent whatever the wish.
  send_slow_container_requests();
  EXPECT_EQ(slow_request_count(3), 3u);
  wish(8, 0, 0, c);
  process_container_wishes();
  EXPECT_TRUE(at(3, 8, c));
  EXPECT_EQ(slow_request_count(0), 0u);
  // A promotion of a request not at level 2 does nothing.
  push_container_promotion(8, c.data());
  process_container_promotions();
  EXPECT_TRUE(at(3, 8, c));
}

TEST_F(slow_containers, cancels_older_than_their_wish_are_ignored) {
  sign_t t = fake_sign(1), m = fake_sign(2);
  uint32_t old_cancel = next_container_wish_sequence();
  wish(1, 0, 1, t);
  cancel(1, 0, t, old_cancel);
  process_container_wishes();
  process_container_cancels();
  EXPECT_TRUE(at(1, 1, t));
  // A newer one withdraws it.
  cancel(1, 0, t, next_container_wish_sequence());
  process_container_cancels();
  EXPECT_FALSE(at(1, 1, t));
  EXPECT_TRUE(area_inputs.container_requests_idle);
  // A mesh loses one part at a time.
  wish(0, CONTAINER_WISH_OBJECT_MESH, 0, m);
  wish(0, CONTAINER_WISH_AREA_MESH, 0, m);
  process_container_wishes();
  cancel(0, CONTAINER_WISH_AREA_MESH, m, next_container_wish_sequence());
  process_container_cancels();
  ASSERT_TRUE(at(0, 0, m));
  EXPECT_EQ(at(0, 0, m)->mask, CONTAINER_WISH_OBJECT_MESH);
  EXPECT_EQ(at(0, 0, m)->sequence[1], 0u);
  cancel(0, CONTAINER_WISH_OBJECT_MESH, m, next_container_wish_sequence());
  process_container_cancels();
  EXPECT_FALSE(at(0, 0, m));
  // The signed difference: a cancel just past the counter's wrap is newer.
  container_wish w{};
  w.kind = 8, w.level = 0, w.sequence = 0xFFFFFFF0u;
  std::memcpy(w.signature, t.data(), 16);
  push_container_wish(w);
  process_container_wishes();
  cancel(8, 0, t, 5);
  process_container_cancels();
  EXPECT_FALSE(at(0, 8, t));
  // A sent request is not withdrawn.
  wish(8, 0, 0, t);
  process_container_wishes();
  send_slow_container_requests();
  cancel(8, 0, t, next_container_wish_sequence());
  process_container_cancels();
  EXPECT_TRUE(at(3, 8, t));
}

// The worlds' own calls: a withdrawal takes back the waiting request it
// follows, and a wish made after it stands.
TEST_F(slow_containers, a_worlds_withdrawal_takes_back_its_waiting_wish) {
  sign_t m = fake_sign(7), t = fake_sign(8);
  set_container_link_connected(true);
  wish(0, CONTAINER_WISH_AREA_MESH, 0, m);
  wish(1, 0, 0, t);
  process_container_wishes();
  ASSERT_TRUE(at(0, 0, m));
  ASSERT_TRUE(at(0, 1, t));
  withdraw_container(0, CONTAINER_WISH_AREA_MESH, m.data());
  withdraw_container(1, 0, t.data());
  wish(1, 0, 0, t);  // asked again after its withdrawal
  process_container_wishes();
  process_container_cancels();
  EXPECT_FALSE(at(0, 0, m));
  EXPECT_TRUE(at(0, 1, t));
  set_container_link_connected(false);
  withdraw_container(1, 0, t.data());  // not connected: nothing to withdraw from
  process_container_cancels();
  EXPECT_TRUE(at(0, 1, t));
}

TEST_F(slow_containers, one_job_carries_at_most_9000_keys) {
  for (uint32_t i = 0; i < 9001; ++i) {
    sign_t s = fake_sign(uint8_t(i), uint8_t(i >> 8));
    wish(5, 0, 0, s);
  }
  process_container_wishes();
  EXPECT_EQ(slow_request_count(0), 9001u);
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 1u);
  EXPECT_EQ(sent_jobs[0].size(), 5u + 18u * 9000u);
  EXPECT_EQ(slow_request_count(0), 1u);
  EXPECT_EQ(slow_request_count(3), 9000u);
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 2u);
  EXPECT_EQ(sent_jobs[1].size(), 5u + 18u);
}

TEST_F(slow_containers, a_hundred_answers_outstanding_hold_levels_1_and_2_never_0) {
  for (uint32_t i = 0; i < 99; ++i) wish(5, 0, 0, fake_sign(uint8_t(i), 1));
  wish(5, 0, 1, fake_sign(1, 2));
  wish(5, 0, 1, fake_sign(2, 2));
  process_container_wishes();
  send_slow_container_requests();
  // 99 urgent ones, then one of level 1 makes 100, the second waits.
  ASSERT_EQ(sent_jobs.size(), 1u);
  EXPECT_EQ(entries_of(sent_jobs[0]).size(), 100u);
  EXPECT_EQ(slow_answers_expected(), 100u);
  EXPECT_EQ(slow_request_count(1), 1u);
  wish(5, 0, 2, fake_sign(3, 2));
  wish(5, 0, 0, fake_sign(4, 2));
  process_container_wishes();
  send_slow_container_requests();
  ASSERT_EQ(sent_jobs.size(), 2u);
  std::vector<sent_entry> e = entries_of(sent_jobs[1]);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].sign, fake_sign(4, 2));
  EXPECT_EQ(slow_request_count(1), 1u);
  EXPECT_EQ(slow_request_count(2), 1u);
  EXPECT_FALSE(area_inputs.container_requests_idle);
}

TEST_F(slow_containers, without_a_server_session_the_requests_keep_waiting) {
  send_slow_request_job = [](std::span<const uint8_t>) { return false; };
  wish(8, 0, 0, fake_sign(1));
  process_container_wishes();
  send_slow_container_requests();
  EXPECT_EQ(slow_request_count(0), 1u);
  EXPECT_EQ(slow_answers_expected(), 0u);
}

TEST_F(slow_containers, the_step_runs_only_while_the_channel_7_work_is_enabled) {
  wish(8, 0, 0, fake_sign(1));
  channel7_container_work = false;
  channel7_container_step();
  EXPECT_EQ(slow_request_count(0), 0u);
  EXPECT_TRUE(sent_jobs.empty());
  channel7_container_work = true;
  channel7_container_step();
  EXPECT_EQ(slow_request_count(3), 1u);
  EXPECT_EQ(sent_jobs.size(), 1u);
}

TEST_F(slow_containers, the_full_clients_entry_starts_the_work_again_after_a_disconnection) {
  disable_channel7_container_work();
  reset_area_loading(true);  // the chat client's entry
  EXPECT_FALSE(channel7_container_work);
  reset_area_loading(false);
  EXPECT_TRUE(channel7_container_work);
  area_interest = {};
}

TEST_F(slow_containers, the_world_reset_empties_the_table_with_the_queues) {
  wish(8, 0, 0, fake_sign(1));
  wish(8, 0, 2, fake_sign(2));
  process_container_wishes();
  send_slow_container_requests();
  wish(8, 0, 1, fake_sign(3));
  clear_container_wishes();
  channel7_container_step();
  for (int level = 0; level < SLOW_REQUEST_LEVELS; ++level) EXPECT_EQ(slow_request_count(level), 0u);
  EXPECT_EQ(slow_answers_expected(), 0u);
  EXPECT_TRUE(area_inputs.container_requests_idle);
}

TEST_F(slow_containers, cached_containers_are_decoded_at_once_for_what_the_wish_names) {
  std::vector<uint8_t> p = particle_content(1), mesh = mesh_content();
  sign_t ps = sign_of(p), ms = sign_of(mesh);
  store(10, p, ps);
  store(0, mesh, ms);
  wish(10, 0, 1, ps);
  wish(0, CONTAINER_WISH_AREA_MESH, 0, ms);
  wish(0, CONTAINER_WISH_OBJECT_MESH, 0, ms);
  process_container_wishes();
  for (int level = 0; level < SLOW_REQUEST_LEVELS; ++level) EXPECT_EQ(slow_request_count(level), 0u);
  std::vector<std::unique_ptr<object_command>> o = take_object_commands();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0]->kind, OBJECT_MESH_READY);  // the level-0 wish first
  EXPECT_TRUE(o[0]->mesh);
  EXPECT_EQ(o[1]->kind, OBJECT_PARTICLE_DATA_READY);
  EXPECT_EQ(o[1]->particle_bytes, p);
  std::vector<std::unique_ptr<area_command>> a = take_area_commands();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->kind, AREA_COLLISION_MESH_READY);
  EXPECT_TRUE(std::equal(ms.begin(), ms.end(), a[0]->signature.begin()));
}

TEST_F(slow_containers, a_slow_reply_stores_then_decodes_what_was_asked) {
  std::vector<uint8_t> p = particle_content(2), mesh = mesh_content();
  std::vector<uint8_t> t = texture_blob(1, 1, 1, 40);
  sign_t ps = sign_of(p), ms = sign_of(mesh), ts = sign_of(t);
  wish(10, 0, 0, ps);
  wish(0, CONTAINER_WISH_AREA_MESH, 0, ms);
  wish(1, 1, 0, ts);
  process_container_wishes();
  send_slow_container_requests();
  EXPECT_EQ(slow_answers_expected(), 3u);
  std::vector<uint8_t> job =
      slow_reply(0, {{10, 0, ps, p}, {0, 0, ms, mesh}, {1, 1, ts, t}});
  EXPECT_EQ(dispatch_client_job(7, server_session, job), 0);
  EXPECT_TRUE(cached(10, 0, ps));
  EXPECT_TRUE(cached(0, 0, ms));
  EXPECT_TRUE(cached(1, 1, ts));
  EXPECT_TRUE(cached(1, 0, ts));  // derived from the top level
  EXPECT_EQ(slow_request_count(3), 0u);
  EXPECT_EQ(slow_answers_expected(), 0u);
  std::vector<std::unique_ptr<object_command>> o = take_object_commands();
  ASSERT_EQ(o.size(), 2u);  // the mesh was asked for the collision world only
  EXPECT_EQ(o[0]->kind, OBJECT_PARTICLE_DATA_READY);
  EXPECT_EQ(o[1]->kind, OBJECT_TEXTURE_READY);
  EXPECT_EQ(o[1]->level, 1);
  EXPECT_EQ(o[1]->image_byte_7, 1u);
  EXPECT_EQ(o[1]->alpha, 1);
  EXPECT_EQ(o[1]->image.width, 2u);
  std::vector<std::unique_ptr<area_command>> a = take_area_commands();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->kind, AREA_COLLISION_MESH_READY);
}

TEST_F(slow_containers, a_store_only_reply_stores_everything_and_posts_nothing) {
  std::vector<uint8_t> p = particle_content(3);
  sign_t ps = sign_of(p);
  wish(10, 0, 0, ps);
  process_container_wishes();
  send_slow_container_requests();
  EXPECT_EQ(treat_reply_containers_slow(7, server_session, slow_reply(1, {{10, 0, ps, p}})), 0);
  EXPECT_TRUE(cached(10, 0, ps));
  EXPECT_EQ(object_command_queue().size(), 0u);
  EXPECT_EQ(area_command_queue().size(), 0u);
  EXPECT_TRUE(at(3, 10, ps));
}

TEST_F(slow_containers, a_container_not_asked_for_is_stored_not_decoded) {
  std::vector<uint8_t> p = particle_content(4);
  sign_t ps = sign_of(p);
  EXPECT_EQ(treat_reply_containers_slow(7, server_session, slow_reply(0, {{10, 0, ps, p}})), 0);
  EXPECT_TRUE(cached(10, 0, ps));
  EXPECT_EQ(object_command_queue().size(), 0u);
  EXPECT_NE(trace_text().find("not asked for"), std::string::npos);
}

TEST_F(slow_containers, a_bad_entry_walk_refuses_the_whole_job_before_anything_is_stored) {
  std::vector<uint8_t> p = particle_content(5), q = particle_content(6);
  sign_t ps = sign_of(p), qs = sign_of(q);
  std::vector<uint8_t> cut = slow_reply(0, {{10, 0, ps, p}, {10, 0, qs, q}});
  cut.pop_back();
  std::vector<uint8_t> overflowing = slow_reply(0, {{10, 0, ps, p}, {10, 0, qs, q}});
  store_u32(overflowing.data() + overflowing.size() - q.size() - 4, 0xFFFFFFF0u);
  std::vector<uint8_t> cut_head = slow_reply(0, {{10, 0, ps, p}});
  cut_head.insert(cut_head.end(), {10, 0, 1, 2, 3});
  std::vector<uint8_t> huge = slow_reply(0, {{10, 0, ps, p}, {5, 0, qs, std::vector<uint8_t>(slow_reply_room_bytes, 0)}});
  size_t refused = 0;
  for (const std::vector<uint8_t>* job : {&cut, &overflowing, &cut_head, &huge}) {
    // Refused, the session goes on.
    EXPECT_EQ(dispatch_client_job(7, server_session, *job), 0);
    EXPECT_FALSE(cached(10, 0, ps));
    EXPECT_FALSE(cached(10, 0, qs));
    EXPECT_EQ(count_of(trace_text(), "- refused\n"), ++refused);
  }
  // A slow reply from another session disconnects it.
  EXPECT_LT(dispatch_client_job(7, server_session + 1, slow_reply(0, {{10, 0, ps, p}})), 0);
  EXPECT_FALSE(cached(10, 0, ps));
}

TEST_F(slow_containers, a_slow_container_is_stored_only_under_the_hash_of_its_content) {
  std::vector<uint8_t> p = particle_content(7);
  sign_t wrong = fake_sign(7);
  wish(10, 0, 0, wrong);
  process_container_wishes();
  send_slow_container_requests();
  EXPECT_EQ(treat_reply_containers_slow(7, server_session, slow_reply(0, {{10, 0, wrong, p}})), 0);
  EXPECT_FALSE(cached(10, 0, wrong));
  EXPECT_EQ(object_command_queue().size(), 0u);
  EXPECT_NE(trace_text().find("does not match its content - not stored"), std::string::npos);
  // Its answer came: the request is gone and no longer counted.
  EXPECT_EQ(slow_request_count(3), 0u);
  EXPECT_EQ(slow_answers_expected(), 0u);
}

TEST_F(slow_containers, a_derived_texture_level_carries_no_hash_and_is_accepted) {
  std::vector<uint8_t> top = texture_blob(1, 1, 0, 10);
  std::vector<uint8_t> lower = texture_blob(0, 1, 0, 90);
  sign_t ts = sign_of(top);
  std::vector<uint8_t> job = slow_reply(1, {{1, 0, ts, lower}});
  EXPECT_EQ(treat_reply_containers_slow(7, server_session, job), 0);
  EXPECT_TRUE(cached(1, 0, ts));
  // A top level under a signature that is not its hash is not.
  std::vector<uint8_t> other = texture_blob(1, 1, 0, 11);
  EXPECT_EQ(treat_reply_containers_slow(7, server_session, slow_reply(1, {{1, 1, ts, other}})), 0);
  with_transaction([&] { EXPECT_FALSE(read_client_blob(1, 1, ts.data()).has_value()); });
}

TEST_F(slow_containers, a_channel_6_container_reply_takes_the_same_signature_check) {
  note_container_request(7);
  std::vector<uint8_t> good = bytes_of(100, 1), bad = bytes_of(100, 2);
  sign_t gs = sign_of(good), bs = fake_sign(9);
  cnet6_treat_job(server_session, container_reply(7, {{5, gs.data(), good}, {5, bs.data(), bad}}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_TRUE(cached(5, 0, gs));
  EXPECT_FALSE(cached(5, 0, bs));
  EXPECT_NE(trace_text().find("does not match its content - not stored"), std::string::npos);
}

TEST_F(slow_containers, the_reply_gives_way_when_two_threads_wait) {
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, "test");
  // Alone: no give-way.
  yield_channel7_transaction(transaction);
  EXPECT_EQ(trace_text().find("cnet7"), std::string::npos);
  std::atomic<int> done{0};
  auto waiter = [&] {
    cache_transaction t;
    t.begin_or_stop(cache_database, "waiter");
    t.commit_or_stop("waiter");
    ++done;
  };
  std::thread a(waiter), b(waiter);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (get_db_waiter_count() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(get_db_waiter_count(), 3);
  yield_channel7_transaction(transaction);
  EXPECT_TRUE(transaction.is_open());
  EXPECT_EQ(channel7_begin_flag.load(), 0);
  transaction.commit_or_stop("test");
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2);
  std::string t = trace_text();
  size_t give = t.find("info: cnet7 : give time slice to other thread\n");
  size_t back = t.find("info: cnet7 : continue with this thread\n");
  ASSERT_NE(give, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  EXPECT_LT(give, back);
}

TEST(container_decoding, each_kind_posts_its_command_or_nothing) {
  clear_world_command_queues();
  sign_t s = fake_sign(1);
  std::vector<uint8_t> move(MOVE_HEADER_SIZE, 0);  // version 0: an empty move
  decode_container_for_render(8, 0, s.data(), move);
  std::vector<uint8_t> particles = bytes_pattern(1000, 3);
  decode_container_for_render(10, 0, s.data(), particles);
  decode_container_for_render(1, 3, s.data(), texture_blob(3, 5, 1, 0));
  decode_container_for_render(7, 0, s.data(), bytes_pattern(100, 1));   // no decoder yet
  decode_container_for_render(12, 0, s.data(), bytes_pattern(100, 1));  // no decoder yet
  decode_container_for_render(2, 0, s.data(), bytes_pattern(100, 1));
  decode_container_for_render(0, 0, s.data(), bytes_pattern(100, 1));   // no mesh
  decode_container_for_render(1, 0, s.data(), bytes_pattern(100, 1));   // no texture
  std::vector<std::unique_ptr<object_command>> o = take_object_commands();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0]->kind, OBJECT_MOVE_BUFFER_READY);
  EXPECT_TRUE(o[0]->move);
  EXPECT_EQ(o[1]->kind, OBJECT_PARTICLE_DATA_READY);
  EXPECT_EQ(o[1]->particle_bytes,
            std::vector<uint8_t>(particles.begin(), particles.begin() + 680));
  EXPECT_EQ(o[2]->kind, OBJECT_TEXTURE_READY);
  EXPECT_EQ(o[2]->level, 3);
  EXPECT_EQ(o[2]->image_byte_7, 5u);
  EXPECT_EQ(o[2]->alpha, 1);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), o[2]->signature.begin()));
}

TEST_F(slow_containers, a_texture_too_large_counts_as_missing) {
  sign_t s = fake_sign(2);
  // 9000 x 9000 raw pixels: past the pixel budget, refused before any is read.
  std::vector<uint8_t> b = {1, 0, 0x28, 0x23, 0x28, 0x23, 0, 0, 0x28, 0x23, 0x28, 0x23, 0};
  b.resize(b.size() + 64, 7);
  decode_container_for_render(1, 0, s.data(), b);
  EXPECT_EQ(object_command_queue().size(), 0u);
  EXPECT_NE(trace_text().find("too large - counts as missing"), std::string::npos);
}
