// Where the network threads leave what the windows show. A handler stores a
// reply in its window's state under that state's lock, releases the lock and
// only then posts the window a code through the user port; a reply to an
// older request than the one the window waits for is dropped. The queues the
// People and Webcams windows drain, the render thread's animation records
// and departed avatars, and the few records the replies update live here too.
//
// Locks: one per window state (domain_window_lock, land_search_lock,
// profile_windows_lock, roles_window_lock), the queues' own, the three
// active lists' own, departed_lock. No two are held
// together; none is held while a code is posted or the database is called.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/locked_queue.h"
#include "core/thread_owner.h"

// How the handlers queue their requests and replies (put_job of the
// transport unless a test replaces it).
extern void (*window_put_job)(uint8_t channel, int32_t session, std::span<const uint8_t> job);

// Dialog numbers and the codes they receive from here.
namespace window_dialog {
inline constexpr int32_t people = 5;
inline constexpr int32_t domain_info = 12;
inline constexpr int32_t search_land = 13;
inline constexpr int32_t my_roles = 14;
inline constexpr int32_t lag = 23;
inline constexpr int32_t lights = 32;
inline constexpr int32_t particles = 35;
inline constexpr int32_t sounds = 36;
inline constexpr int32_t webcams = 38;
inline constexpr int32_t profiles = 130;  // 130 .. 139
inline constexpr int32_t conversation = 1000;
}  // namespace window_dialog

// ---- Domain Info (12) -------------------------------------------------------

inline constexpr size_t my_domain_entry_size = 72;
inline constexpr uint32_t my_domains_max = 64;
using shared_list = std::shared_ptr<const std::vector<uint8_t>>;  // replaced whole

struct domain_window_state {
  uint32_t current_domain = 0;
  uint32_t pending_my_domains = 0;
  uint32_t pending_members = 0;
  uint32_t pending_areas = 0;
  uint32_t pending_nearby = 0;
  uint32_t pending_info = 0;
  std::vector<uint8_t> my_domains;  // my_domain_count entries of 72 bytes
  uint32_t my_domain_count = 0;
  shared_list members, areas, nearby;  // the entries as the reply holds them
  uint32_t member_count = 0, area_count = 0, nearby_count = 0;
  std::array<uint8_t, 16> picture{};
};
extern checked_mutex domain_window_lock;
extern domain_window_state domain_window KEROVA_GUARDED_BY(domain_window_lock);

// The reply's entries when request matches the pending one, except the
// current domain; 800 to window 12.
void store_my_domains(uint32_t request, std::span<const uint8_t> entries, uint32_t n);
// The list replaced when request matches (300, 600, 400 to window 12);
// else the new one is released unshown.
void store_member_list(uint32_t request, shared_list list, uint32_t n);
void store_area_list(uint32_t request, shared_list list, uint32_t n);
void store_nearby_member_list(uint32_t request, shared_list list, uint32_t n);
// REQUEST_TYPE_GET_DOMAIN_INFO {u32 2000190, current domain, pending number}
// on channel 2 to the server, under the domain window lock.
void request_domain_info();

// ---- Search Land (13) -------------------------------------------------------

inline constexpr size_t search_result_size = 80;  // 12-byte key, then the short info
inline constexpr size_t search_key_size = 12;
inline constexpr size_t domain_information_size = 388;
struct land_search_state {
  bool active = false;
  std::vector<uint8_t> results;  // result_count entries of 80 bytes
  uint32_t result_count = 0;
  uint32_t filled_count = 0;
  uint32_t request = 0, pending_request = 0;
  std::array<uint8_t, domain_information_size> information{};
  std::array<uint8_t, 16> picture{};
};
extern checked_mutex land_search_lock;
extern land_search_state land_search KEROVA_GUARDED_BY(land_search_lock);

// A new result array of n entries, each the reply's 12-byte key and zeros;
// counters cleared; 100 to window 13. Nothing while the search is not active.
void store_domain_search_results(std::span<const uint8_t> keys, uint32_t n);
// The 80-byte short infos, in order, each into the next unfilled result
// while its key matches; the first mismatch ends the filling. 100 to 13.
void fill_domain_search_results(std::span<const uint8_t> entries, uint32_t n);
// The 388-byte block; 200 to 13.
void store_domain_information(std::span<const uint8_t, domain_information_size> block);

// ---- The active lights, particles and sounds (32, 35, 36) ------------------

inline constexpr size_t active_entry_size = 72;
namespace active_entry {
inline constexpr size_t domain = 0;    // u32
inline constexpr size_t resolved = 4;  // u8: the name is known
inline constexpr size_t name = 8;      // 64 bytes
}  // namespace active_entry
struct active_list {
  checked_mutex lock;
  std::vector<std::array<uint8_t, active_entry_size>> entries KEROVA_GUARDED_BY(lock);
  uint32_t changes KEROVA_GUARDED_BY(lock) = 0;
};
extern active_list active_lights, active_particles, active_sounds;
// For each short info {12-byte key, 64-byte name, f32}: the first entry of
// the list with its domain gets the name and its resolved flag; then the
// list's change counter grows by one and 200 goes to its window.
void name_light_domains(std::span<const uint8_t> entries, uint32_t n);
void name_particle_domains(std::span<const uint8_t> entries, uint32_t n);
void name_sound_domains(std::span<const uint8_t> entries, uint32_t n);

// ---- Profiles (130 .. 139) --------------------------------------------------

