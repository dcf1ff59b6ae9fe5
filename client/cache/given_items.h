// Items given to the user's inventory by objects and scripts: the given-item
// requests waiting for their container (reply class 6), storing the item in
// INVENTORY.DB and applying it at once (a skin layer, a shape, an animation
// slot), the avatar's animation slots kept in step with the ANIMATIONS rows
// and the server, and the server text window (dialog 28) that says what came.
// cnet6 thread, except the text window's text, read by the window.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// A given item as EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY carries it
// (76 bytes), with the folder it goes to.
namespace given_item {
inline constexpr uint32_t size = 76;
inline constexpr uint32_t kind = 0;       // u8 container kind
inline constexpr uint32_t sign = 1;       // 16 bytes
inline constexpr uint32_t name = 17;      // 32 bytes
inline constexpr uint32_t further = 49;   // 20 bytes, the inventory item's further fields
inline constexpr uint32_t origin = 69;    // u8
inline constexpr uint32_t temporary = 70; // u8, the item flag (and the Temporary folder)
inline constexpr uint32_t use_now = 71;   // u8, applied at once
inline constexpr uint32_t slot = 72;      // u32 slot code
}  // namespace given_item

struct given_item_request {
  uint8_t item[given_item::size] = {};
  uint64_t folder = 1;
};

// The FIFO of requests waiting for their container.
void push_given_item_request(const given_item_request& r);
// 0 when one was taken, -1 when the list is empty.
int pop_given_item_request(given_item_request& out);
size_t given_item_request_count();
void clear_given_item_requests();

// Class 6: requests are taken from the head; those of another container are
// dropped, the first match is stored and the step ends.
void complete_given_items(uint8_t kind, const uint8_t sign[16]);
void store_given_item(const given_item_request& r, uint64_t folder);
// Inside the caller's INVENTORY.DB transaction: a texture or shape item
// worn (flag), an animation put in its slot.
void apply_given_item(uint8_t flag, uint64_t item_key, uint32_t slot_code);
// Slot codes: 0..4 and 100..103 the override slots 0..8, 200..207 group A,
// 300..307 and 400..407 the halves of group B; any other changes nothing.
// Every code posts 100 to the animations window (dialog 31).
void apply_animation_slot(uint32_t slot_code, const uint8_t sign[16], const uint8_t name[32]);
// Inside the caller's INVENTORY.DB transaction: each slot that differs from
// its ANIMATIONS row takes a reference on its animation and drops the old
// one, its row written; an override slot is also sent to the server
// (REQUEST_TYPE_SET_ANIMATION_OVERRIDE {u32 type, u32 slot, 16-byte sign}).
void sync_personal_animations();

// The server text window (dialog 28): its text under its lock, and the
// passes it stays open (1800, counted down by the event loop). Nothing in
// the chat client.
inline constexpr uint32_t server_text_passes = 1800;
struct server_text_window_record {
  std::mutex lock;
  std::string text;  // UTF-8
  bool open = false;
  uint32_t countdown = 0;
};
extern server_text_window_record server_text_window;
void show_server_text_window(std::string_view text);
// One pass of the event loop: the countdown falls, and at 0 the window is
// told to close (code 200).
void count_down_server_text_window();
