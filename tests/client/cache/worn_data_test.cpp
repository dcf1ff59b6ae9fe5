// What worn objects' scripts do to the wearer's client: the name patterns,
// the combined restrictions, the values kept in STORE_FETCH with their count
// record, the REQUEST_TYPE_DATA_FROM_INVENTORY reply in its three directions,
// and taking worn items and objects off; the inventory stays whole.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/app/main_event.h"
#include "client/app/user_port.h"
#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/cache/worn_data.h"
#include "client/cache/worn_items.h"
#include "client/session/appearance.h"
#include "db/transaction_guard.h"
#include "tables/inventory_store_fetch_table.h"
#include "tests/client/cache_test_util.h"

namespace {

namespace it = inventory_item;

std::vector<std::vector<uint8_t>> sent;  // worn_put_job: {channel byte, job...}

using index_field = std::array<uint8_t, 100>;

index_field index_of(const std::u16string& text) {
  index_field f{};
  for (size_t i = 0; i < text.size() && i < 50; ++i) store_u16(f.data() + 2 * i, text[i]);
  return f;
}

std::u16string text_of(const uint8_t* p, size_t chars) {
  std::u16string s;
  for (size_t i = 0; i < chars; ++i) s.push_back(char16_t(load_u16(p + 2 * i)));
  return s;
}

std::array<uint8_t, 32> name_of(const std::string& text) {
  std::array<uint8_t, 32> n{};
  std::memcpy(n.data(), text.data(), std::min<size_t>(32, text.size()));
  return n;
}

std::array<uint8_t, 32> params_of(const blocking_parameters& p) {
  std::array<uint8_t, 32> b{};
  write_blocking_parameters(p, b.data());
  return b;
}

class worn_data : public cache_scratch_test {
 protected:
  recording_user_port port;
  void (*saved_worn_put)(uint32_t, std::span<const uint8_t>) = nullptr;
  void (*saved_upload_put)(std::span<const uint8_t>) = nullptr;
  void (*saved_signal)() = nullptr;
  uint32_t (*saved_tick)() = nullptr;
  void (*saved_appearance_put)(uint8_t, int32_t, std::span<const uint8_t>) = nullptr;
  static inline std::atomic<uint32_t> fast_tick{0};

