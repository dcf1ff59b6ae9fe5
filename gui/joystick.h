// The joystick for vehicles: three axes quantised to -8..+8, a back-off
// after a failed read so that a missing device costs nothing per frame, and
// the vehicle step that fills the vehicle key axes from it. Render thread.
#pragma once

#include <cstdint>

struct joystick_reading {
  int32_t x = 0;  // -8..+8, positive to the right
  int32_t y = 0;  // -8..+8, positive forward
  int32_t z = 0;  // -8..+8
  uint32_t buttons = 0;
};

// True with a reading; false with all four fields 0.
bool read_joystick(joystick_reading& reading);
// A position 0..65535 as -8..+8: ((high byte + 8) >> 4) - 8.
int32_t quantise_joystick_axis(uint32_t position);

// Device state: 0 not tried yet, 1 no device support (never tried again), 2 ready.
int32_t joystick_device_state();
uint32_t joystick_backoff();

// When the setting "drive using joystick" is on and no vehicle key came for
// 10,000 ms: the joystick into the vehicle key axes.
void joystick_vehicle_step(uint32_t now);

void reset_joystick_for_tests();
