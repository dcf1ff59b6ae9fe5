// Event parameter placement for every event of the table, checked on the
// stacks and in the event area, then run through handlers our compiler made.
#include <gtest/gtest.h>

#include <string>

#include "tests/script/machine_test_util.h"

namespace {

const char* all_events =
    "int seen; event start() {} event timer(int n) { seen = n; } event touch() {} event "
    "server_restart() {} "
    "event message_received(int i, string s) { seen = i + len(s); } event click_avatar() {} event "
    "collision() {} "
    "event listen(key k, string s) { seen = len(s); } event menu_selected(key k, int i) { seen = "
    "i; } "
    "event inventory_data_arrived(string a, string b) { seen = len(a) * 100 + len(b); } "
    "event tcp_received(string s) { seen = len(s); } event tcp_disconnected() {} event "
    "image_dropped() {} "
    "event money_received(key k, int i, string s) { seen = i + len(s); } event child_died(int i) { "
    "seen = i; } "
    "event detached(key k, string s) { seen = len(s); } event vehicle_changed(vehicle_change v) { "
    "if (v.left) seen = 1; } event items_changed() {} event collision_vehicle_avatar() {} "
    "event collision_vehicle_vehicle() {} event owner_login(bool b) { if (b) seen = 1; } "
    "event avatar_unsits(key k) { seen = k[0]; } event collision_vehicle_object() {} "
    "event kerova_message_received(pid p, int i, string s) { seen = p[1] + i + len(s); } "
    "event shot(key k, int i) { seen = i; } event damage(key k, int i) { seen = k[1] + i; } "
    "event app_response(string s, key k, pid p, int i) { seen = len(s) + p[0] + i; } "
    "event app_friend(string s, key k, bool b) { seen = len(s); if (b) seen += 1000; } "
    "event control_keys(key k, int a, int b, int c, string s) { seen = a + b + c + len(s); } "
    "event camera_focus(bool b, float f, int x, int y, int z) { seen = ftoi(f) + x + y + z; if (b) "
    "seen += 1000; }";

struct event_data {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(event_data_limit, 0);
  void u32(uint32_t at, uint32_t v) { store_u32(bytes.data() + at, v); }
  void text(uint32_t length_at, uint32_t chars_at, const std::u16string& s) {
    bytes[length_at] = uint8_t(s.size());
    bytes[length_at + 1] = uint8_t(s.size() >> 8);
    for (size_t i = 0; i < s.size(); ++i) {
      bytes[chars_at + 2 * i] = uint8_t(s[i]);
      bytes[chars_at + 2 * i + 1] = uint8_t(s[i] >> 8);
    }
  }
  void latin(uint32_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), bytes.begin() + at);
  }
};

struct placed {
  std::vector<int32_t> ints;
  std::vector<uint32_t> addresses;
};

placed placement(const test_machine& t) {
  placed p;
  pcode_registers r = read_registers(t.shared);
  for (uint32_t i = 0; i < r.int_sp; ++i) {
    p.ints.push_back(
        int32_t(load_u32(t.shared.work.data() + t.script.header.int_stack_offset + 4 * i)));
  }
  for (uint32_t i = 0; i < r.address_sp; ++i) {
    p.addresses.push_back(
        load_u32(t.shared.parameters.data() + t.script.header.address_stack_offset + 4 * i));
  }
  return p;
}

std::u16string string_at(const test_machine& t, uint32_t address) {
  EXPECT_EQ(address >> 24, 2u);
  const uint8_t* p = t.shared.work.data() + (address & 0xFFFFFF);
  std::u16string s(p[0] | p[1] << 8, 0);
  std::memcpy(s.data(), p + 2, 2 * s.size());
  return s;
}

constexpr uint32_t key_address = 0x02100000;

class EventPlacement : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t.load(all_events)) << t.error; }
  // Starts the event: its key is bytes 0..15 = 1..16.
  placed start(int event, event_data& d) {
    for (int i = 0; i < 16; ++i) d.bytes[i] = uint8_t(i + 1);
    t.context.event_number = event;
    std::copy(d.bytes.begin(), d.bytes.end(), t.context.event_data.begin());
    t.context.event_length = event_data_limit;
    store_u32(t.shared.work.data() + sitter_cursor_offset, 99);
    EXPECT_EQ(start_script_event(t.script, t.shared, t.context), 1) << event;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.shared.work[event_key_offset + i], i + 1);
    EXPECT_EQ(load_u32(t.shared.work.data() + sitter_cursor_offset), 0u);
    return placement(t);
  }
  int run() {
    clear_run_flags(t.context);
    return t.resume();
  }
  test_machine t;
};