  void SetUp() override {
    cache_scratch_test::SetUp();
    ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
    set_user_port(&port);
    sent.clear();
    saved_worn_put = worn_put_job;
    saved_upload_put = upload_put_job;
    saved_signal = upload_signal_ready;
    upload_put_job = [](std::span<const uint8_t>) {};
    upload_signal_ready = [] {};
    worn_put_job = [](uint32_t channel, std::span<const uint8_t> job) {
      std::vector<uint8_t> j{uint8_t(channel)};
      j.insert(j.end(), job.begin(), job.end());
      sent.push_back(j);
    };
    // The look's threads find their deadline past at once and send nowhere.
    saved_tick = appearance_tick;
    saved_appearance_put = appearance_put_job;
    appearance_tick = [] { return fast_tick.fetch_add(1000) + 1000; };
    appearance_put_job = [](uint8_t, int32_t, std::span<const uint8_t>) {};
    drop_pending_uploads();
    (void)take_inventory_notifications();
    clear_table();
    reset_combined_blocking();
    main_event_calls().escape_pressed = 0;
    inventory([] {
      ensure_inventory_folder(INVENTORY_ROOT);
      ensure_inventory_folder(FOLDER_TRASH);
      ensure_inventory_folder(FOLDER_OBJECTS);
    });
  }
  void TearDown() override {
    // The skin and shape threads end before their databases close.
    for (int i = 0; i < 2000 && appearance_threads_alive() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(appearance_threads_alive(), 0u);
    appearance_tick = saved_tick;
    appearance_put_job = saved_appearance_put;
    EXPECT_EQ(check_inventory_database(), "");
    drop_pending_uploads();
    clear_table();
    reset_combined_blocking();
    worn_put_job = saved_worn_put;
    upload_put_job = saved_upload_put;
    upload_signal_ready = saved_signal;
    set_user_port(nullptr);
    (void)close_inventory_database();
    cache_scratch_test::TearDown();
  }

  static void clear_table() {
    std::lock_guard g(worn_attachments.lock);
    for (worn_attachment& e : worn_attachments.entries) e = worn_attachment{};
    worn_attachments.count = 0;
    worn_attachments.parts = 0;
  }
  static void inventory(const std::function<void()>& f) {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    f();
    ASSERT_EQ(t.commit(), 0);
  }
  static std::array<uint8_t, 16> store(uint8_t kind, const std::vector<uint8_t>& c) {
    uint8_t d[32];
    SHA256(c.data(), c.size(), d);
    std::array<uint8_t, 16> s;
    std::memcpy(s.data(), d, 16);
    EXPECT_TRUE(store_inventory_container(kind, s.data(), c));
    return s;
  }
  static std::vector<uint8_t> row_of_item(uint64_t key) {
    std::vector<uint8_t> row(it::size);
    inventory([&] { EXPECT_EQ(read_inventory_item(key, row.data()), 0); });
    return row;
  }
  static void change_item(uint64_t key, const std::function<void(uint8_t*)>& f) {
    inventory([&] {
      uint8_t row[it::size];
      ASSERT_EQ(read_inventory_item(key, row), 0);
      f(row);
      update_inventory_item(row);
    });
  }
  // A worn object item in the slot of the table, its container stored.
  static uint64_t worn_object(uint32_t slot, const std::string& name, const blocking_parameters& p = {},
                              uint64_t folder = FOLDER_OBJECTS) {
    std::vector<uint8_t> o(2640, 0);
    store_u16(o.data() + 22, 10);
    store_u32(o.data() + 100, slot * 7919u + uint32_t(name.size()));
    std::array<uint8_t, 16> s;
    uint64_t key = 0;
    inventory([&] {
      s = store(2, o);
      key = create_inventory_item(2, s.data(), name_of(name).data(), folder);
      uint8_t row[it::size];
      ASSERT_EQ(read_inventory_item(key, row), 0);
      row[it::worn] = 1;
      write_blocking_parameters(p, row + it::attachment_bytes);
      update_inventory_item(row);
    });
    std::lock_guard g(worn_attachments.lock);
    worn_attachment& e = worn_attachments.entries[slot];
    e.used = 1;
    e.item_key = key;
    std::memcpy(e.sign, s.data(), 16);
    std::memcpy(e.name, name_of(name).data(), 32);
    e.parts = 10;
    ++worn_attachments.count;
    worn_attachments.parts += 10;
    return key;
  }
  // A worn texture (kind 1) or shape (kind 9) item.
  static uint64_t worn_simple(uint8_t kind, const std::string& name, uint64_t folder, uint8_t body_part = 0,
                              uint8_t layer = 0, bool temporary = false, bool worn = true) {
    uint64_t key = 0;
    inventory([&] {
      std::array<uint8_t, 16> s = store(kind, {kind, uint8_t(name.size()), uint8_t(name[0]), body_part, layer});
      new_inventory_item f;
      f.temporary = temporary ? 1 : 0;
      key = create_inventory_item(kind, s.data(), name_of(name).data(), folder, f);
      uint8_t row[it::size];
      ASSERT_EQ(read_inventory_item(key, row), 0);
      row[it::worn] = worn ? 1 : 0;
      row[it::body_part] = body_part;
      row[it::layer] = layer;
      update_inventory_item(row);
    });
    return key;
  }
  static uint64_t folder(const std::string& name, uint64_t in) {
    uint64_t key = 0;
    inventory([&] { key = create_inventory_item(inventory_kind_folder, nullptr, name_of(name).data(), in); });
    return key;
  }

  static std::vector<uint8_t> unwear_simple_job(uint8_t kind, const std::string& pattern, int32_t body_part,
                                                int32_t layer) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS, 45);
    j[4] = kind;
    std::memcpy(j.data() + 5, name_of(pattern).data(), 32);
    store_i32(j.data() + 37, body_part);
    store_i32(j.data() + 41, layer);
    return j;
  }
  static std::vector<uint8_t> save_job(uint32_t slot, const index_field& index, const std::u16string& value,
                                       int32_t length = -1) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_SAVE_DATA_IN_INVENTORY, 2160);
    store_u32(j.data() + 4, slot);
    std::memcpy(j.data() + 8, index.data(), 100);
    store_i32(j.data() + 108, length >= 0 ? length : int32_t(value.size()));
    for (size_t i = 0; i < value.size() && i < 1024; ++i) store_u16(j.data() + 112 + 2 * i, value[i]);
    return j;
  }
  static void save(uint32_t slot, const std::u16string& index, const std::u16string& value) {
    ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(slot, index_of(index), value)), 0);
  }
  struct loaded {
    std::u16string index;
    uint32_t length = 0;
    std::u16string value;
    bool operator==(const loaded&) const = default;
  };
  // The reply to one LOAD_DATA_FROM_INVENTORY, or nullopt when none went.
  static std::optional<loaded> load(uint32_t slot, const std::u16string& index, int32_t direction) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, 120);
    store_u32(j.data() + 4, slot);
    store_u32(j.data() + 8, 0x80001234u);
    store_u32(j.data() + 12, 3);
    store_i32(j.data() + 16, direction);
    std::memcpy(j.data() + 20, index_of(index).data(), 100);
    sent.clear();
    EXPECT_EQ(treat_event_load_data_from_inventory(6, server_session, j), 0);
    if (sent.empty()) return std::nullopt;
    EXPECT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& r = sent[0];
    EXPECT_EQ(r[0], 6);
    EXPECT_EQ(r.size(), 1u + 2164u);
    if (r.size() != 1 + 2164) return std::nullopt;
    const uint8_t* p = r.data() + 1;
    EXPECT_EQ(load_u32(p), REQUEST_TYPE_DATA_FROM_INVENTORY);
    EXPECT_EQ(load_u32(p + 4), 0x80001234u);
    EXPECT_EQ(load_u32(p + 8), 3u);
    loaded l;
    for (size_t i = 0; i < 50 && load_u16(p + 12 + 2 * i) != 0; ++i) l.index.push_back(char16_t(load_u16(p + 12 + 2 * i)));
    l.length = load_u32(p + 112);
    l.value = text_of(p + 116, std::min<uint32_t>(l.length, 1024));
    // Nothing past the value.
    for (size_t i = 116 + 2 * std::min<uint32_t>(l.length, 1024); i < 2164; ++i)
      if (p[i] != 0) {
        ADD_FAILURE() << "byte " << i << " past the value";
        break;
      }
    return l;
  }
  // Every STORE_FETCH row of an item {index text, length, value text}.
  static std::vector<loaded> stored_values(uint64_t ikey) {
    std::vector<loaded> out;
    inventory([&] {
      row_of<inventory_store_fetch_table::layout> row{};
      inventory_store_fetch_table::set_ikey(row, int64_t(ikey));
      uint16_t mode = db_greater_or_equal;
      while (db_retrieve(row, mode, "PRIMARY") == 0 && uint64_t(inventory_store_fetch_table::ikey_of(row)) == ikey) {
        mode = db_greater;
        loaded l;
        for (size_t i = 0; i < 50 && load_u16(row.data() + 8 + 2 * i) != 0; ++i)
          l.index.push_back(char16_t(load_u16(row.data() + 8 + 2 * i)));
        l.length = load_u32(row.data() + 108);
        if (!l.index.empty()) l.value = text_of(row.data() + 112, std::min<uint32_t>(l.length, 1024));
        out.push_back(l);
      }
    });
    return out;
  }
  static std::vector<uint8_t> unwear_job(int32_t slot, uint8_t force) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_UNWEAR_OBJECT, 9);
    store_i32(j.data() + 4, slot);
    j[8] = force;
    return j;
  }
  static std::vector<uint8_t> block_job(int32_t slot, const blocking_parameters& p) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_BLOCK_WORN_ATTACHMENT, 40);
    store_i32(j.data() + 4, slot);
    write_blocking_parameters(p, j.data() + 8);
    return j;
  }
};

