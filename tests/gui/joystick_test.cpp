// The joystick: quantised axes, the back-off after a failed read, a system
// without joystick support never read, the vehicle step filling the key
// axes, and the Linux device reader fed js_event records through a FIFO.
#include "gui/joystick.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gui/client_input.h"
#include "platform/joystick.h"

namespace {

struct fake_device {
  bool available = true;
  int result = 0;
  joystick_position position;
  int reads = 0;
  int availability_asks = 0;
};
fake_device* D = nullptr;

const joystick_source fake_source{
    [] {
      D->availability_asks++;
      return D->available;
    },
    [](joystick_position& out) {
      D->reads++;
      out = D->position;
      return D->result;
    }};

struct Joystick : ::testing::Test {
  fake_device device;
  void SetUp() override {
    D = &device;
    set_joystick_source(&fake_source);
    reset_joystick_for_tests();
    reset_client_input_for_tests();
  }
  void TearDown() override {
    set_joystick_source(nullptr);
    reset_joystick_for_tests();
    reset_client_input_for_tests();
    D = nullptr;
  }
};

TEST_F(Joystick, AtRestReadsZero) {
  device.position = {32768, 32767, 32768, 0x5};
  joystick_reading r;
  ASSERT_TRUE(read_joystick(r));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.z, 0);
  EXPECT_EQ(r.buttons, 0x5u);
  EXPECT_EQ(joystick_device_state(), 2);
}

TEST_F(Joystick, FullRightAndFullForwardGivePlusEight) {
  device.position = {65535, 0, 65535, 0};
  joystick_reading r;
  ASSERT_TRUE(read_joystick(r));
  EXPECT_EQ(r.x, 8);
  EXPECT_EQ(r.y, 8);
  EXPECT_EQ(r.z, -8);
  // The quantiser's steps: -8 below h 8, 0 for h 120..135, +8 from h 248.
  EXPECT_EQ(quantise_joystick_axis(7 << 8), -8);
  EXPECT_EQ(quantise_joystick_axis(8 << 8), -7);
  EXPECT_EQ(quantise_joystick_axis(119 << 8), -1);
  EXPECT_EQ(quantise_joystick_axis(120 << 8), 0);
  EXPECT_EQ(quantise_joystick_axis((135 << 8) | 0xFF), 0);
  EXPECT_EQ(quantise_joystick_axis(136 << 8), 1);
  EXPECT_EQ(quantise_joystick_axis(247 << 8), 7);
  EXPECT_EQ(quantise_joystick_axis(248 << 8), 8);
}

TEST_F(Joystick, AfterAFailure600ReadsAreSkippedAndThe601stTries) {
  device.result = -1;
  device.position = {65535, 0, 0, 0x3};
  joystick_reading r;
  EXPECT_FALSE(read_joystick(r));
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(r.x | r.y | r.z, 0);
  EXPECT_EQ(r.buttons, 0u);
  device.result = 0;
  for (int i = 0; i < 600; i++) EXPECT_FALSE(read_joystick(r));
  EXPECT_EQ(device.reads, 1);
  EXPECT_TRUE(read_joystick(r));
  EXPECT_EQ(device.reads, 2);
  EXPECT_EQ(r.x, 8);
}

TEST_F(Joystick, WithoutDeviceSupportNeverRead) {
  device.available = false;
  joystick_reading r;
  for (int i = 0; i < 1000; i++) EXPECT_FALSE(read_joystick(r));
  EXPECT_EQ(device.reads, 0);
  EXPECT_EQ(device.availability_asks, 1);
  EXPECT_EQ(joystick_device_state(), 1);
}

bool drive_setting = true;

