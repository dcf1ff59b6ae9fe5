// The pointer queue and the drops: the ring that clears itself when no frame
// takes it, the 4:3 framing, the image-drop and single-texture slots with
// their existence questions and answers, headless drops through the drop
// target, and the pending popup.
#include "client/app/pointer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "core/little_endian.h"
#include "image/image.h"
#include "image/texture.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tests/client/cache_test_util.h"
#include "tests/image/gif_maker.h"

namespace {

class pointer_queue : public cache_scratch_test {
 protected:
  static inline std::vector<std::vector<uint8_t>> sent;
  static inline checked_mutex sent_lock;
  static inline std::vector<uint32_t> editor_numbers;
  void SetUp() override {
    cache_scratch_test::SetUp();
    reset_mouse_button_queue();
    clear_image_drops();
    sent.clear();
    editor_numbers.clear();
    upload_put_job = [](std::span<const uint8_t> j) {
      checked_lock hold(sent_lock);
      sent.emplace_back(j.begin(), j.end());
    };
    single_texture_queued = [](uint32_t n) { editor_numbers.push_back(n); };
    set_texture_drop_area(0, 0, 0, 0);
    set_inventory_drag({});
  }
  void TearDown() override {
    single_texture_queued = nullptr;
    reset_mouse_button_queue();
    clear_image_drops();
    cache_scratch_test::TearDown();
  }
  static pixel_image picture(uint32_t w, uint32_t h) {
    pixel_image p;
    allocate_pixel_image(p, w, h);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) p.set_pixel(x, y, make_pixel(uint8_t(x), uint8_t(y), 77));
    return p;
  }
  static std::vector<uint8_t> cached(const uint8_t* sign) {
    std::optional<std::vector<uint8_t>> c;
    with_transaction([&] { c = read_cached_container(1, sign, 255); });
    return c ? *c : std::vector<uint8_t>{};
  }
  static std::vector<uint8_t> answer(uint32_t tag, uint8_t flag) {
    std::vector<uint8_t> j(10, 0);
    store_u32(j.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
    store_u32(j.data() + 4, tag);
    j[8] = 1;
    j[9] = flag;
    return j;
  }
};

TEST_F(pointer_queue, changes_go_in_order_and_32_without_a_frame_clear_the_queue) {
  queue_mouse_button(10, 20, 0, true);
  queue_mouse_button(11, 21, 2, true);
  pointer_change c;
  ASSERT_TRUE(take_mouse_button_change(c));
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 20);
  EXPECT_EQ(std::vector<uint8_t>(c.buttons, c.buttons + 5), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  ASSERT_TRUE(take_mouse_button_change(c));
  EXPECT_EQ(std::vector<uint8_t>(c.buttons, c.buttons + 5), (std::vector<uint8_t>{1, 0, 1, 0, 0}));
  EXPECT_FALSE(take_mouse_button_change(c));
  // The ring holds 31 changes; the 32nd clears it and every button counts as up.
  for (int i = 0; i < 31; i++) queue_mouse_button(i, i, uint32_t(i % 5), true);
  uint8_t states[5];
  current_mouse_buttons(states);
  EXPECT_EQ(std::vector<uint8_t>(states, states + 5), (std::vector<uint8_t>{1, 1, 1, 1, 1}));
  queue_mouse_button(99, 99, 0, true);
  current_mouse_buttons(states);
  EXPECT_EQ(std::vector<uint8_t>(states, states + 5), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_FALSE(take_mouse_button_change(c));
}

TEST(pointer_queue_death, a_button_above_4_ends_the_process) {
  EXPECT_DEATH(queue_mouse_button(0, 0, 5, true), "");
}

TEST_F(pointer_queue, writers_on_two_threads_and_a_reader_share_the_queue) {
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread reader([&] {
    pointer_change c;
    while (!stop) {
      if (take_mouse_button_change(c)) {
        // Each change is whole: its point as written, its states 0 or 1.
        EXPECT_EQ(c.y, -c.x);
        EXPECT_LE(c.buttons[0] + c.buttons[4], 2);
        taken++;
      }
    }
  });
  auto writer = [](uint32_t button) {
    for (int i = 0; i < 2000; i++) queue_mouse_button(i, -i, button, i % 2 == 0);
  };
  std::thread main_thread(writer, 0), drop_thread(writer, 4);
  main_thread.join();
  drop_thread.join();
  stop = true;
  reader.join();
  reset_mouse_button_queue();
  queue_mouse_button(3, -3, 1, true);
  pointer_change c;
  ASSERT_TRUE(take_mouse_button_change(c));
  EXPECT_EQ(c.buttons[1], 1);
}

TEST_F(pointer_queue, pictures_are_framed_to_four_by_three) {
  struct framing {
    uint32_t w, h, fw, fh;
  };
  for (const framing& f : std::vector<framing>{{1000, 300, 1000, 750},
                                               {300, 1000, 1333, 999},
                                               {640, 480, 640, 480},
                                               {0, 0, 1, 1},
                                               {1, 1, 1, 1}}) {
    uint32_t w, h;
    drop_frame_size(f.w, f.h, w, h);
    EXPECT_EQ(w, f.fw) << f.w << " x " << f.h;
    EXPECT_EQ(h, f.fh) << f.w << " x " << f.h;
  }
  // Through the drop: the stored texture has the framed size, and the
  // question is 25 bytes {6500550, 100000 + drop number, 1, sign}.
  for (auto [w, h, fw, fh] : std::vector<std::array<uint32_t, 4>>{{1000, 300, 1000, 750},
                                                                  {300, 1000, 1333, 999}}) {
    sent.clear();
    ASSERT_TRUE(drop_image_at(40, 50, picture(w, h)));
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& q = sent[0];
    ASSERT_EQ(q.size(), 25u);
    EXPECT_EQ(load_u32(q.data()), 6500550u);
    EXPECT_EQ(q[8], 1);
    std::vector<uint8_t> blob = cached(q.data() + 9);
    ASSERT_GE(blob.size(), 13u);
    EXPECT_EQ(load_u16(blob.data() + 2), fw);
    EXPECT_EQ(load_u16(blob.data() + 4), fh);
    uint8_t sign[16];
    sha256_of_buffer(blob, sign);
    EXPECT_EQ(std::memcmp(sign, q.data() + 9, 16), 0);
  }
  EXPECT_EQ(load_u32(sent[0].data() + 4), 100002u);
}

TEST_F(pointer_queue, a_drop_clicks_button_4_and_fills_its_slot) {
  ASSERT_TRUE(drop_image_at(7, 8, picture(4, 3)));
  pointer_change down, up;
  ASSERT_TRUE(take_mouse_button_change(down));
  ASSERT_TRUE(take_mouse_button_change(up));
  EXPECT_EQ(down.buttons[4], 1);
  EXPECT_EQ(up.buttons[4], 0);
  EXPECT_EQ(down.x, 7);
  EXPECT_EQ(down.y, 8);
  checked_lock hold(image_drops.lock);
  const image_drop_slot& s = image_drops.drops[1];
  EXPECT_EQ(s.number, 1u);
  EXPECT_EQ(s.x, 7);
  EXPECT_EQ(s.y, 8);
  EXPECT_EQ(std::memcmp(s.sign, sent.at(0).data() + 9, 16), 0);
}

TEST_F(pointer_queue, the_fifth_drop_reuses_slot_one_and_the_first_drops_answer_is_ignored) {
  for (int i = 0; i < 5; i++) ASSERT_TRUE(drop_image_at(i, i, picture(8 + i, 6)));
  ASSERT_EQ(sent.size(), 5u);
  {
    checked_lock hold(image_drops.lock);
    EXPECT_EQ(image_drops.drops[1].number, 5u);
    EXPECT_EQ(image_drops.drops[1].x, 4);
  }
  sent.clear();
  // The first drop's answer: the slot now belongs to drop 5, nothing is uploaded.
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(100001, 0)), 0);
  EXPECT_TRUE(sent.empty());
  // Drop 5's: the texture goes up; the event waits for the target, then leaves.
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(100005, 0)), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_PUT_CONTAINER);
  EXPECT_EQ(sent[0][4], 1);
  uint8_t sign[16];
  {
    checked_lock hold(image_drops.lock);
    std::memcpy(sign, image_drops.drops[1].sign, 16);
  }
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 5, sent[0].end()), cached(sign));
  const uint8_t hit[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const int32_t on_mesh[3] = {4, -5, 6};
  note_drop_target(5, 4321, 2, hit, on_mesh);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].size(), 49u);
  EXPECT_EQ(load_u32(sent[1].data()), REQUEST_TYPE_EVENT_DROP_IMAGE);
  EXPECT_EQ(std::memcmp(sent[1].data() + 4, sign, 16), 0);
  EXPECT_EQ(load_u32(sent[1].data() + 20), 4321u);
  EXPECT_EQ(sent[1][24], 2);
  EXPECT_EQ(std::memcmp(sent[1].data() + 25, hit, 12), 0);
  EXPECT_EQ(load_i32(sent[1].data() + 37), 4);
  EXPECT_EQ(load_i32(sent[1].data() + 41), -5);
  EXPECT_EQ(load_i32(sent[1].data() + 45), 6);
  checked_lock hold(image_drops.lock);
  EXPECT_EQ(image_drops.drops[1].number, 0u);  // cleared once sent
}

