// The Linux joystick interface behind joystick_source.
#include "platform/joystick.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

bool device_support() { return access("/dev/input", F_OK) == 0; }

std::mutex device_lock;

int read_first_device(joystick_position& out) {
  static joystick_device device("/dev/input/js0");
  std::lock_guard hold(device_lock);
  return device.read(out);
}

const joystick_source device_source{device_support, read_first_device};
std::atomic<const joystick_source*> installed{nullptr};

}  // namespace

const joystick_source& device_joystick_source() { return device_source; }

void set_joystick_source(const joystick_source* source) { installed = source; }

const joystick_source& current_joystick_source() {
  const joystick_source* s = installed.load();
  return s ? *s : device_source;
}

uint32_t joystick_axis_position(int16_t value) {
  const int32_t v = value < -32767 ? -32767 : value;
  return uint32_t((int64_t(v) + 32767) * 65535 / 65534);
}

joystick_device::joystick_device(const char* path) : path_(path) {}

joystick_device::~joystick_device() {
  if (fd_ >= 0) close(fd_);
}

int joystick_device::read(joystick_position& out) {
  if (fd_ < 0) {
    fd_ = open(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return -1;
    state_ = joystick_position{};
  }
  js_event e;
  for (;;) {
    const ssize_t n = ::read(fd_, &e, sizeof e);
    if (n == static_cast<ssize_t>(sizeof e)) {
      const uint8_t kind = e.type & ~JS_EVENT_INIT;
      if (kind == JS_EVENT_AXIS) {
        const uint32_t p = joystick_axis_position(e.value);
        if (e.number == 0) state_.x = p;
        if (e.number == 1) state_.y = p;
        if (e.number == 2) state_.z = p;
      } else if (kind == JS_EVENT_BUTTON && e.number < 32) {
        if (e.value)
          state_.buttons |= 1u << e.number;
        else
          state_.buttons &= ~(1u << e.number);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Unplugged (or a short read): the device is gone until it opens again.
    close(fd_);
    fd_ = -1;
    return -1;
  }
  out = state_;
  return 0;
}
