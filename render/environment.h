// The environment step of the render thread: the two sky textures named by
// the signatures of texture containers (fetched from the server when the
// cache lacks them, decoded on a loader thread, swapped in here) and the
// five-second blend of the sky, light and fog values from the old
// environment to the new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "image/pixel_image.h"

inline constexpr int ENVIRONMENT_BLENDED = 25;
inline constexpr uint32_t ENVIRONMENT_FADE_MS = 5000;

// The blended floats first: six colour triples, a vector, the byte value
// as a float, two derived floats, the 32-bit value; then the parameter
// block and the two bytes.
struct environment_record {
  float blended[ENVIRONMENT_BLENDED];
  float parameter_vector[3];
  uint32_t parameters[7];
  uint8_t bytes[2];
};

// One environment as the client world keeps it; where a present byte of
// the domain's environment is 0 the default's part is used.
struct environment_source {
  uint8_t signatures[32];
  float colours[18];
  float vector[3];
  uint8_t byte_value;
  float value32;
  float parameter_vector[3];
  uint32_t parameters[7];
  uint8_t bytes[2];
  uint8_t present_signatures, present_colours, present_vector, present_byte_value,
      present_value32, present_parameters, present_bytes;
};

struct environment_hooks {
  // True when the texture container is complete in the client cache.
  bool (*in_cache)(const uint8_t* signature) = nullptr;
  // Sends a job on channel 6 of the server connection.
  void (*send_job)(std::span<const uint8_t> job) = nullptr;
  // The cached texture container's image blob, read in one cache
  // transaction; false when it cannot be read. Loader thread.
  bool (*read_cached)(const uint8_t* signature, std::vector<uint8_t>& blob) = nullptr;
  // Copies both environments under the client world's environment lock.
  void (*read_sources)(environment_source& fallback, environment_source& domain) = nullptr;
  // The values derived from the two byte settings, into the record.
  void (*derive)(environment_record& r) = nullptr;
};

struct environment_state {
  std::atomic<bool> change{false};  // raised by the client world and the loader
  uint32_t areas_loaded = 0;
  bool no_fade = false;

  uint8_t wanted[32] = {}, current[32] = {}, previous[32] = {};
  std::atomic<uint32_t> loader_state{0};  // 0 idle, 1 running, 2 done
  uint8_t loader_signatures[32] = {};
  pixel_image loader_images[2];
  std::thread loader;
  uint64_t textures[3] = {}, retired[3] = {}, previous_textures[3] = {};
  environment_record target{}, now{}, start{};
  uint32_t transition_end = 0;
  bool transition_active = false;
  bool texture_fade = false;
  float fade = 1;
  bool swapped_this_change = false;
  bool swapped_once = false;

  ~environment_state();
};

inline constexpr size_t LOAD_CONTAINERS_ENTRY = 18;
inline constexpr size_t LOAD_CONTAINERS_MAX = 9000;

// True when every container is in the cache; otherwise sends one
// REQUEST_TYPE_LOAD_CONTAINERS job for the missing ones and returns false.
bool request_missing_textures(const uint8_t* signatures, uint32_t count,
                              const environment_hooks& h);
// Once per frame on the render thread.
void render_environment_textures(environment_state& s, const environment_hooks& h,
                                 uint32_t frame_tick);
// Render thread: releases every texture of the state.
void release_environment_textures(environment_state& s);
