// The public chat relay on channel 3: a line typed by a user reaches every
// avatar within hearing range of its kind, filtered by the speaker's and the
// listeners' ban bits and their machines, with flood control per session,
// one event-log line per chat line, and the line handed to the world for
// the scripts that listen (world/heard_chat_lines.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr size_t CHAT_LINE_HEADER = 24;
constexpr size_t CHAT_TEXT_MAX_BYTES = 1024;  // 512 UTF-16 characters
constexpr size_t CHAT_LINE_MAX = CHAT_LINE_HEADER + CHAT_TEXT_MAX_BYTES;
constexpr uint32_t CHAT_KIND_COUNT = 4;
constexpr uint32_t CHAT_MUTED_BIT = 1u << 29;  // in the style word
constexpr float CHAT_AVATAR_ALLOWANCE = 20;    // metres added to the base range
constexpr size_t CHAT_AUDIENCE_MAX = 1136;     // characters of the audience text
constexpr size_t CHAT_LOG_TEXT_MAX = 512;      // characters of the logged text
constexpr uint32_t CHAT_FLOOD_WINDOW_MS = 1000;
constexpr uint32_t CHAT_FLOOD_SILENCE_MS = 10000;
constexpr uint32_t CHAT_FLOOD_LINES = 3;  // more lines in one window is flooding
constexpr float CHAT_POSITION_ALLOWANCE = 114;

// The base range in metres of a kind 0..3 (whisper, 20 m, normal, shout).
float chat_kind_range(uint32_t kind);

// One per session, owned by the channel-3 thread; never cleared at login.
struct chat_flood_record {
  uint32_t window_start;  // millisecond tick of the window's first line
  uint32_t count;
  uint8_t flooding;
};
extern chat_flood_record chat_flood_records[1024];

// Flood control for one line at tick now: false when the line is to be
// dropped; flooding tells whether this line is a flooding one (complaints
// instead of the line).
bool chat_flood_check(chat_flood_record& r, uint32_t now, bool& flooding);

// The sessions whose avatars are within range (metres) of the speaker's
// avatar or of the position, up to 1024; 0 when the speaker is not in the
// world. Takes the position lock.
size_t collect_sessions_in_hearing_range(int32_t session, const uint8_t position[12], float range,
                                         int32_t list[1024], bool resolve_seats);
// Distance in metres from a packed position to the session's avatar, and
// the allowance to subtract from it. The caller holds the position lock.
void compute_position_to_avatar_distance(bool resolve_seats, float& allowance, float& distance,
                                         const uint8_t position[12], int32_t session);

// The text logged for a line: characters below 32 are the client's marks
// (inline pictures become "{PIC}"), at most 512 characters.
std::u16string chat_log_text(const char16_t* text, size_t characters);

// The handler (channel-3 dispatch table).
[[nodiscard]] int treat_request_send_public_chat_line(std::span<const uint8_t> job,
                                                      int32_t session, uint8_t channel);

// Back to a fresh process (tests).
void reset_chat_flood_records();
