// The entry information of the domains the client has open: the current
// domain's rights, the target domain's look, and the colour replies.
//
// The domain entry record (247 bytes, as the server sends it): u32 domain
// id; i8 the user's member rank (negative: banned); the 11 domain bytes
// (byte k at offset 5 + k); the 167-byte weather block at 16 (two texture
// signatures first, the own-sea flag at block offset 110); the name, 32
// UTF-16 units, at 183.
//
// Locks: the apply lock serialises the two applies (each reads the keys and
// the entry under the domain lock, which is never held while they run);
// inside it the voice lock, the colour lock and the teleport lock are taken.
// The colour lock guards the domain environment and the world colours, the
// Domain Info lock the Domain Info window's colour answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

struct environment_source;

inline constexpr size_t DOMAIN_ENTRY_RECORD_SIZE = 247;
inline constexpr size_t DOMAIN_WEATHER_SIZE = 167;
inline constexpr size_t WORLD_COLOURS_SIZE = 164;
inline constexpr size_t DOMAIN_ENVIRONMENT_BYTES = 5;
inline constexpr size_t DOMAIN_RECORD_RANK = 4;
inline constexpr size_t DOMAIN_RECORD_BYTES = 5;
inline constexpr size_t DOMAIN_RECORD_WEATHER = 16;
inline constexpr size_t DOMAIN_RECORD_NAME = 183;
inline constexpr size_t DOMAIN_WEATHER_OWN_SEA = 110;

int treat_event_domain_enter_info_changed(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_get_kerova_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job);
int treat_event_get_domain_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job);

// How the domain code sends its requests: on the server session by
// default; tests record them.
extern void (*domain_put_job)(uint8_t channel, std::span<const uint8_t> job);
// Raised after a changed domain environment or new world colours is
// stored: the renderer's environment change flag.
extern void (*domain_environment_changed)();
// Whether a texture container is complete in the client cache (its own
// cache transaction); tests answer from a list.
extern bool (*domain_texture_cached)(const uint8_t sign[16]);

// The record into an open domain's entry (information for a domain that
// is not open is dropped), then the applies it concerns.
void store_domain_enter_info(const uint8_t record[DOMAIN_ENTRY_RECORD_SIZE]);
// Object commands kind 2 and 3: the scene world copies the value into
// every area of the domain.
void domain_byte9_changed_command(uint32_t domain_id, uint8_t value);
void domain_byte10_changed_command(uint32_t domain_id, uint8_t value);

// The rights of the current domain: webcams, microphones, and a ban that
// sends a seated avatar (or the chat client) to the default start.
void apply_current_domain();
// The look of the target domain: place text, environment, sea water and
// the restricted view; then the title is rebuilt and My Roles told.
void apply_target_domain();

void set_webcams_allowed(bool allowed);
void set_microphones_allowed(bool allowed);
extern std::atomic<bool> webcams_allowed;
extern std::atomic<bool> microphones_allowed;
// A camera below level 0 is under water.
extern std::atomic<bool> sea_water;
// Set together: the areas' objects are not drawn, and the view range is
// fixed.
extern std::atomic<bool> restricted_view_objects;
extern std::atomic<bool> restricted_view_range;
// Raised by each target apply: the avatar update step treats the camera
// position as changed at its next run.
extern std::atomic<bool> camera_area_recheck;

// entry: a 247-byte record. full: the area's own domain (only then the
// adult-only or banned view is restricted).
void apply_domain_environment(const uint8_t entry[DOMAIN_ENTRY_RECORD_SIZE], bool full);
void clear_domain_environment();
void store_domain_environment(const uint8_t block[DOMAIN_WEATHER_SIZE],
                              const uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES]);

// What the renderer reads, under the colour lock.
struct domain_environment_copy {
  uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES];
  uint8_t block[DOMAIN_WEATHER_SIZE];
  uint8_t world_colours[WORLD_COLOURS_SIZE];
  uint32_t update_count;
};
domain_environment_copy read_domain_environment();
// The colours_changed flag; reading clears it.
bool take_colours_changed();
// The two environments of the renderer's environment step: the world
// colours as the fallback, the domain's weather block over it.
void read_environment_sources(environment_source& fallback, environment_source& domain);

// When the webcam broadcasts: its capture worker stops, the flag drops and
// REQUEST_TYPE_START_STOP_WEBCAM 0 goes on channel 4.
void stop_webcam_broadcast();
// x 32768, y 0, z 32768 of area (0, 0), level 2, no rotation.
void teleport_to_default_start();

// True when every texture is complete in the client cache; otherwise one
// REQUEST_TYPE_LOAD_CONTAINERS of reply class 14 names the missing ones.
bool request_missing_colour_textures(std::span<const uint8_t> signatures);
void store_world_colours(const uint8_t record[WORLD_COLOURS_SIZE]);
void store_domain_colours_answer(uint32_t domain_id, const uint8_t block[DOMAIN_WEATHER_SIZE],
                                 uint32_t request_key);

// The Domain Info window's colours: it counts the key up at each request.
struct domain_info_colours {
  uint32_t awaited_key = 0;
  bool received = false;
  uint32_t domain_id = 0;
  uint8_t block[DOMAIN_WEATHER_SIZE] = {};
  uint8_t default_colours[WORLD_COLOURS_SIZE] = {};
};
uint32_t next_domain_colours_key();
domain_info_colours read_domain_info_colours();

// The place text of the title (32 units): taken once by the main thread's
// title rebuild after each change; false when none is waiting.
bool take_domain_place_text(std::u16string& out);
std::u16string domain_place_text();

// The world start: the environment, its counter, the flags and the place
// text back to nothing.
void reset_domain_state();
