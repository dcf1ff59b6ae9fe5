// The server picture of the Connect window (dialog 4): window control 130,
// 240 x 110 logical units right of the server information lines, shows the
// picture of the selected server. The key of the picture shown is kept so
// that the same server asks for nothing twice. Main thread, inside the
// window's handler.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int32_t CONNECT_DIALOG = 4;
inline constexpr int32_t SERVER_PICTURE_CONTROL = 130;
inline constexpr int32_t SERVER_PICTURE_WIDTH = 240;
inline constexpr int32_t SERVER_PICTURE_HEIGHT = 110;
// The control's colour, under pictures of another aspect too.
inline constexpr int32_t SERVER_PICTURE_BACKGROUND = 0x3E3E3E;

// 16 zero bytes: the control shows no picture.
extern std::array<uint8_t, 16> shown_server_picture_key;

// The window's creation: a key that matches no server (a byte 1, then
// zeros), so that the first picture request draws or clears.
void reset_shown_server_picture_key();
// Fills the control with the window colour and forgets the shown key.
void clear_server_picture();
// The picture of key: nothing when it is shown already; cleared for an
// all-zero key, a picture the client cache does not hold (blob kind 11) or
// one that does not decode; else drawn fitted over the background.
void show_server_picture(const std::array<uint8_t, 16>& key);