TEST(WornPatterns, QuestionMarkAndStarWithCase) {
  struct one_case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const one_case cases[] = {
      {"hatx", "hat?", true},  {"hat", "hat?", false},  {"Hatx", "hat?", false}, {"hatxy", "hat?", false},
      {"", "*", true},         {"anything", "*", true}, {"hat", "h*t", true},    {"ht", "h*t", true},
      {"hats", "h*t", false},  {"a-b-c", "*-*", true},  {"abc", "a*b*c*", true}, {"acb", "a*b?", false},
      {"HAT", "hat", false},   {"hat", "hat", true},    {"", "", true},          {"x", "", false},
      {"ab", "?*?", true},     {"a", "?*?", false},     {"abab", "*ab", true},   {"aaa", "a**a", true},
  };
  for (const one_case& c : cases) {
    EXPECT_EQ(match_wildcard(name_of(c.text).data(), name_of(c.pattern).data()), c.match)
        << c.text << " / " << c.pattern;
  }
  // A full field of 32 bytes has no zero: all of it counts.
  std::array<uint8_t, 32> full;
  full.fill('q');
  std::array<uint8_t, 32> pattern = full;
  EXPECT_TRUE(match_wildcard(full.data(), pattern.data()));
  pattern[31] = '?';
  EXPECT_TRUE(match_wildcard(full.data(), pattern.data()));
  pattern[31] = 'r';
  EXPECT_FALSE(match_wildcard(full.data(), pattern.data()));
  // Many runs against a long text that almost matches: answered at once.
  EXPECT_FALSE(match_wildcard(name_of("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab").data(),
                              name_of("*a*a*a*a*a*a*a*a*a*a*a*a*a*ac").data()));
}