// The frame's pick at the drop point completes the slots waiting there:
// before the upload it waits, after it the event leaves at once.
TEST_F(pointer_queue, the_pick_at_the_drop_point_completes_its_slots) {
  ASSERT_TRUE(drop_image_at(7, 8, picture(4, 3)));
  ASSERT_TRUE(drop_image_at(9, 9, picture(5, 3)));
  sent.clear();
  const uint8_t hit[12] = {9, 8, 7};
  const int32_t on_mesh[3] = {-1, 0, 1};
  complete_image_drop(7, 8, 0, 0, hit, on_mesh);  // no object: nothing
  complete_image_drop(7, 8, 555, 3, hit, on_mesh);
  {
    checked_lock hold(image_drops.lock);
    EXPECT_EQ(image_drops.drops[1].target, 555u);
    EXPECT_EQ(image_drops.drops[1].mesh, 3);
    EXPECT_EQ(image_drops.drops[1].mesh_point[0], -1);
    EXPECT_EQ(image_drops.drops[2].target, 0u) << "another point";
  }
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(100001, 1)), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_EVENT_DROP_IMAGE);
  EXPECT_EQ(load_u32(sent[0].data() + 20), 555u);
  // Drop 2 is answered first, then picked: sent at the pick.
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(100002, 1)), 0);
  ASSERT_EQ(sent.size(), 1u);
  complete_image_drop(9, 9, 556, 0, hit, on_mesh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(load_u32(sent[1].data() + 20), 556u);
  checked_lock hold(image_drops.lock);
  EXPECT_EQ(image_drops.drops[2].number, 0u);
}

