// The microphone and the webcam capture as the client core drives them:
// whether each runs, and the device steps behind hooks that the sound and
// video code fills (until it does, the microphone cannot open and nothing
// captures). The voice lock guards the microphone and the voice encoder.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/thread_owner.h"

struct capture_device_hooks {
  bool (*open_microphone)() = nullptr;   // allocates the capture buffers and records
  void (*close_microphone)() = nullptr;  // stops recording, releases the buffers
  void (*stop_webcam_worker)() = nullptr;  // ends the webcam capture thread
  void (*destroy_voice_encoder)() = nullptr;
};
extern capture_device_hooks capture_devices;

extern checked_mutex voice_lock;

// Under the voice lock: false when the device refuses (or there is none).
bool micro_open_and_start();
void micro_stop_and_close();
bool microphone_running();
// The voice encoder made at world start; stop_voice_capture ends it.
void set_voice_encoder_present(bool present);
bool voice_encoder_present();

// Set while the user's webcam broadcasts.
extern std::atomic<bool> webcam_broadcasting;
