// The domains' entry information: the current domain's rights (webcams,
// microphones, a ban sending the seated avatar away), the target domain's
// look (place text, environment, sea water, restricted view), the colour
// replies and the chat client's teleport jitter.
#include "client/session/domain_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/user_port.h"
#include "client/app/window_title.h"
#include "client/session/capture_seams.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "net/job_types.h"
#include "render/environment.h"

namespace {

std::vector<std::vector<uint8_t>> sent;  // {channel, job...}
std::set<std::vector<uint8_t>> cached_textures;
int webcam_worker_stops = 0;
int environment_changes = 0;

struct record {
  uint8_t b[DOMAIN_ENTRY_RECORD_SIZE] = {};
  explicit record(uint32_t id, int8_t rank = 1) {
    store_u32(b, id);
    b[DOMAIN_RECORD_RANK] = uint8_t(rank);
  }
  record& byte(int k, uint8_t v) {
    b[DOMAIN_RECORD_BYTES + size_t(k)] = v;
    return *this;
  }
  record& name(const char16_t* n) {
    for (size_t i = 0; n[i] && i < 32; ++i) store_u16(b + DOMAIN_RECORD_NAME + 2 * i, n[i]);
    return *this;
  }
  record& weather(size_t at, uint8_t v) {
    b[DOMAIN_RECORD_WEATHER + at] = v;
    return *this;
  }
  std::vector<uint8_t> job() const {
    std::vector<uint8_t> j(4 + DOMAIN_ENTRY_RECORD_SIZE);
    store_u32(j.data(), EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
    std::memcpy(j.data() + 4, b, DOMAIN_ENTRY_RECORD_SIZE);
    return j;
  }
};

class domain_info_test : public ::testing::Test {
 protected:
  recording_user_port port;
  uint8_t saved_role = process_role;
  int saved_language = interface_language;

  void SetUp() override {
    set_user_port(&port);
    port.clear_window_calls();
    sent.clear();
    cached_textures.clear();
    webcam_worker_stops = environment_changes = 0;
    domain_hooks = {};
    domain_hooks.current_domain_changed = [](const domain_key&) { apply_current_domain(); };
    domain_hooks.target_domain_changed = [](const domain_key&) { apply_target_domain(); };
    domain_put_job = [](uint8_t ch, std::span<const uint8_t> j) {
      std::vector<uint8_t> v{ch};
      v.insert(v.end(), j.begin(), j.end());
      sent.push_back(v);
    };
    domain_texture_cached = [](const uint8_t s[16]) {
      return cached_textures.count(std::vector<uint8_t>(s, s + 16)) != 0;
    };
    domain_environment_changed = [] { ++environment_changes; };
    capture_devices.stop_webcam_worker = [] { ++webcam_worker_stops; };
    webcam_broadcasting = false;
    server_connection.adult_flag = 0;
    interface_language = 1;
    set_seated(false);
    clear_world_tables();
    reset_domain_state();
    clear_world_command_queues();
    world_position ignored;
    (void)take_teleport_target(ignored);
    webcams_allowed = microphones_allowed = false;
  }
  void TearDown() override {
    process_role = saved_role;
    interface_language = saved_language;
    domain_hooks = {};
    capture_devices = {};
    domain_environment_changed = nullptr;
    webcam_broadcasting = false;
    set_seated(false);
    clear_world_tables();
    clear_world_command_queues();
    set_user_port(nullptr);
  }