TEST_F(worn_data, star_takes_every_worn_texture_off_at_any_depth) {
  uint64_t outer = folder("outer", INVENTORY_ROOT);
  uint64_t middle = folder("middle", outer);
  uint64_t deep = folder("deep", middle);
  uint64_t t0 = worn_simple(1, "shirt", INVENTORY_ROOT, 1, 2);
  uint64_t t1 = worn_simple(1, "skirt", outer, 2, 0);
  uint64_t t3 = worn_simple(1, "tattoo", deep, 5, 4, true);
  uint64_t inside = worn_simple(1, "inner", t0);  // an item under an item
  uint64_t loose = worn_simple(1, "loose", deep, 0, 0, false, false);
  uint64_t shape = worn_simple(9, "body", middle);
  port.open_dialog(15);
  ASSERT_EQ(treat_event_unwear_simple_containers(6, server_session, unwear_simple_job(1, "*", -1, -1)), 0);
  for (uint64_t k : {t0, t1, t3, inside}) EXPECT_EQ(row_of_item(k)[it::worn], 0) << k;
  EXPECT_EQ(row_of_item(shape)[it::worn], 1);
  EXPECT_EQ(row_of_item(loose)[it::worn], 0);
  // The temporary one went to the Trash, every one was announced.
  EXPECT_EQ(it::get_parent(row_of_item(t3).data()), uint64_t(FOLDER_TRASH));
  EXPECT_EQ(it::get_parent(row_of_item(t1).data()), outer);
  std::vector<uint64_t> changed;
  for (const inventory_notification& n : take_inventory_notifications())
    if (n.kind == 3) changed.push_back(n.item);
  std::sort(changed.begin(), changed.end());
  std::vector<uint64_t> expected{t0, t1, t3, inside};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100}));
}

