#include "client/session/capture_seams.h"

capture_device_hooks capture_devices;
checked_mutex voice_lock;
std::atomic<bool> webcam_broadcasting{false};

namespace {

bool microphone_on KEROVA_GUARDED_BY(voice_lock) = false;
bool encoder_present KEROVA_GUARDED_BY(voice_lock) = false;

}  // namespace

bool micro_open_and_start() {
  checked_lock hold(voice_lock);
  if (microphone_on) return true;
  if (!capture_devices.open_microphone || !capture_devices.open_microphone()) return false;
  microphone_on = true;
  return true;
}

void micro_stop_and_close() {
  checked_lock hold(voice_lock);
  if (!microphone_on) return;
  if (capture_devices.close_microphone) capture_devices.close_microphone();
  microphone_on = false;
}

bool microphone_running() {
  checked_lock hold(voice_lock);
  return microphone_on;
}

void set_voice_encoder_present(bool present) {
  checked_lock hold(voice_lock);
  encoder_present = present;
}

bool voice_encoder_present() {
  checked_lock hold(voice_lock);
  return encoder_present;
}
