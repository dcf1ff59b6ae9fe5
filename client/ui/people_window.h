// The People window (dialog 5): the avatars around, nearest first, each with
// its display name, its distance from the own avatar in whole metres and a
// mark when its webcam is on. Main thread.
//
// Its list follows the motion table's list records (client/world/
// avatar_list.h) and the People queue (names, webcam flags); both are
// drained on every code but 300. Codes: 100 the list records' wake-up, 200
// the refresh the world frame posts once a second while the window asks
// for it (it asks while open: the own avatar moves without a record), 250
// the worn objects changed (the radar distance limits who is listed), 300
// the world was reset (the list emptied), 400 a member rank changed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialog.h"

inline constexpr int32_t PEOPLE_DIALOG = 5;
inline constexpr int32_t PEOPLE_LIST_CONTROL = 1;
inline constexpr size_t PEOPLE_MAX_AVATARS = 2048;
inline constexpr int32_t PEOPLE_ITEM_LENGTH = 120;
enum : int32_t {
  PEOPLE_CODE_DRAIN = 100,
  PEOPLE_CODE_REFRESH = 200,
  PEOPLE_CODE_WORN_CHANGED = 250,
  PEOPLE_CODE_RESET = 300,
  PEOPLE_CODE_RANK_CHANGED = 400,
};
// Smallest size the window takes whatever the settings hold (logical).
inline constexpr int32_t PEOPLE_MIN_WIDTH = 100, PEOPLE_MIN_HEIGHT = 60;

// Set while the window is open (the world entry opens it unless it is).
extern std::atomic<bool> people_window_open;
void people_window_procedure(dialog_event* event);

// What the window reaches outside itself; tests replace them.
struct people_window_hooks {
  // The own avatar's id and its position and heading (14 bytes); false
  // while not in a world.
  bool (*own_place)(uint16_t& own_id, uint8_t position_and_heading[14]) = nullptr;
  // The radar distance of the worn objects, metres (999999: no limit).
  float (*radar_distance)() = nullptr;
  void (*show_menu)(uint16_t avatar_id) = nullptr;
};
extern people_window_hooks people_hooks;
void use_default_people_hooks();

// The list model, apart from its window (main thread).
struct people_person {
  bool has_position = false;
  std::array<uint8_t, 14> position{};
  bool name_known = false;
  std::u16string name;
  uint8_t webcam = 0;
};
struct people_row {
  uint16_t avatar_id;
  int32_t distance_cm;
  std::u16string text;  // as the list shows it, before the list's clamp
};
// Drains the list records and the People queue into the model (asking
// the names of new avatars); returns true when something changed.
bool drain_people_sources();
// The rows in the list's order: the own avatar left out, nearest first, the
// ones past the radar distance left out.
std::vector<people_row> people_rows();
void clear_people_list();
size_t people_person_count();
const people_person* find_people_person(uint16_t avatar_id);
