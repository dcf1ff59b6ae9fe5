// read_joystick over the platform's joystick source, and the vehicle step.
#include "gui/joystick.h"

#include "gui/client_input.h"
#include "platform/joystick.h"

namespace {

int32_t device_state = 0;
uint32_t backoff = 0;

}  // namespace

int32_t quantise_joystick_axis(uint32_t position) {
  const int32_t h = int32_t((position >> 8) & 0xFF);
  return ((h + 8) >> 4) - 8;
}

bool read_joystick(joystick_reading& reading) {
  reading = joystick_reading{};
  const joystick_source& source = current_joystick_source();
  if (device_state == 1) return false;
  if (device_state == 0) {
    if (!source.available || !source.read || !source.available()) {
      device_state = 1;
      return false;
    }
    device_state = 2;
  }
  if (backoff > 0) {
    backoff--;
    return false;
  }
  joystick_position p;
  if (source.read(p) != 0) {
    backoff = 600;
    return false;
  }
  reading.x = quantise_joystick_axis(p.x);
  reading.y = -quantise_joystick_axis(p.y);
  reading.z = -quantise_joystick_axis(p.z);
  reading.buttons = p.buttons;
  return true;
}

int32_t joystick_device_state() { return device_state; }
uint32_t joystick_backoff() { return backoff; }

void joystick_vehicle_step(uint32_t now) {
  if (!joystick_driving_enabled()) return;
  if (now - key_axes_snapshot().last_key_time < 10000) return;
  joystick_reading r;
  const bool read = read_joystick(r);
  set_joystick_axes(read, r.x, r.y, r.z, now);
}

void reset_joystick_for_tests() {
  device_state = 0;
  backoff = 0;
}
