// The interface's texts in its three languages. Every text the client shows
// in French, English and German is one row here, and the form shown is the
// one of interface_language (core/os_services.h: 0 French, 1 English,
// 2 German; English for any other value). Texts are UTF-8.
//
// The rows stand in the order of their ids, one per id, each with its three
// forms valid UTF-8: checked at compile time (ui_texts.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum ui_text : uint16_t {
  TEXT_CACHE_BLOCKED,   // the cache file is used by another client
  TEXT_DEFRAGMENTING,   // the cache defragmentation the user asked for runs
  TEXT_LOW_DISK,        // less than 15 GB free on the disk
  TEXT_BAD_LINK,        // Connect: a kerova:// link that cannot be made valid
  TEXT_NO_SUCH_SERVER,  // Connect: the link's host has no address
  TEXT_SERVER_DEAD,     // Connect: the attempt failed (code 100)
  TEXT_TITLE_CONNECT,   // the title's place outside a world
  TEXT_CHAT_PRODUCT,    // the chat client's name in the title
  TEXT_RECEIVED,        // the server text window: an item or object received (%s its name)
  // The object errors of the editing requests, by error code 1 to 8, and
  // any other code.
  TEXT_OBJECT_ERROR_AREA_FULL,
  TEXT_OBJECT_ERROR_NOT_ALLOWED,
  TEXT_OBJECT_ERROR_AREA_NOT_LOADED,
  TEXT_OBJECT_ERROR_NOT_FOUND,
  TEXT_OBJECT_ERROR_DELETED,
  TEXT_OBJECT_ERROR_BAD_MESH,
  TEXT_OBJECT_ERROR_MESH_LOCKED,
  TEXT_OBJECT_ERROR_TRIANGLES,
  TEXT_OBJECT_ERROR_OTHER,
  // The first-start windows: installation (1), My Profile (3), message (19).
  TEXT_INSTALL_TITLE,          // the installation window's title
  TEXT_INSTALLING,             // "The installation is in progress"
  TEXT_KEY_MAKING,             // the key search (%u attempts, %u seconds)
  TEXT_KEY_WAITING_NAME,       // the key is made, the name is not given yet
  TEXT_KEY_STORED,             // the key is stored
  TEXT_KEY_FAILED,             // the key could not be made or stored
  TEXT_MY_PROFILE,             // My Profile's title
  TEXT_PROFILE_NAME,           // "Name"
  TEXT_PROFILE_NAME_ASK,       // the first start: give a name
  TEXT_PROFILE_NAME_REFUSED,   // why a name is refused
  TEXT_PROFILE_TITLE,          // "My Title"
  TEXT_PROFILE_ABOUT,          // "About me :"
  TEXT_PROFILE_LANGUAGE,       // the interface language
  TEXT_PROFILE_ADULT,          // the over-21 and adult-content choice ("I'm")
  TEXT_PROFILE_SAVED,          // the profile was stored
  TEXT_PROFILE_NOT_SAVED,      // the profile could not be stored
  TEXT_OK,                     // a button
  TEXT_CANCEL,                 // a button
  // The Connect window (4) and the profile windows (130 .. 139).
  TEXT_CONNECT_CHOOSE_ANOTHER,  // Connect, code 100: its second line
  TEXT_CONNECT_DELETE_HINT,     // Connect, code 100: its third line
  TEXT_CONNECT_TITLE,
  TEXT_CONNECT_LINK_LABEL,
  TEXT_CONNECT_KNOWN_LABEL,
  TEXT_CONNECT_BUTTON,
  TEXT_CONNECT_DELETE,
  TEXT_SHOWN_PROFILE_TITLE,
  TEXT_SHOWN_PROFILE_NAME,
  TEXT_SHOWN_PROFILE_PREVIOUS,
  TEXT_SHOWN_PROFILE_USER_TITLE,
  TEXT_SHOWN_PROFILE_ABOUT,
  TEXT_SHOWN_PROFILE_EXPERIENCE,  // %u
  TEXT_SHOWN_PROFILE_LANGUAGE,    // %u: the index in the language list
  TEXT_SHOWN_PROFILE_COUNTRY,     // %u: the country code
  TEXT_SHOWN_PROFILE_OVER_21,
  TEXT_SHOWN_PROFILE_UNDER_21,
  TEXT_SHOWN_PROFILE_AREAS,   // %d
  TEXT_SHOWN_PROFILE_BANNED,  // %u days
  // The Conversation window and the avatar menu.
  TEXT_CONVERSATION_TITLE,
  TEXT_CONVERSATION_SAY,      // the kind button: an ordinary line
  TEXT_CONVERSATION_WHISPER,  // a whispered line
  TEXT_CONVERSATION_SHOUT,    // a shouted line
  TEXT_CONVERSATION_WHISPERS, // after the name of a whispered line
  TEXT_CONVERSATION_SHOUTS,   // after the name of a shouted line
  TEXT_AVATAR_MENU_VIEW,
  TEXT_AVATAR_MENU_PROFILE,
  TEXT_AVATAR_MENU_BLOCK,
  TEXT_AVATAR_MENU_UNBLOCK,
  // The People window (5).
  TEXT_PEOPLE_TITLE,         // its title
  TEXT_PEOPLE_UNNAMED,       // an avatar whose name has not come yet
  TEXT_PEOPLE_DISTANCE,      // after the name: %d whole metres
  TEXT_PEOPLE_WEBCAM,        // after the distance: the avatar's webcam is on
  UI_TEXT_COUNT,
};

struct ui_text_row {
  ui_text id;
  const char* french;
  const char* english;
  const char* german;
};

std::span<const ui_text_row> ui_text_table();

// The text in the interface language.
const char* text_in_language(ui_text id);
std::u16string text16_in_language(ui_text id);

// UTF-8 to UTF-16 up to U+FFFF; each byte of a bad or longer sequence
// becomes U+FFFD (a typed name is refused on it later).
std::u16string utf16_of_utf8(std::string_view s);

// The table's check: each row's id is its index, every id has its row, every
// form is valid UTF-8 within U+FFFF (so that its UTF-16 form is whole).
constexpr bool is_utf8_within_bmp(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    size_t more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    if (more == 3 || (more == 1 && b < 0xC2) || s.size() - i <= more) return false;
    uint32_t c = more == 0 ? b : more == 1 ? b & 0x1F : b & 0x0F;
    for (size_t k = 1; k <= more; ++k) {
      uint8_t t = uint8_t(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms and surrogates.
    if ((more == 2 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

constexpr bool ui_text_rows_in_order(std::span<const ui_text_row> rows) {
  if (rows.size() != UI_TEXT_COUNT) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ui_text_row& r = rows[i];
    if (r.id != i || !r.french || !r.english || !r.german) return false;
    if (!is_utf8_within_bmp(r.french) || !is_utf8_within_bmp(r.english) ||
        !is_utf8_within_bmp(r.german))
      return false;
  }
  return true;
}
