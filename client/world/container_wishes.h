// The client world's wishes for containers it did not find in the client
// cache: locked queues that the render and loader threads fill and only the
// channel-7 thread drains (its request table turns them into slow
// container requests). A wish names the kind, for a mesh the part that
// wants it (one bit) or for other kinds the level of detail, an urgency
// level 0 to 2 (0 most urgent) and a sequence number; a cancel with a newer
// number withdraws it, a promotion moves a level-2 request to level 1.
#pragma once

#include <cstdint>
#include <optional>

// The 24-byte wish record.
struct container_wish {
  uint8_t kind;
  uint8_t part_or_level;  // kind 0: CONTAINER_WISH_*; other kinds: level of detail
  uint8_t level;          // 0, 1 or 2
  uint8_t unused;
  uint32_t sequence;
  uint8_t signature[16];
};
static_assert(sizeof(container_wish) == 24);

// The parts of a mesh that want it.
inline constexpr uint8_t CONTAINER_WISH_OBJECT_MESH = 1;  // the scene world, for drawing
inline constexpr uint8_t CONTAINER_WISH_AREA_MESH = 2;    // the collision world

inline constexpr int CONTAINER_WISH_LEVELS = 3;

// Any thread: the next sequence number (a counter, wrapping).
uint32_t next_container_wish_sequence();

// Producers. A wish goes on the queue of its level (a level above 2 is
// taken as 2); each push raises the queue's pushed flag.
void push_container_wish(const container_wish& w);
void push_container_cancel(const container_wish& w);
void push_container_promotion(uint8_t kind, const uint8_t signature[16]);

// The client core: whether the client is connected to its server.
void set_container_link_connected(bool connected);
// Any thread: that flag as last set.
bool container_link_connected();

// The world's two calls: a wish with a fresh sequence number (returned),
// and its withdrawal, pushed only while the client is connected. The
// withdrawal takes a fresh number too: a cancel withdraws only the wishes
// made before it, so a wish that follows it is kept.
uint32_t wish_container(uint8_t kind, uint8_t part_or_level, uint8_t level,
                        const uint8_t signature[16]);
void withdraw_container(uint8_t kind, uint8_t part_or_level, const uint8_t signature[16]);

// Consumer (the channel-7 thread). The flags are read and cleared.
bool take_container_wishes_pushed();
bool take_container_cancels_pushed();
bool take_container_promotions_pushed();
// The oldest wish of level 0, else of level 1, else of level 2.
std::optional<container_wish> take_container_wish();
std::optional<container_wish> take_container_cancel();
// Only kind and signature are set.
std::optional<container_wish> take_container_promotion();

// The world reset: every queue emptied, the flags lowered.
void clear_container_wishes();
// How many world resets there were: the channel-7 thread empties its
// request table when the count it saw last has changed.
uint32_t container_wishes_reset_count();