TEST_F(worn_data, patterns_body_parts_and_layers_choose_what_comes_off) {
  uint64_t hat1 = worn_simple(1, "hat1", INVENTORY_ROOT, 3, 1);
  uint64_t hat = worn_simple(1, "hat", INVENTORY_ROOT, 3, 1);
  uint64_t hat2 = worn_simple(1, "Hat2", INVENTORY_ROOT, 3, 1);
  uint64_t hat3 = worn_simple(1, "hat3", INVENTORY_ROOT, 2, 1);
  uint64_t hat4 = worn_simple(1, "hat4", INVENTORY_ROOT, 3, 0);
  uint64_t shape = worn_simple(9, "hat5", INVENTORY_ROOT, 3, 1);
  ASSERT_EQ(treat_event_unwear_simple_containers(6, server_session, unwear_simple_job(1, "hat?", 3, 1)), 0);
  EXPECT_EQ(row_of_item(hat1)[it::worn], 0);
  for (uint64_t k : {hat, hat2, hat3, hat4, shape}) EXPECT_EQ(row_of_item(k)[it::worn], 1) << k;
  // Any body part, layer 0; then shapes by name.
  ASSERT_EQ(treat_event_unwear_simple_containers(6, server_session, unwear_simple_job(1, "h*", -1, 0)), 0);
  EXPECT_EQ(row_of_item(hat4)[it::worn], 0);
  EXPECT_EQ(row_of_item(hat3)[it::worn], 1);
  ASSERT_EQ(treat_event_unwear_simple_containers(6, server_session, unwear_simple_job(9, "hat5", -1, -1)), 0);
  EXPECT_EQ(row_of_item(shape)[it::worn], 0);
  // The window is closed: no notification is lost, the code goes nowhere.
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100, 100, 100}));
}

TEST_F(worn_data, a_worn_object_is_not_taken_off_by_name_alone) {
  uint64_t key = worn_object(0, "coat");
  ASSERT_EQ(treat_event_unwear_simple_containers(6, server_session, unwear_simple_job(2, "*", -1, -1)), 0);
  EXPECT_EQ(row_of_item(key)[it::worn], 1);
  EXPECT_EQ(worn_attachments.count, 1u);
  EXPECT_NE(trace_text().find("channel=6  session=5 : treat_event_unwear_simple_containers() : item kind 2 refused"),
            std::string::npos);
}

TEST_F(worn_data, the_smallest_float_per_bit_fog_minima_and_nibble_maxima) {
  // Nothing worn: nothing restricted.
  refresh_worn_attachments();
  blocking_parameters none = combined_blocking();
  EXPECT_EQ(none.options, 0u);
  for (float f : {none.walking_speed, none.camera_distance, none.touch_distance, none.radar_distance,
                  none.camera_angle})
    EXPECT_EQ(f, 999999.0f);

  blocking_parameters a, b, c;
  a.options = blocks_walking_speed | blocks_camera_distance | blocks_fog | 0x10;
  a.walking_speed = 5.0f;
  a.camera_distance = -3.0f;  // negative: as 0
  a.touch_distance = 1.0f;    // its bit is not set: no restriction
  a.fog[0] = 40, a.fog[1] = 200, a.fog[2] = 90, a.fog[3] = 0x2A;
  a.key = 77;
  b.options = blocks_walking_speed | blocks_radar_distance | blocks_camera_angle | blocks_fog;
  b.walking_speed = 2.0f;
  b.radar_distance = 30.0f;
  b.camera_angle = 45.0f;
  b.fog[0] = 60, b.fog[1] = 100, b.fog[2] = 95, b.fog[3] = 0x71;
  c.options = blocks_touch_distance | 0x100000;
  c.touch_distance = 2.5f;
  c.fog[0] = 1, c.fog[1] = 1, c.fog[2] = 1, c.fog[3] = 0xFF;  // no fog bit: not counted
  worn_object(0, "a", a);
  worn_object(7, "b", b);
  worn_object(31, "c", c);
  refresh_worn_attachments();
  blocking_parameters got = combined_blocking();
  EXPECT_EQ(got.options, a.options | b.options | c.options);
  EXPECT_EQ(got.walking_speed, 2.0f);
  EXPECT_EQ(got.camera_distance, 0.0f);
  EXPECT_EQ(got.touch_distance, 2.5f);
  EXPECT_EQ(got.radar_distance, 30.0f);
  EXPECT_EQ(got.camera_angle, 45.0f);
  EXPECT_EQ(got.key, 0u);
  EXPECT_EQ(got.fog[0], 40);
  EXPECT_EQ(got.fog[1], 100);
  EXPECT_EQ(got.fog[2], 90);
  EXPECT_EQ(got.fog[3], 0x7A);  // low nibble max(A, 1), high max(2, 7)
  // The People and Webcams windows hear of it each time.
  EXPECT_EQ(port.posted_to(5), (std::vector<int32_t>{250, 250}));
  EXPECT_EQ(port.posted_to(38), (std::vector<int32_t>{100, 100}));
}

