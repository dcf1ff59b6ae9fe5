// The chat lines' queues, texts and the saying of a line.
#include "client/ui/chat_lines.h"

#include "core/locked_queue.h"

std::atomic<bool> chat_lines_pending{false};
bool (*chat_object_place_known)(int32_t object_id) = nullptr;

namespace {

locked_queue<chat_line_record>& pending_lines() {
  static locked_queue<chat_line_record> q({pending_chat_lines_max, queue_full::drop_oldest});
  return q;
}

locked_queue<chat_line_record>& window_lines() {
  static locked_queue<chat_line_record> q({chat_line_queue_max, queue_full::drop_oldest});
  return q;
}

}  // namespace

void queue_pending_chat_line(chat_line_record record) {
  (void)pending_lines().push(std::move(record));
  chat_lines_pending = true;
}

std::vector<chat_line_record> take_pending_chat_lines() {
  chat_lines_pending = false;
  return pending_lines().take_all();
}

void notify_chat_block_change(uint16_t avatar_id) {
  chat_line_record r;
  r.kind = CHAT_LINE_BLOCK_CHANGE;
  r.avatar_id = avatar_id;
  queue_pending_chat_line(std::move(r));
}

void queue_chat_line(chat_line_record record) { (void)window_lines().push(std::move(record)); }

std::vector<chat_line_record> take_chat_lines() { return window_lines().take_all(); }

void clear_chat_line_queues() {
  (void)pending_lines().take_all();
  (void)window_lines().take_all();
  chat_lines_pending = false;
}

// Built by the chat branch: the flush, the texts and the saying.
void flush_pending_window_items() {}
std::u16string chat_plain_text(std::u16string_view text) { return std::u16string(text); }
bool chat_speaker_name(const chat_line_record&, std::u16string&) { return false; }
bool send_public_chat_line(std::u16string_view, uint32_t, uint32_t) { return false; }