TEST_F(pointer_queue, a_picture_framed_beyond_the_pixel_budget_is_refused) {
  // 16 x 15000 frames to 20000 x 15000: 300 million pixels.
  EXPECT_FALSE(drop_image_at(1, 1, picture(16, 15000)));
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(drop_image_at(1, 1, pixel_image{}));
}

TEST_F(pointer_queue, files_dropped_headless_reach_the_world_or_the_texture_area) {
  std::vector<std::array<uint8_t, 3>> pal(256, {10, 20, 30});
  gif_maker_frame f{0, 0, 30, 10, 0, 0, -1, {}, std::vector<uint8_t>(300, 1)};
  const std::vector<uint8_t> gif = make_test_gif(30, 10, pal, {f});
  const std::string file = (folder / "dropped.gif").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                              std::streamsize(gif.size()));
  std::vector<std::u16string> files = {std::u16string(file.begin(), file.end())};
  drop_target t = make_main_drop_target(999);  // no rectangle: window points are screen points
  t.has_file_list = true;
  // Onto the world: framed to 30 x 22.
  ASSERT_EQ(drop_target_drop(t, files, 300, 200), DROP_EFFECT_COPY);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_u32(sent[0].data() + 4), 100001u);
  std::vector<uint8_t> blob = cached(sent[0].data() + 9);
  ASSERT_GE(blob.size(), 13u);
  EXPECT_EQ(load_u16(blob.data() + 2), 30u);
  EXPECT_EQ(load_u16(blob.data() + 4), 22u);
  // Onto the editing window's texture area: not framed, numbers 200001 on.
  set_texture_drop_area(250, 150, 100, 100);
  EXPECT_TRUE(point_in_texture_drop_area(250, 150));
  EXPECT_FALSE(point_in_texture_drop_area(350, 150));
  EXPECT_FALSE(point_in_texture_drop_area(249, 200));
  ASSERT_EQ(drop_target_drop(t, files, 300, 200), DROP_EFFECT_COPY);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].size(), 25u);
  EXPECT_EQ(load_u32(sent[1].data() + 4), 200001u);
  EXPECT_EQ(editor_numbers, (std::vector<uint32_t>{1}));
  blob = cached(sent[1].data() + 9);
  ASSERT_GE(blob.size(), 13u);
  EXPECT_EQ(load_u16(blob.data() + 2), 30u);
  EXPECT_EQ(load_u16(blob.data() + 4), 10u);
  // Its answer uploads the texture; a held one or another number sends nothing.
  sent.clear();
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(200001, 1)), 0);
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(200009, 0)), 0);
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(treat_reply_test_containers_exist(6, server_session, answer(200001, 0)), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 5, sent[0].end()), blob);
  // Something that is no image drops nothing.
  std::ofstream(file, std::ios::binary) << "no picture here";
  sent.clear();
  set_texture_drop_area(0, 0, 0, 0);
  ASSERT_EQ(drop_target_drop(t, files, 300, 200), DROP_EFFECT_COPY);
  EXPECT_TRUE(sent.empty());
}