  static void set_seated(bool on) {
    checked_lock g(seat_state_lock);
    seat.seat.seated = on ? 1 : 0;
  }
  static void receive(const record& r) {
    std::vector<uint8_t> j = r.job();
    EXPECT_EQ(treat_event_domain_enter_info_changed(6, 3, j), 0);
  }
  static size_t sent_of(uint32_t type) {
    size_t n = 0;
    for (const auto& s : sent) n += s.size() >= 5 && load_u32(s.data() + 1) == type;
    return n;
  }
};

TEST_F(domain_info_test, rights_follow_bytes_2_8_and_9) {
  struct row {
    uint8_t b2, b8, b9;
    bool webcams, microphones;
  };
  const row rows[] = {
      {1, 1, 0, true, true}, {1, 0, 0, true, false}, {0, 1, 0, false, true},
      {0, 0, 0, false, false}, {1, 1, 1, false, false},
  };
  open_domain(7);
  set_current_domain({7, 7, 1});
  for (const row& r : rows) {
    receive(record(7).byte(2, r.b2).byte(8, r.b8).byte(9, r.b9));
    EXPECT_EQ(webcams_allowed.load(), r.webcams) << int(r.b2) << int(r.b8) << int(r.b9);
    EXPECT_EQ(microphones_allowed.load(), r.microphones) << int(r.b2) << int(r.b8) << int(r.b9);
  }
  // Sea and land outside domains allow neither.
  receive(record(7).byte(2, 1).byte(8, 1));
  EXPECT_TRUE(webcams_allowed.load());
  set_current_domain({0, 0, 1});
  EXPECT_FALSE(webcams_allowed.load());
  EXPECT_FALSE(microphones_allowed.load());
}

TEST_F(domain_info_test, byte_9_stops_a_broadcasting_webcam_with_one_request) {
  open_domain(7);
  set_current_domain({7, 7, 1});
  receive(record(7).byte(2, 1).byte(8, 1));
  webcam_broadcasting = true;
  capture_devices.open_microphone = [] { return true; };
  capture_devices.close_microphone = [] {};
  ASSERT_TRUE(micro_open_and_start());
  receive(record(7).byte(2, 1).byte(8, 1).byte(9, 1));
  EXPECT_FALSE(microphone_running());
  receive(record(7).byte(2, 1).byte(8, 1).byte(9, 1));
  EXPECT_FALSE(webcam_broadcasting.load());
  EXPECT_EQ(webcam_worker_stops, 1);
  ASSERT_EQ(sent_of(REQUEST_TYPE_START_STOP_WEBCAM), 1u);
  for (const auto& s : sent) {
    if (load_u32(s.data() + 1) != REQUEST_TYPE_START_STOP_WEBCAM) continue;
    EXPECT_EQ(s[0], 4);          // channel 4
    EXPECT_EQ(s.size(), 1u + 5);  // 5 bytes
    EXPECT_EQ(s[5], 0);
  }
}

TEST_F(domain_info_test, a_ban_sends_only_a_seated_avatar_or_the_chat_client_away) {
  struct row {
    bool seated, chat, moved;
  };
  const row rows[] = {{true, false, true}, {false, false, false}, {false, true, true}};
  for (const row& r : rows) {
    SetUp();
    process_role = r.chat ? PROCESS_ROLE_CHAT_CLIENT : PROCESS_ROLE_CLIENT;
    set_seated(r.seated);
    open_domain(9);
    set_current_domain({9, 9, 1});
    receive(record(9, 3));
    world_position p;
    EXPECT_FALSE(take_teleport_target(p));
    receive(record(9, -1));
    ASSERT_EQ(take_teleport_target(p), r.moved) << r.seated << r.chat;
    if (!r.moved) continue;
    float tolerance = r.chat ? 500.0f : 0.0f;
    EXPECT_NEAR(p.x, 32768.0f, tolerance);
    EXPECT_NEAR(p.z, 32768.0f, tolerance);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.area_x, 0);
    EXPECT_EQ(p.area_z, 0);
    EXPECT_EQ(p.level, 2);
    EXPECT_EQ(p.quaternion[3], 1.0f);
    EXPECT_EQ(p.matrix[0] + p.matrix[4] + p.matrix[8], 3.0f);
    // The rank's sign changed: the People window is told.
    EXPECT_EQ(port.posted_to(5), std::vector<int32_t>{400});
  }
}

TEST_F(domain_info_test, information_for_a_closed_domain_is_dropped) {
  set_current_domain({5, 5, 1});
  receive(record(5).byte(2, 1));
  EXPECT_FALSE(webcams_allowed.load());
  EXPECT_EQ(get_domain_flag_byte(5), 0);
  open_domain(5);
  EXPECT_EQ(get_domain_flag_byte(5), 0);  // not yet valid
  uint8_t fields[11];
  EXPECT_FALSE(get_domain_entry_fields(5, fields));
  receive(record(5, 4).byte(2, 1).byte(10, 77));
  EXPECT_EQ(get_domain_flag_byte(5), 4);
  ASSERT_TRUE(get_domain_entry_fields(5, fields));
  EXPECT_EQ(fields[2], 1);
  EXPECT_EQ(fields[10], 77);
  EXPECT_TRUE(webcams_allowed.load());
}

TEST_F(domain_info_test, bytes_9_and_10_reach_the_scene_world_when_they_change) {
  open_domain(4);
  receive(record(4).byte(9, 1).byte(10, 2));
  receive(record(4).byte(9, 1).byte(10, 2));  // unchanged
  receive(record(4).byte(9, 1).byte(10, 3));
  std::vector<std::pair<uint32_t, uint8_t>> got;
  while (auto c = object_command_queue().pop()) got.push_back({c->kind, c->flag_value});
  std::vector<std::pair<uint32_t, uint8_t>> want = {
      {OBJECT_DOMAIN_FLAG_A, 1}, {OBJECT_DOMAIN_FLAG_B, 2}, {OBJECT_DOMAIN_FLAG_B, 3}};
  EXPECT_EQ(got, want);
}

TEST_F(domain_info_test, place_texts_of_free_land_and_sea_in_three_languages) {
  struct row {
    int language;
    uint8_t land;
    const char16_t* text;
    bool sea;
  };
  const row rows[] = {
      {0, 1, u"terrain libre", false}, {1, 1, u"free land", false}, {2, 1, u"freies Land", false},
      {0, 0, u"mer", true},            {1, 0, u"sea", true},        {2, 0, u"Meer", true},
  };
  for (const row& r : rows) {
    SetUp();
    interface_language = r.language;
    set_target_domain({0, 0, r.land});
    std::u16string text;
    ASSERT_TRUE(take_domain_place_text(text));
    EXPECT_TRUE(text == r.text) << r.language << int(r.land);
    EXPECT_EQ(sea_water.load(), r.sea);
    domain_environment_copy e = read_domain_environment();
    for (uint8_t b : e.bytes) EXPECT_EQ(b, 0);
    for (uint8_t b : e.block) EXPECT_EQ(b, 0);
    EXPECT_EQ(port.window_calls().back(),
              (recording_user_port::window_call{recording_user_port::POSTED, 14, 300}));
  }
}

TEST_F(domain_info_test, the_own_domain_names_the_place_and_sets_its_environment) {
  open_domain(8);
  set_target_domain({8, 8, 1});
  std::u16string text;
  EXPECT_FALSE(take_domain_place_text(text));  // not valid yet: nothing changes
  receive(record(8).name(u"Garden").byte(0, 10).byte(1, 3).byte(3, 4).byte(4, 11).byte(10, 12)
              .byte(5, 1).weather(0, 0xAB));
  ASSERT_TRUE(take_domain_place_text(text));
  EXPECT_TRUE(text == u"Garden");
  EXPECT_TRUE(sea_water.load());
  domain_environment_copy e = read_domain_environment();
  const uint8_t want[5] = {10, 11, 3, 4, 12};
  EXPECT_EQ(std::memcmp(e.bytes, want, 5), 0);
  EXPECT_EQ(e.block[0], 0xAB);
  EXPECT_FALSE(restricted_view_objects.load());
  // The wake that rebuilds the title.
  bool woken = false;
  for (const auto& c : port.window_calls()) woken |= c.kind == recording_user_port::WOKEN && c.code == 200;
  EXPECT_TRUE(woken);
}

TEST_F(domain_info_test, the_restricted_view_only_for_the_areas_own_adult_domain) {
  struct row {
    domain_key key;
    uint8_t adult_flag;
    int8_t rank;
    bool restricted;
  };
  const row rows[] = {
      {{8, 8, 1}, 0, 1, true},    // own adult domain, no adult content
      {{8, 8, 1}, 1, 1, false},   // the user chose adult content
      {{8, 8, 1}, 1, -1, true},   // banned
      {{0, 8, 1}, 0, 1, false},   // a neighbour's environment over free land
      {{0, 8, 0}, 0, -1, false},  // ... or over the sea
  };
  for (const row& r : rows) {
    SetUp();
    server_connection.adult_flag = r.adult_flag;
    open_domain(8);
    receive(record(8, r.rank).byte(7, 1).byte(1, 2));
    set_target_domain(r.key);
    EXPECT_EQ(restricted_view_objects.load(), r.restricted) << r.key.domain_id;
    EXPECT_EQ(restricted_view_range.load(), r.restricted);
    EXPECT_EQ(read_domain_environment().bytes[2], r.restricted ? 15 : 2);
  }
}

TEST_F(domain_info_test, an_unchanged_environment_flags_once_and_counts_twice) {
  uint8_t block[DOMAIN_WEATHER_SIZE] = {};
  block[5] = 9;
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  (void)take_colours_changed();  // what earlier stores left
  store_domain_environment(block, bytes);
  EXPECT_TRUE(take_colours_changed());
  store_domain_environment(block, bytes);
  EXPECT_FALSE(take_colours_changed());
  EXPECT_EQ(read_domain_environment().update_count, 2u);
  EXPECT_EQ(environment_changes, 1);
  reset_domain_state();
  EXPECT_EQ(read_domain_environment().update_count, 0u);
}

std::vector<uint8_t> colours_job(uint8_t sig_a, uint8_t sig_b) {
  std::vector<uint8_t> j(4 + WORLD_COLOURS_SIZE);
  store_u32(j.data(), EVENT_TYPE_GET_KEROVA_COLORS);
  j[4] = sig_a;   // first signature
  j[20] = sig_b;  // second signature
  j[4 + 40] = 0x55;
  return j;
}

std::vector<uint8_t> domain_colours_job(uint32_t id, uint8_t sig, uint32_t key) {
  std::vector<uint8_t> j(179);
  store_u32(j.data(), EVENT_TYPE_GET_DOMAIN_COLORS);
  store_u32(j.data() + 4, id);
  j[8] = sig;
  j[8 + 50] = 0x66;
  store_u32(j.data() + 175, key);
  return j;
}

TEST_F(domain_info_test, world_colours_ask_missing_textures_once_and_repeat_the_request) {
  std::vector<uint8_t> cached(16, 0);
  cached[0] = 1;
  cached_textures.insert(cached);
  auto j = colours_job(1, 2);  // the second is missing
  EXPECT_EQ(treat_event_get_kerova_colors(6, 3, j), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 6);
  EXPECT_EQ(load_u32(sent[0].data() + 1), REQUEST_TYPE_LOAD_CONTAINERS);
  ASSERT_EQ(sent[0].size(), 1u + 5 + 18);
  EXPECT_EQ(sent[0][5], 14);  // reply class
  EXPECT_EQ(sent[0][6], 1);   // texture
  EXPECT_EQ(sent[0][7], 255);
  EXPECT_EQ(sent[0][8], 2);
  EXPECT_EQ(sent[1], (std::vector<uint8_t>{6, 0x50, 0x0E, 0x6A, 0x00}));  // 6950480
  EXPECT_FALSE(take_colours_changed());
  // The textures came: the repeated answer is stored.
  std::vector<uint8_t> second(16, 0);
  second[0] = 2;
  cached_textures.insert(second);
  sent.clear();
  EXPECT_EQ(treat_event_get_kerova_colors(6, 3, j), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(take_colours_changed());
  EXPECT_EQ(read_domain_environment().world_colours[40], 0x55);
  EXPECT_EQ(read_domain_info_colours().default_colours[40], 0x55);
}

TEST_F(domain_info_test, domain_colours_keep_only_the_awaited_answer) {
  uint32_t key = next_domain_colours_key();
  auto stale = domain_colours_job(3, 0, key - 1);
  EXPECT_EQ(treat_event_get_domain_colors(6, 3, stale), 0);
  EXPECT_FALSE(read_domain_info_colours().received);
  EXPECT_TRUE(port.posted_to(12).empty());
  // Missing texture: one LOAD_CONTAINERS, one repeated request.
  auto missing = domain_colours_job(3, 9, key);
  EXPECT_EQ(treat_event_get_domain_colors(6, 3, missing), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent_of(REQUEST_TYPE_LOAD_CONTAINERS), 1u);
  EXPECT_EQ(sent[0][5], 14);
  EXPECT_EQ(sent[1].size(), 1u + 12);
  EXPECT_EQ(load_u32(sent[1].data() + 1), REQUEST_TYPE_GET_DOMAIN_COLORS);
  EXPECT_EQ(load_u32(sent[1].data() + 5), 3u);
  EXPECT_EQ(load_u32(sent[1].data() + 9), key);
  EXPECT_FALSE(read_domain_info_colours().received);
  auto good = domain_colours_job(3, 0, key);
  EXPECT_EQ(treat_event_get_domain_colors(6, 3, good), 0);
  domain_info_colours c = read_domain_info_colours();
  EXPECT_TRUE(c.received);
  EXPECT_EQ(c.block[50], 0x66);
  EXPECT_EQ(port.posted_to(12), std::vector<int32_t>{100});
}

TEST_F(domain_info_test, wrong_lengths_are_refused_quietly) {
  std::vector<uint8_t> j(100);
  EXPECT_EQ(treat_event_domain_enter_info_changed(6, 3, j), 0);
  EXPECT_EQ(treat_event_get_kerova_colors(6, 3, j), 0);
  EXPECT_EQ(treat_event_get_domain_colors(6, 3, j), 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(domain_info_test, the_environment_sources_put_the_domain_sky_over_the_world_colours) {
  std::vector<uint8_t> w(WORLD_COLOURS_SIZE);
  w[0] = 0x11;
  float red = 0.5f;
  std::memcpy(w.data() + 32, &red, 4);
  w[161] = 6;
  store_world_colours(w.data());
  environment_source fallback, domain;
  read_environment_sources(fallback, domain);
  EXPECT_EQ(fallback.signatures[0], 0x11);
  EXPECT_EQ(fallback.colours[0], 0.5f);
  EXPECT_EQ(fallback.bytes[0], 6);
  EXPECT_EQ(domain.present_signatures, 0);
  EXPECT_EQ(domain.present_bytes, 0);
  uint8_t block[DOMAIN_WEATHER_SIZE] = {};
  block[3] = 0x22;
  const uint8_t bytes[5] = {0, 0, 7, 8, 0};
  store_domain_environment(block, bytes);
  read_environment_sources(fallback, domain);
  EXPECT_EQ(domain.present_signatures, 1);
  EXPECT_EQ(domain.signatures[3], 0x22);
  EXPECT_EQ(domain.present_bytes, 1);
  EXPECT_EQ(domain.bytes[0], 7);
  EXPECT_EQ(domain.bytes[1], 8);
}

TEST_F(domain_info_test, the_title_rebuild_takes_the_place_text) {
  interface_language = 2;
  set_target_domain({0, 0, 1});
  update_window_title();
  EXPECT_TRUE(title_place_text == u"freies Land");
  EXPECT_NE(main_window_title.find(u"freies Land"), std::u16string::npos);
}

// The channel-6 thread stores entry information while the world's threads
// change both keys and the renderer reads the environment: the applies take
// their turns and every shared value is read under its lock or atomically.
TEST_F(domain_info_test, information_keys_and_readers_on_three_threads) {
  open_domain(1);
  open_domain(2);
  std::atomic<bool> done{false};
  std::thread info([&] {
    for (int i = 0; i < 400; ++i) {
      receive(record(1 + i % 2, int8_t(i % 3 - 1)).byte(2, uint8_t(i & 1)).byte(1, uint8_t(i % 16))
                  .byte(7, uint8_t(i % 5 == 0)).name(u"Threaded"));
    }
  });
  std::thread keys([&] {
    for (int i = 0; i < 400; ++i) {
      set_current_domain({uint32_t(i % 3), uint32_t(i % 3), uint8_t(i % 2)});
      set_target_domain({uint32_t((i + 1) % 3), uint32_t(i % 3), uint8_t((i / 2) % 2)});
    }
  });
  std::thread reader([&] {
    while (!done) {
      environment_source a, b;
      read_environment_sources(a, b);
      (void)take_colours_changed();
      (void)restricted_view_objects.load();
      (void)webcams_allowed.load();
      std::u16string t;
      (void)take_domain_place_text(t);
    }
  });
  info.join();
  keys.join();
  done = true;
  reader.join();
  // The last apply read the last keys: the place text is the final target's.
  set_target_domain({0, 0, 0});
  std::u16string t;
  ASSERT_TRUE(take_domain_place_text(t));
  EXPECT_TRUE(t == u"sea");
}

TEST(own_position_jitter, the_chat_clients_teleport_target_lands_within_500_mm) {
  uint8_t saved = process_role;
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  world_position p{};
  p.x = 100.0f;  // near the area's edge: a step back wraps into area 4
  p.z = 40000.0f;
  p.area_x = 5;
  p.area_z = 5;
  p.level = 2;
  bool differed = false, wrapped = false;
  for (int i = 0; i < 200; ++i) {
    set_teleport_target(p);
    world_position t;
    ASSERT_TRUE(take_teleport_target(t));
    double gx = double(t.x) + 65536.0 * t.area_x, want_x = 100.0 + 65536.0 * 5;
    EXPECT_LE(std::fabs(gx - want_x), 500.0);
    EXPECT_LE(std::fabs(double(t.z) - 40000.0), 500.0);
    EXPECT_EQ(t.area_z, 5);
    EXPECT_GE(t.x, 0.0f);
    EXPECT_LT(t.x, 65536.0f);
    differed |= t.z != p.z;
    wrapped |= t.area_x == 4;
  }
  EXPECT_TRUE(differed);
  EXPECT_TRUE(wrapped);
  process_role = PROCESS_ROLE_CLIENT;
  set_teleport_target(p);
  world_position t;
  ASSERT_TRUE(take_teleport_target(t));
  EXPECT_EQ(t.x, 100.0f);
  EXPECT_EQ(t.z, 40000.0f);
  process_role = saved;
}

}  // namespace