TEST_F(EventPlacement, EventsWithoutParameters) {
  for (int e : {0, 2, 3, 5, 6, 11, 12, 17, 18, 19, 22}) {
    event_data d;
    placed p = start(e, d);
    EXPECT_TRUE(p.ints.empty()) << e;
    EXPECT_TRUE(p.addresses.empty()) << e;
    EXPECT_EQ(run(), 0) << e;
  }
}

TEST_F(EventPlacement, IntAndStringEvents) {
  {
    event_data d;
    d.u32(16, 7);
    placed p = start(1, d);
    EXPECT_EQ(p.ints, std::vector<int32_t>{7});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 7);
  }
  {
    event_data d;
    d.u32(16, 40);
    d.text(20, 22, u"hello");
    placed p = start(4, d);
    EXPECT_EQ(p.ints, std::vector<int32_t>{40});
    ASSERT_EQ(p.addresses.size(), 1u);
    EXPECT_EQ(p.addresses[0], 0x02100010u);
    EXPECT_EQ(string_at(t, p.addresses[0]), u"hello");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 45);
  }
  {
    event_data d;
    d.text(16, 18, u"abc");
    placed p = start(7, d);
    ASSERT_EQ(p.addresses.size(), 2u);
    EXPECT_EQ(p.addresses[0], key_address);
    EXPECT_EQ(string_at(t, p.addresses[1]), u"abc");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 3);
  }
  {
    event_data d;
    d.u32(16, 12);
    placed p = start(8, d);
    EXPECT_EQ(p.addresses, std::vector<uint32_t>{key_address});
    EXPECT_EQ(p.ints, std::vector<int32_t>{12});
    EXPECT_EQ(run(), 0);
  }
  {
    event_data d;
    d.text(16, 18, u"item");
    d.text(118, 120, std::u16string(1024, u'x'));
    placed p = start(9, d);
    ASSERT_EQ(p.addresses.size(), 2u);
    EXPECT_EQ(p.addresses[0], 0x02100010u);
    EXPECT_EQ(p.addresses[1], 0x02100076u);
    EXPECT_EQ(string_at(t, p.addresses[0]), u"item");
    EXPECT_EQ(string_at(t, p.addresses[1]).size(), 1024u);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 400 + 1024);
  }
  {
    event_data d;
    d.text(16, 18, u"line");
    placed p = start(10, d);
    EXPECT_EQ(string_at(t, p.addresses.at(0)), u"line");
    EXPECT_EQ(run(), 0);
  }
  {
    event_data d;
    d.u32(16, 250);
    d.latin(20, "caf\xe9");
    placed p = start(13, d);
    ASSERT_EQ(p.addresses.size(), 2u);
    EXPECT_EQ(p.addresses[0], key_address);
    EXPECT_EQ(string_at(t, p.addresses[1]), u"caf\u00e9");
    EXPECT_EQ(p.ints, std::vector<int32_t>{250});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 254);
  }
  {
    event_data d;
    d.latin(20, std::string(40, 'z'));  // no zero: cut at 32
    start(13, d);
    EXPECT_EQ(string_at(t, 0x02100010).size(), 32u);
  }
  {
    event_data d;
    d.u32(16, 9);
    EXPECT_EQ(start(14, d).ints, std::vector<int32_t>{9});
  }
  {
    event_data d;
    d.text(16, 18, u"hat");
    placed p = start(15, d);
    EXPECT_EQ(string_at(t, p.addresses.at(1)), u"hat");
    EXPECT_EQ(run(), 0);
  }
}