inline constexpr size_t display_profile_size = 703;
inline constexpr size_t display_profile_picture = 664;
inline constexpr int profile_slot_count = 10;
struct profile_slot {
  bool open = false;
  uint8_t flag = 0;
  std::array<uint8_t, 16> user_id{};
  std::array<uint8_t, display_profile_size> profile{};
};
extern checked_mutex profile_windows_lock;
extern std::array<profile_slot, profile_slot_count> profile_windows
    KEROVA_GUARDED_BY(profile_windows_lock);

// The first open slot of the profile's user (its first 16 bytes) takes it;
// 100 to its window; then 200 when its picture is cached, else the picture
// is asked for (REQUEST_TYPE_GET_PHOTO, tag 0, channel 4).
void store_display_profile(std::span<const uint8_t, display_profile_size> profile);

// ---- Pictures ---------------------------------------------------------------

// Tags of REQUEST_TYPE_GET_PHOTO, echoed by the reply.
enum photo_tag : uint32_t {
  PHOTO_FOR_PROFILE = 0,
  PHOTO_FOR_DOMAIN = 1,
  PHOTO_FOR_SEARCH = 2,
  PHOTO_FOR_ROLES = 3,
  PHOTO_FOR_SERVER_LIST = 4,
};
// REQUEST_TYPE_GET_PHOTO {type, tag, signature} on channel 4 to the server.
void request_photo(uint32_t tag, const uint8_t sign[16]);
// A picture not in the cache is asked for (an all-zero one never is).
void fetch_photo_if_missing(const uint8_t sign[16]);
void photo_arrived_for_profiles(const uint8_t sign[16]);  // first open slot showing it: 200
void photo_arrived_for_domain(const uint8_t sign[16]);    // 900 to 12 when it shows it
void photo_arrived_for_search(const uint8_t sign[16]);    // 900 to 13
void photo_arrived_for_roles(const uint8_t sign[16]);     // 900 to 14 (roles state in my_roles.h)

// ---- Profile records --------------------------------------------------------

// server time - local time (both Windows file time); when above the stored
// offset it becomes the offset, traced "info: clock_delta is %lld" (the
// whole 64-bit value).
void raise_clock_offset(int64_t server_time);
// The experience (profile offset 63) grows by one, in one transaction.
void add_experience_to_profile();

// The own-position flag pair: the flag, its negation, and a third byte cleared.
struct world_flag_pair_record {
  std::atomic<uint8_t> flag{0};
  std::atomic<uint8_t> negation{1};
  std::atomic<uint8_t> cleared{0};
};
extern world_flag_pair_record world_flag_pair;
void set_world_flag_pair(uint8_t flag);

// The Conversation window's blocked avatars (the one list is in
// client/app/client_utilities.h).
void set_blocked_avatars(std::span<const uint16_t> ids);
void clear_blocked_avatars();  // no set at all
bool is_avatar_blocked(uint16_t avatar_id);

// ---- The People (5) and Webcams (38) queues --------------------------------

// {u32 3, u16 avatar, 104-byte info, 16-byte user id} or {u32 4, u16 avatar, u8 flag}.
struct people_message {
  uint32_t kind;
  uint16_t avatar_id;
  std::array<uint8_t, 104> info{};
  std::array<uint8_t, 16> user_id{};
  uint8_t flag = 0;
};
// kind 0 open, 1 frame; image is whatever a frame record holds.
struct webcam_message {
  uint32_t kind;
  uint16_t avatar_id;
  std::shared_ptr<const std::vector<uint8_t>> image = {};
};
inline constexpr uint32_t queue_wake_every = 1024;
// Bounds, so that a window that never drains cannot be filled without end;
// the oldest record goes first.
inline constexpr size_t people_queue_max = 65536;
inline constexpr size_t webcam_queue_max = 4096;
inline constexpr size_t render_records_max = 4096;
inline constexpr int32_t people_wake_code = 100;
inline constexpr int32_t webcam_wake_code = 10000;
locked_queue<people_message>& people_queue();
locked_queue<webcam_message>& webcam_queue();
// Push; every 1024th push posts the window's wake-up code.
void count_and_refresh(people_message m);
void push_webcam_message(webcam_message m);
void push_people_flag(uint8_t flag, uint16_t avatar_id);
// Webcams switched on in the settings (the settings window sets it).
extern std::atomic<bool> webcams_switched_on;
extern std::atomic<bool> webcam_window_open;
void open_webcam_window(uint16_t avatar_id);
void post_webcam_message(uint16_t avatar_id);
// Tests: queues emptied, push counters back to zero.
void reset_window_queues();

// ---- Render-thread records --------------------------------------------------

inline constexpr size_t animation_message_size = 32;
void queue_animation_record(std::span<const uint8_t, animation_message_size> record);
std::vector<std::array<uint8_t, animation_message_size>> take_animation_records();
// {u32 1, u16 avatar id}, record type 117.
struct disconnected_record {
  uint32_t kind;
  uint16_t avatar_id;
};
void post_avatar_disconnected(uint16_t avatar_id);
std::vector<disconnected_record> take_disconnected_records();
// The avatar stays among the recently departed for 60 s (ms tick deadline).
inline constexpr uint32_t departed_ms = 60000;
void remember_departed_avatar(uint16_t avatar_id);
bool is_recently_departed(uint16_t avatar_id);
void forget_departed_avatars();
