// Chat lines on their way to the Conversation window. The channel-3 thread
// turns each line the server relays into a chat_line_record and queues it
// on the pending queue; once per main draw (the chat client: once per
// world step) flush_pending_window_items moves the pending records to the
// window's line queue and posts code 100 to the window, which takes them
// all. The terminal chat client takes the window's queue itself.
//
// Texts from the server carry inline sequences: a unit 0..3 starts a
// 2-unit sequence, 4..7 a 3-unit one (the colour of what follows), 8..31 a
// 9-unit picture (the unit and 8 more: the picture's 16-byte signature).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum chat_line_kind : uint32_t {
  CHAT_LINE_SAID = 0,          // a line said by an avatar, an object or an attachment
  CHAT_LINE_FLOODING = 1,      // the server's complaint about a flooding avatar
  CHAT_LINE_NOTICE = 2,        // a line of the client itself (the text says it all)
  CHAT_LINE_BLOCK_CHANGE = 3,  // the avatar was blocked or unblocked: redraw its lines
};

enum chat_line_source : uint8_t {
  CHAT_FROM_AVATAR = 0,
  CHAT_FROM_OBJECT = 1,
  CHAT_FROM_ATTACHMENT = 2,
};

inline constexpr uint16_t CHAT_NO_AVATAR = 0xFFFF;
inline constexpr int32_t CHAT_NO_OBJECT = -1;
// An inline picture: its unit (8..31) and 8 more.
inline constexpr size_t chat_picture_units = 9;
// The colour sequence the server's own lines begin with, which the
// flooding complaint's "Administrator" takes too.
inline constexpr char16_t chat_administrator_colour[] = u"\x0004\x80FF\x0080";
// A line holds at most this many UTF-16 units (objects may say 1024).
inline constexpr size_t chat_line_max_units = 1024;
// What a user may say at once (REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE carries
// 512 units).
inline constexpr size_t chat_say_max_units = 512;

// The line's fields (88 bytes of them) and its text beside them, shared
// by every copy of the record.
struct chat_line_record {
  uint32_t kind = CHAT_LINE_SAID;
  uint16_t avatar_id = CHAT_NO_AVATAR;  // speaker, wearer, flooder or blocked avatar
  uint8_t source = CHAT_FROM_AVATAR;
  uint8_t chat_kind = 2;        // 0 whisper, 1 and 2 said, 3 shouted
  uint32_t style = 0;           // colour 0xBBGGRR in the low 24 bits, style bits above
  int32_t object_id = CHAT_NO_OBJECT;
  uint8_t position[12] = {};    // a speaking object's world position (u32 x, y, z)
  char name[32] = {};           // a speaking object's or attachment's 8-bit name, zero-padded
  uint32_t received_ms = 0;     // tick of arrival
  uint32_t flag = 0;            // an object's or attachment's u32 after its name (1)
  uint8_t reserved[20] = {};
  std::shared_ptr<const std::u16string> text;  // null for kind 3
};

// ---- The pending queue (the channel-3 thread, the block list) -------------

inline constexpr size_t pending_chat_lines_max = 4096;  // past it the oldest goes
// Appends the record and raises chat_lines_pending.
void queue_pending_chat_line(chat_line_record record);
// Every pending record, oldest first; the flag cleared.
std::vector<chat_line_record> take_pending_chat_lines();
extern std::atomic<bool> chat_lines_pending;
// Queues kind 3 for the avatar on the pending queue.
void notify_chat_block_change(uint16_t avatar_id);

// ---- The window's line queue ----------------------------------------------

inline constexpr size_t chat_line_queue_max = 4096;
void queue_chat_line(chat_line_record record);
// The window's (or the terminal's) take: every queued record, oldest first.
std::vector<chat_line_record> take_chat_lines();
// Tests: both queues emptied, the flag cleared.
void clear_chat_line_queues();

// The main draw's step: when chat_lines_pending is set, clears it, moves
// every pending record to the window's queue (the full client drops a
// line said by an object whose place it does not know) and posts 100 to
// the Conversation window (1000).
void flush_pending_window_items();
// Whether the full client knows where the object is (null: it knows every
// object); set by the client's wiring.
extern bool (*chat_object_place_known)(int32_t object_id);

// ---- Texts ------------------------------------------------------------------

// The text without its inline sequences: pictures become "{PIC}", colour
// and other sequences go, and any other unit below 32 (or 0x7F..0x9F)
// becomes a space, so that the result is safe for a terminal and a field.
std::u16string chat_plain_text(std::u16string_view text);
// The speaker's name as the window shows it: the avatar's display name
// from the basic-info cache (false when it is not known yet), an object's
// or attachment's own name.
bool chat_speaker_name(const chat_line_record& line, std::u16string& name);
// An object's 8-bit name (Latin-1, up to its first zero) without its
// control bytes.
std::u16string chat_latin1_name(const char (&name)[32]);
// "%S Administrator : %S, no flooding !! [mute 10 secs] /" with the
// administrator's colour sequence and the flooder's name.
std::u16string chat_flooding_complaint_text(std::u16string_view flooder);
// What a line shows after its speaker's name, inline sequences still in:
// its text, or for a flooding complaint the complaint about the speaker.
std::u16string chat_line_text(const chat_line_record& line, std::u16string_view speaker);

// ---- Saying -----------------------------------------------------------------

// REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE on channel 3: the own avatar's packed
// world position, the style, the kind (0 whisper, 2 said, 3 shouted) and
// the text (at most 512 units, cut there; units below 32 dropped). False
// without a server session or with nothing left to say.
bool send_public_chat_line(std::u16string_view text, uint32_t kind, uint32_t style);
// The request's bytes for a packed world position (x, z and y words, the
// server's form); false when nothing is left to say.
inline constexpr size_t public_chat_header = 24;
bool build_public_chat_line(std::u16string_view text, uint32_t kind, uint32_t style,
                            const uint8_t packed_position[12], std::vector<uint8_t>& job);
// The style of a line said without a chosen one: the default chat colour.
inline constexpr uint32_t chat_default_style = 0xC0C0C0;