TEST_F(Joystick, VehicleStepFillsTheRawAxesAfterTenKeylessSeconds) {
  client_input_hooks h;
  static uint32_t clock_ms;
  clock_ms = 20000;
  h.frame_clock = [] { return clock_ms; };
  h.drive_using_joystick = [] { return drive_setting; };
  set_client_input_hooks(h);
  const uint8_t index[6] = {1, 2, 3, 4, 0, 0};
  const int32_t sign[6] = {1, 1, -1, 1, 1, 1};
  set_vehicle_key_map(index, sign);
  update_key_axes(0x80000 | 0x10000 | 0x25);  // Shift+Left at 20,000
  EXPECT_EQ(key_axes_snapshot().raw[3], -1.0f);
  device.position = {65535, 32768, 0, 0};
  joystick_vehicle_step(29999);  // a key came 9,999 ms ago: the keys rule
  EXPECT_EQ(device.reads, 0);
  joystick_vehicle_step(30000);
  key_axes a = key_axes_snapshot();
  EXPECT_EQ(a.raw[0], 1.0f);
  EXPECT_EQ(a.raw[1], 0.0f);
  EXPECT_EQ(a.raw[2], 1.0f);
  EXPECT_EQ(a.raw[3], 0.0f);
  EXPECT_EQ(a.mapped[0], 1.0f);
  EXPECT_EQ(a.mapped[2], -1.0f);
  EXPECT_EQ(a.last_update, 30000u);
  // Only z moved: the update time stays.
  device.position = {32768, 32768, 65535, 0};
  joystick_vehicle_step(30016);
  EXPECT_EQ(key_axes_snapshot().raw[2], -1.0f);
  EXPECT_EQ(key_axes_snapshot().last_update, 30000u);
  // A failed read clears the twelve values.
  device.result = -1;
  joystick_vehicle_step(30032);
  a = key_axes_snapshot();
  for (float v : a.raw) EXPECT_EQ(v, 0.0f);
  for (float v : a.mapped) EXPECT_EQ(v, 0.0f);
  // The setting off: never read.
  device.result = 0;
  reset_joystick_for_tests();
  drive_setting = false;
  const int reads = device.reads;
  joystick_vehicle_step(50000);
  EXPECT_EQ(device.reads, reads);
  drive_setting = true;
}

TEST(JoystickDevice, EventsFromTheDeviceFileKeepTheLastState) {
  EXPECT_EQ(joystick_axis_position(-32767), 0u);
  EXPECT_EQ(joystick_axis_position(-32768), 0u);
  EXPECT_EQ(joystick_axis_position(32767), 65535u);
  EXPECT_EQ(joystick_axis_position(0), 32767u);

  char dir[] = "/tmp/kerova_js_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/js0";
  joystick_device missing(path.c_str());
  joystick_position p;
  EXPECT_EQ(missing.read(p), -1);

  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  joystick_device device(path.c_str());
  // The test's end is open read-write, so the FIFO never reads as ended.
  const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(device.read(p), 0);
  EXPECT_EQ(p.x, 32767u);
  auto send = [&](uint8_t type, uint8_t number, int16_t value) {
    js_event e{};
    e.type = type;
    e.number = number;
    e.value = value;
    ASSERT_EQ(write(writer, &e, sizeof e), ssize_t(sizeof e));
  };
  send(JS_EVENT_AXIS | JS_EVENT_INIT, 0, 0);
  send(JS_EVENT_AXIS, 0, 32767);
  send(JS_EVENT_AXIS, 1, -32767);
  send(JS_EVENT_BUTTON, 3, 1);
  send(JS_EVENT_BUTTON, 40, 1);  // beyond the 32 bits: ignored
  ASSERT_EQ(device.read(p), 0);
  EXPECT_EQ(p.x, 65535u);
  EXPECT_EQ(p.y, 0u);
  EXPECT_EQ(p.z, 32767u);
  EXPECT_EQ(p.buttons, 0x8u);
  // Nothing new: the same state.
  ASSERT_EQ(device.read(p), 0);
  EXPECT_EQ(p.x, 65535u);
  send(JS_EVENT_BUTTON, 3, 0);
  send(JS_EVENT_AXIS, 2, 0);
  ASSERT_EQ(device.read(p), 0);
  EXPECT_EQ(p.buttons, 0u);
  EXPECT_EQ(p.z, 32767u);
  // A short record: the device is taken as gone, and opened again later.
  ASSERT_EQ(write(writer, "ab", 2), 2);
  EXPECT_EQ(device.read(p), -1);
  close(writer);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
