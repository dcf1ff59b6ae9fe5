// The pointer's hand-over from the main thread to the frame: a locked ring
// of mouse-button changes with their positions, which the render thread's
// mouse step takes one a frame. Also the drops onto the main window: image
// files from the desktop (the drop target's thread), textures dragged out of
// the Inventory window, and pictures for the editing window's texture area.
// A dropped image becomes a texture in the client cache, the server is asked
// whether it holds it (REQUEST_TYPE_TEST_CONTAINERS_EXIST), and a click of
// button 4 at the drop point lets the frame find the object it fell on.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/os_services.h"
#include "core/thread_owner.h"
#include "gui/popup_menu.h"
#include "image/pixel_image.h"

// ---- the mouse-button queue (main and drop threads write, the render thread reads)

inline constexpr uint32_t POINTER_QUEUE_SIZE = 32;
// Buttons: 0 left, 1 middle, 2 right, 3 drop of a dragged inventory item, 4 drop of an image.
inline constexpr uint32_t POINTER_BUTTONS = 5;
struct pointer_change {
  int32_t x = 0, y = 0;
  uint8_t buttons[POINTER_BUTTONS] = {};  // the five states after the change
};
// Sets the button's state and queues the change; a full ring is cleared
// instead (every button up). A button above 4 is a programming error.
void queue_mouse_button(int32_t x, int32_t y, uint32_t button, bool down);
void reset_mouse_button_queue();
// The oldest queued change; false when none waits.
bool take_mouse_button_change(pointer_change& out);
// The five current states.
void current_mouse_buttons(uint8_t out[POINTER_BUTTONS]);

// ---- the inventory drag (written by the Inventory window, read here)

enum : uint32_t { INVENTORY_DRAG_NONE = 0, INVENTORY_DRAG_ACTIVE = 1, INVENTORY_DRAG_DROPPED = 2 };
enum : uint8_t { DRAGGED_TEXTURE = 1, DRAGGED_OBJECT = 2 };
struct inventory_drag_state {
  uint32_t state = INVENTORY_DRAG_NONE;
  uint8_t kind = 0;
  uint8_t key[16] = {};
};
void set_inventory_drag(const inventory_drag_state& drag);
inventory_drag_state get_inventory_drag();

// Releases the world's pending pointer-hold records and hover flags (the
// world sets it once it keeps them), ends a drag still in state 1.
extern void (*release_pointer_holds)();
void cancel_pointer_hold();

// ---- the editing window's texture area (logical units, left and top inclusive)

void set_texture_drop_area(int32_t left, int32_t top, int32_t width, int32_t height);
bool point_in_texture_drop_area(int32_t x, int32_t y);
// The editing window hears the single texture's number (nullptr: not open).
extern void (*single_texture_queued)(uint32_t number);

// ---- the image-drop slots (main, drop, render and cnet6 threads; under image_drops.lock)

struct image_drop_slot {
  uint32_t number = 0;
  int32_t x = 0, y = 0;  // client pixels
  uint8_t sign[16] = {};
  uint32_t target = 0;  // the object hit, 0 while unknown
  int8_t mesh = 0;
  uint8_t hit[12] = {};         // packed position of the hit
  int32_t mesh_point[3] = {};   // the hit in the mesh part's frame, rounded
  uint8_t uploaded = 0;
};
struct single_texture_slot {
  uint32_t number = 0;
  uint8_t sign[16] = {};
};
struct image_drop_record {
  checked_mutex lock;
  image_drop_slot drops[4] KEROVA_GUARDED_BY(lock);
  uint32_t drop_number KEROVA_GUARDED_BY(lock) = 0;  // modulo 65536
  single_texture_slot singles[8] KEROVA_GUARDED_BY(lock);
  uint32_t single_counter KEROVA_GUARDED_BY(lock) = 0;  // modulo 100
};
extern image_drop_record image_drops;
void clear_image_drops();

inline constexpr uint32_t DROP_TAG_BASE = 100000;
inline constexpr uint32_t SINGLE_TEXTURE_TAG_BASE = 200000;
inline constexpr size_t DROP_IMAGE_EVENT_SIZE = 49;

// The 4:3 frame of a dropped picture: w = max(1, width, height * 4 / 3), h = max(1, w * 3 / 4).
void drop_frame_size(uint32_t width, uint32_t height, uint32_t& w, uint32_t& h);
// A picture dropped at client (x, y): framed, prepared as a texture, stored
// in the client cache and offered to the server. False when refused.
bool drop_image_at(int32_t x, int32_t y, pixel_image pixels);
// A texture blob's signature for the editing window (tags 200000 + n).
void queue_single_texture(const uint8_t sign[16]);
// A file dropped at client (x, y).
void treat_dropped_file(int32_t x, int32_t y, std::u16string_view file);
// The dragged inventory texture at client (x, y) (commands 31001-31003).
void apply_dragged_texture(int32_t x, int32_t y);
// Every drop is taken.
bool accept_drop(int32_t x, int32_t y);
// The main window's drop target: accept_drop and treat_dropped_file.
drop_target make_main_drop_target(wsys_window window);
// Entering the world: the main window takes dropped files (nothing without a
// display); leaving it: no longer.
void start_main_drop_target();
void stop_main_drop_target();

// The answers of REPLY_TYPE_TEST_CONTAINERS_EXIST for the drops.
void upload_dropped_image(uint32_t n, uint8_t typ, uint8_t flag);
void upload_single_texture(uint32_t n, uint8_t typ, uint8_t flag);
// The frame found what the drop n fell on; the event leaves once the upload is done too.
void note_drop_target(uint32_t n, uint32_t object_id, int8_t mesh, const uint8_t hit[12],
                      const int32_t mesh_point[3]);
// The frame's pick at a drop's client point (x, y): each of the four slots
// waiting there, in order, takes the object, mesh part and hit as
// note_drop_target does.
void complete_image_drop(int32_t x, int32_t y, uint32_t object_id, int8_t mesh, const uint8_t hit[12],
                         const int32_t mesh_point[3]);
// REQUEST_TYPE_EVENT_DROP_IMAGE from the slot, then the slot cleared (under the lock).
void send_drop_image_event(image_drop_slot& slot);

// ---- the popup menu another thread left for the main window (command 30000)

void leave_pending_popup(menu_items items, uint64_t object_key);
void show_pending_popup(int32_t x, int32_t y);
// The object whose menu was shown last (the menu selection goes to it).
uint64_t pending_popup_object();
// How the menu is shown (tests replace it).
extern void (*show_pending_menu)(menu_items items, int32_t x, int32_t y);
