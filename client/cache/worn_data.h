// What the scripts of worn objects do to the wearer's client: take worn
// items off, restrict the wearer, keep values in the inventory.
#pragma once

#include <cstdint>
#include <span>

int treat_event_unwear_simple_containers(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_block_worn_attachment(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_save_data_in_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_load_data_from_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_unwear_object(uint8_t ch, int32_t session, std::span<const uint8_t> job);

// The restrictions a worn object puts on its wearer: the 32 bytes of an
// item's blocking parameters (INVENTORY13 109..140), as the script gave them.
struct blocking_parameters {
  uint32_t options = 0;
  float walking_speed = 999999.0f;
  float camera_distance = 999999.0f;
  float touch_distance = 999999.0f;
  float radar_distance = 999999.0f;
  float camera_angle = 999999.0f;
  uint32_t key = 0;
  // Three fog colour bytes, then two 4-bit fog values (low, high nibble).
  uint8_t fog[4] = {};
  bool operator==(const blocking_parameters&) const = default;
};
inline constexpr uint32_t blocking_parameters_size = 32;
inline constexpr float unrestricted_distance = 999999.0f;

// The option bits that name a restricting float, and the fog bit.
inline constexpr uint32_t blocks_walking_speed = 0x100;
inline constexpr uint32_t blocks_camera_distance = 0x200;
inline constexpr uint32_t blocks_touch_distance = 0x400;
inline constexpr uint32_t blocks_radar_distance = 0x800;
inline constexpr uint32_t blocks_inventory = 0x8;
inline constexpr uint32_t blocks_escape = 0x2000;
inline constexpr uint32_t blocks_camera_angle = 0x4000;
inline constexpr uint32_t blocks_fog = 0x8000;
// A worn object whose options hold one of these stays on unless forced.
inline constexpr uint32_t refuses_unwear_mask = 0x40000001;

blocking_parameters read_blocking_parameters(const uint8_t bytes[blocking_parameters_size]);
void write_blocking_parameters(const blocking_parameters& p, uint8_t out[blocking_parameters_size]);

// The restrictions in force, combined from every worn object: a copy taken
// under the lock the refresh publishes under, for the movement, camera,
// touch, radar and scene code on any thread.
blocking_parameters combined_blocking();
// Recomputes them from the worn-attachment table's items: options ORed,
// each restricted float the smallest (a negative one as 0, 999999.0 when
// nobody restricts it), each fog colour byte the smallest and each fog
// nibble the largest among the objects that set fog. Inside the caller's
// INVENTORY.DB transaction, or one of its own. Closes the Inventory window
// when bit 8 forbids it, tells the People and Webcams windows, and sets the
// escape flag when the escape bit changes.
void refresh_worn_attachments();
// Back to nothing restricted (tests, a new inventory).
void reset_combined_blocking();

// Whole-text match of two 32-byte fields, each up to its first zero: one
// matches any single byte, run any run of bytes (also none); every other
// byte only itself (case counts).
bool match_wildcard(const uint8_t text[32], const uint8_t pattern[32], uint8_t one = '?',
                    uint8_t run = '*');

// The 45-byte EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS job: every worn texture
// (kind 1) or shape (kind 9) whose name, body part and layer match, taken
// off in one INVENTORY.DB transaction; then the look is rebuilt.
void unwear_simple_containers(std::span<const uint8_t> job);
// The items from key on along each next-item chain and into their children,
// inside the caller's transaction.
void unwear_matching_items(std::span<const uint8_t> job, uint64_t key);

// When the Inventory window is open: the item-changed notification and a
// refresh code for it.
void notify_inventory_item_changed(uint64_t item_key);

// STORE_FETCH of INVENTORY.DB: a worn object's values, keyed by its item.
inline constexpr uint32_t store_fetch_values_max = 10000;
inline constexpr uint32_t store_fetch_value_chars = 1024;  // 2048 bytes