TEST_F(worn_data, the_inventory_bit_closes_the_window_and_the_escape_bit_presses_escape) {
  port.open_dialog(15);
  blocking_parameters p;
  p.options = blocks_inventory;
  worn_object(3, "lock", p);
  refresh_worn_attachments();
  EXPECT_FALSE(port.is_dialog_open(15));
  EXPECT_EQ(main_event_calls().escape_pressed, 0u);
  // The escape bit on: once; unchanged: no more; off again: once more.
  p.options = blocks_escape;
  ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(3, p)), 0);
  EXPECT_EQ(main_event_calls().escape_pressed, 1u);
  main_event_calls().escape_pressed = 0;
  ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(3, p)), 0);
  EXPECT_EQ(main_event_calls().escape_pressed, 0u);
  p.options = 0;
  ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(3, p)), 0);
  EXPECT_EQ(main_event_calls().escape_pressed, 1u);
}

TEST_F(worn_data, block_worn_attachment_writes_the_item_and_ignores_empty_slots) {
  blocking_parameters p;
  p.options = blocks_walking_speed;
  p.walking_speed = 1.5f;
  p.key = 0x4B4C434Bu;
  uint64_t key = worn_object(4, "belt");
  ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(4, p)), 0);
  std::vector<uint8_t> row = row_of_item(key);
  EXPECT_EQ(std::memcmp(row.data() + 109, params_of(p).data(), 32), 0);
  EXPECT_EQ(combined_blocking().walking_speed, 1.5f);
  // Outside the table, an empty slot, a negative slot: nothing.
  blocking_parameters q;
  q.options = blocks_walking_speed;
  q.walking_speed = 0.5f;
  for (int32_t slot : {32, 5, -1, 1 << 30})
    ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(slot, q)), 0);
  EXPECT_EQ(combined_blocking().walking_speed, 1.5f);
  // An item the table holds but that is no longer worn: nothing.
  change_item(key, [](uint8_t* r) { r[it::worn] = 0; });
  ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(4, q)), 0);
  EXPECT_EQ(std::memcmp(row_of_item(key).data() + 109, params_of(p).data(), 32), 0);
}

TEST_F(worn_data, saved_values_keep_a_count_record) {
  uint64_t key = worn_object(2, "box");
  save(2, u"b", u"two");
  save(2, u"a", u"one");
  save(2, u"a", u"uno");  // the same index: replaced, the count kept
  EXPECT_EQ(stored_values(key),
            (std::vector<loaded>{{u"", 2, u""}, {u"a", 3, u"uno"}, {u"b", 3, u"two"}}));
  save(2, u"zz", u"");  // deleting what is not there: nothing
  EXPECT_EQ(stored_values(key)[0].length, 2u);
  save(2, u"b", u"");  // an empty value deletes
  EXPECT_EQ(stored_values(key), (std::vector<loaded>{{u"", 1, u""}, {u"a", 3, u"uno"}}));
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(2, index_of(u"a"), u"", -5)), 0);
  EXPECT_EQ(stored_values(key), (std::vector<loaded>{{u"", 0, u""}}));
  // An empty slot stores nothing.
  save(9, u"x", u"lost");
  EXPECT_EQ(stored_values(0), std::vector<loaded>{});
  // A value of the full 1024 characters is kept whole.
  std::u16string full(1024, u'w');
  save(2, u"full", full);
  EXPECT_EQ(stored_values(key), (std::vector<loaded>{{u"", 1, u""}, {u"full", 1024, full}}));
}

TEST_F(worn_data, the_ten_thousand_and_first_value_is_not_stored) {
  uint64_t key = worn_object(1, "hoard");
  // 9,999 values counted; the real rows of the last two are made here.
  save(1, u"v0", u"x");
  inventory([&] {
    row_of<inventory_store_fetch_table::layout> counter{};
    inventory_store_fetch_table::set_ikey(counter, int64_t(key));
    ASSERT_EQ(db_retrieve(counter, db_equal, "PRIMARY"), 0);
    store_u32(counter.data() + 108, 9999);
    ASSERT_EQ(db_update(counter, "PRIMARY"), 0);
  });
  save(1, u"v9999", u"last");
  EXPECT_EQ(stored_values(key)[0].length, 10000u);
  save(1, u"v10000", u"dropped");
  std::vector<loaded> v = stored_values(key);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].length, 10000u);
  EXPECT_EQ(v.back().index, u"v9999");
  EXPECT_NE(trace_text().find("holds 10000 values - not stored"), std::string::npos);
  // Replacing a value stays possible at the limit.
  save(1, u"v0", u"y");
  EXPECT_EQ(stored_values(key)[1].value, u"y");
}