TEST_F(EventPlacement, RecordAndMixedEvents) {
  {
    event_data d;
    d.bytes[18] = 1;  // left
    placed p = start(16, d);
    EXPECT_EQ(p.addresses, std::vector<uint32_t>{0x02100010u});
    EXPECT_EQ(t.shared.work[0x100012], 1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 1);
  }
  {
    event_data d;
    d.bytes[16] = 1;
    EXPECT_EQ(start(20, d).ints, std::vector<int32_t>{1});
    EXPECT_EQ(run(), 0);
  }
  {
    event_data d;
    EXPECT_EQ(start(21, d).addresses, std::vector<uint32_t>{key_address});
    EXPECT_EQ(run(), 0);
  }
  {
    event_data d;
    d.u32(16, 5);
    d.text(20, 22, u"msg");
    d.u32(2086, 11);
    d.u32(2090, 22);
    placed p = start(23, d);
    ASSERT_EQ(p.addresses.size(), 2u);
    EXPECT_EQ(p.addresses[0], 0x02100010u);
    EXPECT_EQ(load_u32(t.shared.work.data() + 0x100014), 22u);
    EXPECT_EQ(p.addresses[1], 0x02100018u);
    EXPECT_EQ(string_at(t, p.addresses[1]), u"msg");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 22 + 5 + 3);
  }
  for (int e : {24, 25}) {
    event_data d;
    d.u32(16, 3);
    placed p = start(e, d);
    EXPECT_EQ(p.addresses, std::vector<uint32_t>{key_address});
    EXPECT_EQ(p.ints, std::vector<int32_t>{3});
    EXPECT_EQ(run(), 0);
  }
  {
    event_data d;
    d.latin(16, "app");
    d.u32(48, 100);
    d.u32(52, 200);
    d.u32(56, 7);
    placed p = start(26, d);
    ASSERT_EQ(p.addresses.size(), 3u);
    EXPECT_EQ(string_at(t, p.addresses[0]), u"app");
    EXPECT_EQ(p.addresses[1], key_address);
    EXPECT_EQ(p.addresses[2], 0x02100010u + 2 + 6);  // right after the characters
    EXPECT_EQ(load_u32(t.shared.work.data() + 0x100018), 100u);
    EXPECT_EQ(p.ints, std::vector<int32_t>{7});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 3 + 100 + 7);
  }
  {
    event_data d;
    d.latin(16, "friend");
    d.bytes[48] = 1;
    placed p = start(27, d);
    EXPECT_EQ(p.ints, std::vector<int32_t>{1});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 1006);
  }
  {
    event_data d;
    d.u32(16, 1);
    d.u32(20, 2);
    d.u32(24, 3);
    d.bytes[28] = 'W';
    placed p = start(28, d);
    EXPECT_EQ(p.ints, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(string_at(t, p.addresses.at(1)), u"W");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 7);
    d.bytes[28] = 0;  // no key: the empty string
    p = start(28, d);
    EXPECT_EQ(string_at(t, p.addresses.at(1)), u"");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 6);
  }
  {
    event_data d;
    d.bytes[16] = 1;
    float f = 2.5f;
    std::memcpy(d.bytes.data() + 17, &f, 4);  // packed, unaligned
    d.u32(21, 10);
    d.u32(25, 20);
    d.u32(29, 30);
    placed p = start(29, d);
    ASSERT_EQ(p.ints.size(), 5u);
    EXPECT_EQ(p.ints[0], 1);
    EXPECT_EQ(p.ints[2], 10);
    EXPECT_EQ(p.ints[4], 30);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(t.global(0), 1062);
  }
}

TEST_F(EventPlacement, TextsBeyondTheirLimitsAreRefused) {
  struct bad {
    int event;
    uint32_t length_at;
    uint16_t length;
  };
  for (bad b : {bad{4, 20, 1025}, bad{7, 16, 1025}, bad{10, 16, 2000}, bad{15, 16, 33},
                bad{9, 16, 51}, bad{23, 20, 1025}}) {
    event_data d;
    d.bytes[b.length_at] = uint8_t(b.length);
    d.bytes[b.length_at + 1] = uint8_t(b.length >> 8);
    t.context.event_number = b.event;
    std::copy(d.bytes.begin(), d.bytes.end(), t.context.event_data.begin());
    t.context.event_length = event_data_limit;
    EXPECT_EQ(start_script_event(t.script, t.shared, t.context), -1) << b.event;
  }
}

}  // namespace
