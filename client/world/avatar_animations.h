// Animations of avatars by signature: the shared records of the scene
// world's animation table, loaded from the client cache (container type 7)
// on first use, and the avatars' slot tables started and stopped by
// signature. Render thread (and the world start).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scene/motion_state.h"
#include "scene/skeleton_pose.h"

// What the loading reaches of the client cache, filled by the program:
// each call is one transaction of the cache.
struct animation_cache_hooks {
  // The cached container of type 7; false when it is not cached.
  bool (*read)(const uint8_t sign[16], std::vector<uint8_t>& out) = nullptr;
  // Stores content as the container of type 7 under sign; false when refused.
  bool (*store)(const uint8_t sign[16], std::span<const uint8_t> content) = nullptr;
};
extern animation_cache_hooks animation_cache;

// The record of the signature with one user taken for the caller (nullptr
// for a zero signature). A record not yet loaded is read from the cache
// and decoded; one whose container is not a valid animation stays
// unloaded, traced once, and is not read again.
animation_record* load_animation(const container_signature& signature);

// The signature of the content (the first 16 bytes of its SHA-256), and
// the content stored in the cache under it. False when it was not stored.
bool store_animation_content(container_signature& signature, std::span<const uint8_t> bytes);

// A copy of the program's own resource of that id; empty when it has none.
std::vector<uint8_t> copy_resource_bytes(int id);

// Loads the animation and adds it to the table (start time on the server
// clock, 0 = now; now the frame clock in ms). False, and the record
// released again, when it is not loaded or the table is full.
bool start_avatar_animation(animation_slot_table& table, const container_signature& signature,
                            uint32_t animation_class, int64_t start_time, uint32_t now,
                            int64_t server_clock_now);
// The first slot of a loaded animation with its class's priority stopped
// (finish: a looping one plays out what follows its loop); nothing when it
// does not play.
void stop_avatar_animation(animation_slot_table& table, const container_signature& signature,
                           uint32_t animation_class, bool finish);
