// The server's answers to the object editor's requests on channel 6: the
// object to edit, an error of an editing request, a mesh lock, a script
// lock, a compile error and the end of an area's attribute load. Each
// handler copies the answer where the windows read it, then wakes the
// window with a code through the user port; the windows read after the
// code arrives.
//
// cnet6 thread. The shared records are written under their locks, and
// every write is done before the code is posted.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "tables/cache_cached_object4_table.h"

// The windows and codes of these answers.
enum editing_dialog : int32_t {
  DIALOG_EDIT_OBJECT = 7,
  DIALOG_LIST_OBJECTS = 9,
  DIALOG_SCRIPT = 17,
  DIALOG_TEXTURE_MEMORY = 27,
  DIALOG_ACTIVE_LIGHTS = 32,
  DIALOG_ACTIVE_PARTICLES = 35,
  DIALOG_ACTIVE_SOUNDS = 36,
};
inline constexpr int32_t CODE_MESH_LOCK_ANSWER = 50;
inline constexpr int32_t CODE_COMPILE_ERROR = 100;
inline constexpr int32_t CODE_SCRIPT_LOCK_ANSWER = 150;  // + the result
inline constexpr int32_t CODE_LIST_REFRESH = 100;
inline constexpr int32_t CODE_ACTIVE_LIST_REFRESH = 200;

inline constexpr size_t mesh_locked_job_size = 13;
inline constexpr size_t compile_error_text_size = 120;

// What the windows read of the answers besides the edited object
// (client/ui/edit_object_state.h).
struct editing_answers_record {
  std::mutex lock;
  // The last EVENT_TYPE_MESH_LOCKED, whole.
  std::array<uint8_t, mesh_locked_job_size> mesh_locked{};
  // The text of the last compile error, "line %d col %d : " and the message.
  std::array<uint8_t, compile_error_text_size> compile_error{};
  // The List Objects window: open, the area listed and its weight limit.
  uint8_t list_objects_open = 0;
  uint16_t list_objects_area = 0;
  uint32_t list_objects_weight_limit = 0;
  // Set when the Texture Memory Usage window waits for the next load.
  uint8_t texture_memory_pending = 0;
  // The change counters of the light, particle and sound lists.
  uint32_t light_list_changes = 0;
  uint32_t particle_list_changes = 0;
  uint32_t sound_list_changes = 0;
};
inline editing_answers_record editing_answers;

// The title of the object errors' message box.
inline constexpr char edit_object_title[] = "Edit Object";
// The error's text in the interface language: codes 1 to 8 their own,
// any other "error".
const char* object_error_text(uint32_t code);

// EVENT_TYPE_EDIT_OBJECT {u16 area, u16 object number}: page 0 and the
// meshes from the cache, then open_edit_object_window. An object the cache
// does not hold (a damaged cache) is traced and ignored.
int treat_event_edit_object(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// Only when the awaited request is CREATE_OBJECT or OPEN_OBJECT: the
// request cleared, the object copied into the edited object, the Edit
// Object window marked open and opened. True when it opened.
bool open_edit_object_window(const uint8_t record[cache_cached_object4_table::row_size],
                             const uint8_t meshes[3072]);

// EVENT_TYPE_OBJECT_ERROR {u32 request type, u32 error code}.
int treat_event_object_error(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// The message box titled "Edit Object" with the code's text; the awaited
// request cleared only when the job names it.
void show_object_error(std::span<const uint8_t> job);

// EVENT_TYPE_MESH_LOCKED {u32 object id, u8 mesh number, u32 result}:
// traced, saved whole, 50 to the Edit Object window.
int treat_event_mesh_locked(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// EVENT_TYPE_SCRIPT_LOCK {u32 object id, u32 item number, u8 result}: 150 +
// result to the Script window when it names the script open there.
int treat_event_script_lock(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// EVENT_TYPE_COMPILE_ERROR {120 bytes of text}: saved, 100 to the Script window.
int treat_event_compile_error(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED {u16 area, u32 weight limit, i64
// stamp}: the stamp into the area's AREA_CHANGES row (made and counted when
// missing), then the List Objects window and the four active lists.
int treat_event_all_object_attributes_loaded(uint8_t channel, int32_t session,
                                             std::span<const uint8_t> job);

// When the awaited request is GET_AREA_ALL_OBJECT_ATTRIBUTES: cleared, the
// area and limit stored, the List Objects window refreshed (100) when open,
// else marked open and opened.
void show_area_object_list(uint16_t area, uint32_t weight_limit);
// When its pending flag is set: cleared, 200 to the Texture Memory Usage window.
void refresh_texture_memory_list();
// One change more on the list, 200 to its window.
void refresh_light_list();
void refresh_particle_list();
void refresh_sound_list();