TEST_F(pointer_queue, a_huge_dropped_file_is_refused_by_the_readers_budget) {
  // A GIF whose only frame claims 20000 x 20000.
  std::vector<std::array<uint8_t, 3>> pal(256, {1, 2, 3});
  gif_maker_frame f{0, 0, 1, 1, 0, 0, -1, {}, {0}};
  std::vector<uint8_t> gif = make_test_gif(20000, 20000, pal, {f});
  const size_t descriptor = 13 + 768 + 8 + 1;
  store_u16(gif.data() + descriptor + 4, 20000);
  store_u16(gif.data() + descriptor + 6, 20000);
  const std::string file = (folder / "huge.gif").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                              std::streamsize(gif.size()));
  treat_dropped_file(1, 1, std::u16string(file.begin(), file.end()));
  EXPECT_TRUE(sent.empty());
}

TEST_F(pointer_queue, an_inventory_texture_dragged_onto_the_world_is_dropped) {
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  // The dragged item names no container the inventory holds: nothing happens.
  inventory_drag_state d;
  d.state = INVENTORY_DRAG_DROPPED;
  d.kind = DRAGGED_TEXTURE;
  d.key[0] = 9;
  set_inventory_drag(d);
  apply_dragged_texture(5, 5);
  EXPECT_TRUE(sent.empty());
  // An object is not a texture.
  d.kind = DRAGGED_OBJECT;
  set_inventory_drag(d);
  apply_dragged_texture(5, 5);
  EXPECT_TRUE(sent.empty());
  // A texture of the inventory: decoded, framed (8 x 3 to 8 x 6) and offered.
  std::vector<uint8_t> raw(13 + 8 * 3 * 4, 0xEE);
  raw[0] = 1;
  raw[2] = 8, raw[3] = 0, raw[4] = 3, raw[5] = 0, raw[12] = 0;
  ASSERT_TRUE(put_inventory_container_pages(1, d.key, raw));
  d.kind = DRAGGED_TEXTURE;
  set_inventory_drag(d);
  apply_dragged_texture(5, 6);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_u32(sent[0].data() + 4), 100001u);
  std::vector<uint8_t> blob = cached(sent[0].data() + 9);
  ASSERT_GE(blob.size(), 13u);
  EXPECT_EQ(load_u16(blob.data() + 2), 8u);
  EXPECT_EQ(load_u16(blob.data() + 4), 6u);
  (void)close_inventory_database();
}

TEST_F(pointer_queue, cancel_pointer_hold_ends_a_running_drag_only) {
  static int released = 0;
  released = 0;
  release_pointer_holds = [] { released++; };
  inventory_drag_state d;
  d.state = INVENTORY_DRAG_ACTIVE;
  set_inventory_drag(d);
  cancel_pointer_hold();
  EXPECT_EQ(get_inventory_drag().state, INVENTORY_DRAG_NONE);
  d.state = INVENTORY_DRAG_DROPPED;
  set_inventory_drag(d);
  cancel_pointer_hold();
  EXPECT_EQ(get_inventory_drag().state, INVENTORY_DRAG_DROPPED);
  EXPECT_EQ(released, 2);
  release_pointer_holds = nullptr;
}

TEST_F(pointer_queue, the_pending_popup_shows_once_and_names_its_object) {
  static std::vector<std::pair<size_t, std::pair<int32_t, int32_t>>> shown;
  shown.clear();
  auto previous = show_pending_menu;
  show_pending_menu = [](menu_items items, int32_t x, int32_t y) {
    shown.push_back({items.size(), {x, y}});
  };
  show_pending_popup(1, 1);  // nothing left
  EXPECT_TRUE(shown.empty());
  menu_items items;
  menu_add_item(items, u"Sit", true, false, nullptr, 1, nullptr);
  menu_add_item(items, u"Touch", true, false, nullptr, 2, nullptr);
  std::thread([&] { leave_pending_popup(items, 0x1122334455667788ull); }).join();
  show_pending_popup(30, 40);
  show_pending_popup(30, 40);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, 2u);
  EXPECT_EQ(shown[0].second, (std::pair<int32_t, int32_t>{30, 40}));
  EXPECT_EQ(pending_popup_object(), 0x1122334455667788ull);
  show_pending_menu = previous;
}

}  // namespace
