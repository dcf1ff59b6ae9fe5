// Public chat lines handed to the world for the scripts that listen: the
// chat relay queues each line it relays (channel 3), the world tick takes
// the whole queue at once (channel 6). A line without a session list is
// offered to listening objects around its position; a line with one to the
// objects worn by those sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct heard_chat_line_record {
  uint8_t speaker_signature[16];
  uint8_t position[12];  // packed world position from the request
  float base_range;      // metres, without the allowance added for avatars
  std::shared_ptr<const std::u16string> text;
  std::shared_ptr<const std::vector<uint32_t>> sessions;  // null: no session list
};

// Appends a line without, resp. with, a session list (under the queue's lock).
void queue_heard_chat_line(const char16_t* text, size_t characters, float base_range,
                           const uint8_t position[12], const uint8_t speaker_signature[16]);
void queue_heard_chat_line_for_sessions(const int32_t* sessions, size_t count,
                                        const char16_t* text, size_t characters, float base_range,
                                        const uint8_t position[12],
                                        const uint8_t speaker_signature[16]);

// Takes every queued line, oldest first, leaving the queue empty.
void take_heard_chat_lines(std::vector<heard_chat_line_record>& out);