// Faults mended: none of these may reach the store.
TEST_F(worn_data, slots_from_32_an_empty_index_and_an_oversized_value_are_refused) {
  uint64_t key = worn_object(0, "safe");
  save(0, u"a", u"kept");
  const std::vector<loaded> before = stored_values(key);
  // Slot 32 is no slot (the table has 32): not slot 0 by wrapping, nor
  // anything read past the table.
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(32, index_of(u"b"), u"bad")), 0);
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(0x80000000u, index_of(u"b"), u"bad")), 0);
  EXPECT_FALSE(load(32, u"a", 0).has_value());
  EXPECT_FALSE(load(0xFFFFFFFFu, u"a", 0).has_value());
  // The empty index is the count record's own, also with bytes after its
  // first zero character (the index ends there): neither writes nor
  // deletes the count record.
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(0, index_of(u""), u"overwrite")), 0);
  index_field hidden = index_of(u"");
  hidden[2] = 'a';
  hidden[99] = 0xB6;
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(0, hidden, u"overwrite")), 0);
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(0, hidden, u"")), 0);
  // A length the 2048-byte field cannot hold: 1025 characters and more.
  for (int32_t length : {1025, 5000, 0x7FFFFFFF})
    ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session,
                                                 save_job(0, index_of(u"c"), std::u16string(1024, u'c'), length)),
              0);
  EXPECT_EQ(stored_values(key), before);
  std::string t = trace_text();
  EXPECT_NE(t.find("channel=6  session=5 : treat_event_save_data_in_inventory() : worn slot 32 refused"),
            std::string::npos);
  EXPECT_NE(t.find("channel=6  session=5 : treat_event_load_data_from_inventory() : worn slot 32 refused"),
            std::string::npos);
  EXPECT_NE(t.find("channel=6  session=5 : treat_event_save_data_in_inventory() : empty index refused"),
            std::string::npos);
  EXPECT_NE(t.find("channel=6  session=5 : treat_event_save_data_in_inventory() : value of 1025 characters refused"),
            std::string::npos);
}

TEST_F(worn_data, load_answers_in_three_directions) {
  worn_object(0, "first");
  worn_object(5, "second");
  save(0, u"b", u"bee");
  save(0, u"d", u"dee");
  save(5, u"a", u"other");
  save(5, u"z", u"other z");
  // Direction 0: the value, or the index asked with length 0.
  EXPECT_EQ(load(0, u"b", 0), (loaded{u"b", 3, u"bee"}));
  EXPECT_EQ(load(0, u"c", 0), (loaded{u"c", 0, u""}));
  // Forwards from the start, then past the last: the empty index.
  EXPECT_EQ(load(0, u"", 1), (loaded{u"b", 3, u"bee"}));
  EXPECT_EQ(load(0, u"b", 1), (loaded{u"d", 3, u"dee"}));
  EXPECT_EQ(load(0, u"d", 1), (loaded{u"", 0, u""}));
  EXPECT_EQ(load(0, u"e", 1), (loaded{u"", 0, u""}));
  // Backwards: the count record ends the list with length 0, not its count.
  EXPECT_EQ(load(0, u"d", -1), (loaded{u"b", 3, u"bee"}));
  EXPECT_EQ(load(0, u"b", -1), (loaded{u"", 0, u""}));
  EXPECT_EQ(load(5, u"a", -1), (loaded{u"", 0, u""}));
  EXPECT_EQ(load(5, u"zzz", -1), (loaded{u"z", 7, u"other z"}));
  // An index ends at its first zero character: what follows it is
  // neither stored nor looked for.
  index_field tail = index_of(u"b");
  tail[6] = 'x';
  ASSERT_EQ(treat_event_save_data_in_inventory(6, server_session, save_job(0, tail, u"bee2")), 0);
  EXPECT_EQ(load(0, u"b", 0), (loaded{u"b", 4, u"bee2"}));
  // A slot without an object: no answer.
  EXPECT_FALSE(load(9, u"b", 0).has_value());
}

