// The queue of heard chat lines, under its own leaf lock.
#include "world/heard_chat_lines.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex heard_lines_lock;
std::vector<heard_chat_line_record> heard_lines;

void append(std::shared_ptr<const std::vector<uint32_t>> sessions, const char16_t* text,
            size_t characters, float base_range, const uint8_t position[12],
            const uint8_t speaker[16]) {
  heard_chat_line_record r;
  std::memcpy(r.speaker_signature, speaker, 16);
  std::memcpy(r.position, position, 12);
  r.base_range = base_range;
  r.text = std::make_shared<const std::u16string>(text, characters);
  r.sessions = std::move(sessions);
  std::lock_guard<std::mutex> g(heard_lines_lock);
  heard_lines.push_back(std::move(r));
}
}  // namespace

void queue_heard_chat_line(const char16_t* text, size_t characters, float base_range,
                           const uint8_t position[12], const uint8_t speaker_signature[16]) {
  append(nullptr, text, characters, base_range, position, speaker_signature);
}

void queue_heard_chat_line_for_sessions(const int32_t* sessions, size_t count,
                                        const char16_t* text, size_t characters, float base_range,
                                        const uint8_t position[12],
                                        const uint8_t speaker_signature[16]) {
  auto list = std::make_shared<std::vector<uint32_t>>(sessions, sessions + count);
  append(std::move(list), text, characters, base_range, position, speaker_signature);
}

void take_heard_chat_lines(std::vector<heard_chat_line_record>& out) {
  out.clear();
  std::lock_guard<std::mutex> g(heard_lines_lock);
  out.swap(heard_lines);
}
