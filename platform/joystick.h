// The joystick device: the Linux joystick interface (/dev/input/js0) read
// without blocking, its axes as positions 0..65535 and its buttons as bits.
// The reader keeps the last state between reads; tests put a source of
// their own in place of the device.
#pragma once

#include <cstdint>

struct joystick_position {
  uint32_t x = 32767, y = 32767, z = 32767;  // 0..65535, 32767 at rest
  uint32_t buttons = 0;                      // bit n: button n held
};

struct joystick_source {
  // Whether the system has joystick support at all (false: never ask again).
  bool (*available)() = nullptr;
  // The current position: 0, or -1 when no device answers.
  int (*read)(joystick_position& out) = nullptr;
};

// The device source (the system's first joystick).
const joystick_source& device_joystick_source();
// The source read_joystick uses (nullptr: the device's again).
void set_joystick_source(const joystick_source* source);
const joystick_source& current_joystick_source();

// One joystick device file, opened on the first read and again after a
// failure; the events waiting are applied to the kept state.
class joystick_device {
 public:
  explicit joystick_device(const char* path);
  ~joystick_device();
  joystick_device(const joystick_device&) = delete;
  joystick_device& operator=(const joystick_device&) = delete;
  int read(joystick_position& out);

 private:
  const char* path_;
  int fd_ = -1;
  joystick_position state_;
};

// A device axis value (-32767..32767) as a position 0..65535.
uint32_t joystick_axis_position(int16_t value);