TEST_F(worn_data, unwear_is_refused_by_the_lock_bits_without_force) {
  for (uint32_t flags : {0x1u, 0x40000000u, 0x40000001u}) {
    SCOPED_TRACE(flags);
    clear_table();
    blocking_parameters p;
    p.options = flags | blocks_walking_speed;
    p.walking_speed = 3.0f;
    uint64_t key = worn_object(12, "stuck", p);
    change_item(key, [](uint8_t* r) {
      store_u32(r + it::attachment_state, 9);
      r[it::temporary] = 1;
    });
    refresh_worn_attachments();
    EXPECT_EQ(combined_blocking().walking_speed, 3.0f);
    ASSERT_EQ(treat_event_unwear_object(6, server_session, unwear_job(12, 0)), 0);
    EXPECT_EQ(row_of_item(key)[it::worn], 1);
    EXPECT_EQ(worn_attachments.count, 1u);
    EXPECT_TRUE(worn_attachments.entries[12].used);
    port.open_dialog(15);
    (void)take_inventory_notifications();
    ASSERT_EQ(treat_event_unwear_object(6, server_session, unwear_job(12, 1)), 0);
    std::vector<uint8_t> row = row_of_item(key);
    EXPECT_EQ(row[it::worn], 0);
    EXPECT_EQ(load_u32(row.data() + it::attachment_state), 0u);
    EXPECT_TRUE(std::all_of(row.begin() + 109, row.begin() + 141, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(it::get_parent(row.data()), uint64_t(FOLDER_TRASH));
    EXPECT_FALSE(worn_attachments.entries[12].used);
    EXPECT_EQ(worn_attachments.count, 0u);
    EXPECT_EQ(worn_attachments.parts, 0u);
    // Its restriction went with it.
    EXPECT_EQ(combined_blocking().walking_speed, 999999.0f);
    std::vector<inventory_notification> n = take_inventory_notifications();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().kind, 3u);
    EXPECT_EQ(n.back().item, key);
    port.close_dialog(15);
  }
  // An object without a lock comes off without force; empty and foreign
  // slots change nothing.
  uint64_t free_one = worn_object(2, "free");
  for (int32_t slot : {-1, 32, 3})
    ASSERT_EQ(treat_event_unwear_object(6, server_session, unwear_job(slot, 1)), 0);
  EXPECT_EQ(row_of_item(free_one)[it::worn], 1);
  ASSERT_EQ(treat_event_unwear_object(6, server_session, unwear_job(2, 0)), 0);
  EXPECT_EQ(row_of_item(free_one)[it::worn], 0);
  EXPECT_EQ(it::get_parent(row_of_item(free_one).data()), uint64_t(FOLDER_OBJECTS));
}

TEST_F(worn_data, notify_only_while_the_inventory_window_is_open) {
  notify_inventory_item_changed(77);
  EXPECT_TRUE(take_inventory_notifications().empty());
  EXPECT_TRUE(port.posted_to(15).empty());
  port.open_dialog(15);
  notify_inventory_item_changed(77);
  std::vector<inventory_notification> n = take_inventory_notifications();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 3u);
  EXPECT_EQ(n[0].item, 77u);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{100}));
}

// The render and main threads read the restrictions while cnet6 changes
// them: every copy is one that was published whole.
TEST_F(worn_data, readers_see_whole_restrictions) {
  blocking_parameters p;
  p.options = blocks_walking_speed | blocks_camera_distance | blocks_touch_distance;
  worn_object(0, "flip", p);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      blocking_parameters b = combined_blocking();
      if (b.walking_speed != b.camera_distance || b.camera_distance != b.touch_distance) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) {
    p.walking_speed = p.camera_distance = p.touch_distance = float(i % 7);
    ASSERT_EQ(treat_event_block_worn_attachment(6, server_session, block_job(0, p)), 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
