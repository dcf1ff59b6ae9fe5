// The own avatar's animation tables loaded from INVENTORY.DB at world start
// (client/cache/animation_slots.h holds them), with the override animations
// copied into the client cache so that the avatar finds them there.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// Set while the animation menu waits for its tables; a world start clears it.
extern std::atomic<bool> animation_menu_pending;

// World start: load_animation_records, then the menu's pending flag cleared.
void load_animation_tables();
// Each override whose row names an animation: that container copied from
// the inventory into the client cache (a missing one traced and skipped);
// then the four tables filled in one INVENTORY.DB transaction, a missing row
// giving a zero entry.
void load_animation_records();
// The content into the client cache under the first 16 bytes of its
// SHA-256, in a client-cache transaction of its own. False when refused.
bool store_content_in_cache(uint8_t kind, std::span<const uint8_t> content);
