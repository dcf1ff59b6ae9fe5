// Small operations of the client core that the windows, the channel
// handlers and the frame steps call: the Conversation window's blocked
// avatars and its line queue, the choice in an object's menu, the camera
// setters, the renderer's release at exit, the details of a link, and a
// few accessors and senders.
//
// The popup menus' item lists, the menu font and close_dialog_windows are
// the toolkit's (gui/popup_menu.h); is_hex_digit is core/url.h's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gui/dialog.h"
#include "image/pixel_image.h"
#include "platform/files.h"

// ---- Blocked avatars (the Conversation window and the avatar menu) ----------

// The one list of blocked avatar ids, under its own lock; absent (null)
// while none is blocked. Readers keep the copy they took as long as they
// like: a change makes a new list.
using blocked_avatar_ids = std::vector<uint16_t>;
std::shared_ptr<const blocked_avatar_ids> blocked_avatar_list();
// Index in the list, or -1.
int find_blocked_avatar(uint16_t avatar_id);
// Adds the id unless it is there.
void add_blocked_avatar(uint16_t avatar_id);
// Removes it when there; the emptied list is released.
void remove_blocked_avatar(uint16_t avatar_id);
// Replaces the whole list (an empty one releases it).
void replace_blocked_avatars(std::span<const uint16_t> ids);

// The Conversation window's lines and their queues: client/ui/chat_lines.h.

// ---- Object menus -----------------------------------------------------------

inline constexpr size_t menu_selection_job_size = 16;
// The 8-byte key of the object whose menu is shown (show_pending_popup sets it).
void set_current_menu_object(const uint8_t key[8]);
void current_menu_object(uint8_t key[8]);
// REQUEST_TYPE_MENU_SELECTED {type, the 8-byte object key, u32 item number}
// on channel 2 to the server; nothing without a server session.
void send_menu_selection(uint32_t item_number);

// ---- Camera -----------------------------------------------------------------

inline constexpr int32_t CAMERA_DIALOG = 6;
inline constexpr int32_t CAMERA_REFRESH_CODE = 100;
// Zoom clamped to 0 .. 23000, the eye distance derived; 100 to window 6.
void set_camera_zoom(float value);
// The offset is the value minus the camera's base value.
void set_camera_offset(float value);
void set_camera_parameter(float value);
// The camera follows the avatar; its follow-reached flag is cleared.
void set_camera_target_avatar(uint16_t avatar_id);

// ---- Renderer at exit -------------------------------------------------------

// The ray-traced renderer keeps nothing to release here.
void release_d3d12();
// While a renderer runs: its stop flag set, its render thread waited for,
// then its device and objects released (the window renderer, or the null
// renderer of a client without a display).
void release_d3d11();
int renderer_is_present();
// The sample count of the running renderer's multisampling.
int32_t get_msaa_samples();

// ---- Links and files --------------------------------------------------------

// The Connect window's details of a link, in the PROCEED layout: 0 server
// name (64), 64 server text (256), 320 picture signature (16), 336 and 337
// detail bytes, 338 detail u16; byte 340 stays 0.
inline constexpr size_t link_details_size = 341;
namespace link_details {
inline constexpr size_t name = 0, text = 64, picture = 320, detail_a = 336, detail_b = 337,
                        detail_c = 338;
}
// Zeroed first; then from CLIENT_URL2 by the MD5 of the 300-byte link,
// else, for a link whose path is "/" or empty, from SERVER_URL2 by the MD5
// of host (256 bytes) and u16 port (0 means 13000). In one INVENTORY.DB
// transaction; true when details were found.
bool get_server_info_for_link(std::span<uint8_t, link_details_size> out, std::string_view link);

// An open file for reading, others may read too; handle is the descriptor,
// or the file layer's negative code.
struct file_record {
  int32_t handle = -1;
  int64_t size = 0;
  os_file file;
};
int32_t open_file_record(std::string_view name, file_record& out);

// The sort callback over 8-byte keys (u64): the negated comparison, so
// that a sort runs from the greatest key down.
int compare_u64_keys(const void* a, const void* b);

// ---- Accessors and senders --------------------------------------------------

// The blockings objects put on this user (EVENT_TYPE_BLOCKINGS, whose
// handler keeps the list itself): with the OR of the entries' options,
// bit 3 closes an open Inventory window; 250 goes to the People window.
inline constexpr uint32_t BLOCKING_CLOSES_INVENTORY = 0x8;
inline constexpr int32_t INVENTORY_DIALOG = 15;
inline constexpr int32_t PEOPLE_DIALOG = 5;
inline constexpr int32_t BLOCKINGS_CHANGED_CODE = 250;
void set_blockings_list(uint32_t blockings_mask);
// What the menus and the key handlers test: the OR of the current options.
uint32_t blockings_mask();

inline uint8_t get_record_flag_128(const uint8_t* record) { return record[128]; }

// The Edit Mesh window sets it while it is open.
void set_mesh_editor_open(bool open);
bool is_mesh_editor_open();

// While own moves are on: the 270-byte record pending with its Adler-32
// (start 1), a resend 3000 ms on and the vehicle value, then the move job.
// False when moves are off or the record's count byte is over 32.
bool send_my_vehicle_move(std::span<const uint8_t, 270> record, uint32_t value);

// Alpha bytes (3, 7, 11, ...) of every pixel.
enum image_alpha : uint8_t { ALPHA_ALL_OPAQUE = 0, ALPHA_ALL_CLEAR = 1, ALPHA_MIXED = 2 };
image_alpha image_alpha_kind(const pixel_image& image);

// The width (logical) of the text in the font: measured with a copy of the
// record at the UI scale's height, the result scaled back.
int32_t scale_font_record(const font_record& font, std::u16string_view text);

// The picture panel: the embedded picture (resource 1400, type 100),
// decoded once, drawn scaled into control 200 of the current window on
// opaque grey, when the panel's scaled size changed. False when nothing
// was drawn (same size, or no control size).
inline constexpr int32_t PICTURE_PANEL_CONTROL = 200;
inline constexpr int PICTURE_PANEL_RESOURCE = 1400;
inline constexpr uint32_t PICTURE_PANEL_BACKGROUND = 0xFF646464;  // ARGB
bool draw_picture_panel(int32_t width, int32_t height);
// The image file drawn: the embedded resource unless a test gives another
// (empty when there is none).
extern std::span<const uint8_t> (*picture_panel_file)();
// Tests: the remembered panel size and the decoded picture forgotten.
void reset_picture_panel();
