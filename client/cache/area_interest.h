// The area interest manager: which of the 256 x 256 areas the client wants
// around its avatar and its camera, the requests that enter and leave them,
// the growth of the wanted square ring by ring, and the trigger of the cache
// clean-up when everything is quiet. Owned by the cnet6 thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

// Area keys: {u8 x, u8 z}, stored as x + 256 z; arithmetic wraps per byte.
inline uint8_t area_x(uint16_t key) { return uint8_t(key); }
inline uint8_t area_z(uint16_t key) { return uint8_t(key >> 8); }
inline uint16_t make_area_key(uint8_t x, uint8_t z) { return uint16_t(x | z << 8); }
uint32_t area_distance(uint16_t a, uint16_t b);

enum area_entry_flags : uint8_t {
  AREA_VISIBLE = 1,         // area commands sent
  AREA_OBJECTS_LOADED = 2,  // object commands sent
  AREA_OPEN_RECORDED = 4,   // the area-to-domain table holds it
};

struct area_interest_entry {
  uint16_t area = 0;
  uint16_t object_slots = 0;
  uint8_t domain[9] = {};
  bool entered = false;
  uint8_t flags = 0;
  int32_t hold = 0;
};

// The table (cnet6 thread only).
int find_area_entry(uint16_t area);
int add_area_entry(uint16_t area);
area_interest_entry* area_entry_of(uint16_t area);
std::span<area_interest_entry> area_interest_entries();
void create_area_interest_tables();

struct area_interest_state {
  bool active = false;
  uint16_t own_area = 0, camera_area = 0;  // K1, K2 as last used
  uint32_t view_radius = 0;                // R2 as last used
  uint32_t own_radius = 0, max_radius = 0, radius = 0;  // R1, Rmax, R0
  int32_t pending_area_count = 0;
  uint32_t growth_frame = 0;
  uint32_t next_detail_frame = 0;
  uint32_t cleanup_counter = 0;
  bool fast_growth = false;
  bool hold_pending = false;
  bool hold_add = false;
  uint16_t hold_area = 0;
};
extern area_interest_state area_interest;

// The inputs the manager reads each step; the client world sets them.
struct area_interest_inputs {
  // The own and the camera area (the default reads the own position for both).
  void (*read_areas)(uint16_t& own, uint16_t& camera);
  std::atomic<uint32_t> view_area_radius{16};  // max_view_distance / 64
  std::atomic<uint32_t> frame{0};              // the render thread's frame counter
  std::atomic<bool> container_requests_idle{true};  // channel-7 levels 0..2 empty
  std::atomic<bool> level2_requests_idle{true};
};
extern area_interest_inputs area_inputs;
// True while the wanted square is complete and no entered area is still
// awaited (set by each step): the channel-7 thread sends its least urgent
// container requests only then.
extern std::atomic<bool> area_loading_caught_up;

// The world's hold requests {add, area} (the vehicle code).
void push_area_hold(bool add, uint16_t area);

// Entering the world: counts and radii to 0, active unless chat client.
void reset_area_loading(bool chat_client);
// The same from another thread (the login): done by the next step.
void request_area_loading_reset(bool chat_client);
// The world start (render or main thread): the table made anew by the next step.
void request_area_tables_reset();
void update_area_interest_step();
void update_area_interest();

// Every request the manager sends goes through here (the server session,
// channel 6); tests replace it.
extern void (*send_area_request)(std::span<const uint8_t> job);

int treat_event_areas_entered(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                              bool replay);
int treat_event_area_short_info_changed(uint8_t channel, int32_t session,
                                        std::span<const uint8_t> job);
int treat_event_area_open(uint8_t channel, int32_t session, std::span<const uint8_t> job);
void record_area_domain(uint16_t slots, const uint8_t domain[9], uint16_t area);
void mark_area_entered(uint16_t area);

// Limits of the requests and of one AREAS_ENTERED.
inline constexpr uint32_t leave_areas_max = 4096;
inline constexpr uint32_t enter_areas_max = 2500;
inline constexpr uint32_t areas_entered_max = 1300;
inline constexpr uint32_t cleanup_passes = 27000;
// Frames between two near-detail requests (and after the hold-off of 5000
// frames that follows each area update).
inline constexpr int32_t near_detail_interval = 150;
