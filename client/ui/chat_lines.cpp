// The chat lines' queues, texts and the saying of a line.
#include "client/ui/chat_lines.h"

#include <cstring>

#include "client/app/user_port.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/process_role.h"
#include "core/user_name.h"
#include "net/job_types.h"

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

namespace {

// The Conversation window's code for "lines are queued".
constexpr int32_t conversation_dialog = 1000;
constexpr int32_t lines_queued_code = 100;

bool is_control(char16_t c) { return c < 32 || (c >= 0x7F && c <= 0x9F); }

// A line said by an object of the world (the server's own notices name
// object -1) that the full client has not placed is not heard.
bool unheard_object_line(const chat_line_record& r) {
  if (r.kind != CHAT_LINE_SAID || r.flag != 1 || r.object_id == CHAT_NO_OBJECT) return false;
  if (process_role == PROCESS_ROLE_CHAT_CLIENT || chat_object_place_known == nullptr) return false;
  return !chat_object_place_known(r.object_id);
}

}  // namespace

void flush_pending_window_items() {
  if (!chat_lines_pending.load()) return;
  for (chat_line_record& r : take_pending_chat_lines()) {
    if (unheard_object_line(r)) continue;  // the record (and its text) goes here
    queue_chat_line(std::move(r));
  }
  current_user_port().post_to_dialog(conversation_dialog, lines_queued_code);
}

std::u16string chat_plain_text(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c < 32) {
      // A sequence the text cuts short ends with the text.
      if (c >= 8) {
        out += u"{PIC}";
        i += chat_picture_units;
      } else {
        i += c >= 4 ? 3 : 2;
      }
      continue;
    }
    out += is_control(c) ? u' ' : c;
    ++i;
  }
  return out;
}

std::u16string chat_latin1_name(const char (&name)[32]) {
  std::u16string out;
  for (char b : name) {
    const char16_t c = char16_t(uint8_t(b));
    if (c == 0) break;
    if (!is_control(c)) out += c;
  }
  return out;
}

bool chat_speaker_name(const chat_line_record& line, std::u16string& name) {
  name.clear();
  if (line.kind == CHAT_LINE_NOTICE) return true;
  if (line.kind == CHAT_LINE_SAID && line.source != CHAT_FROM_AVATAR) {
    name = chat_latin1_name(line.name);
    return true;
  }
  if (line.avatar_id == CHAT_NO_AVATAR) return true;
  avatar_info_entry known;
  if (!request_avatar_info(line.avatar_id, INFO_FOR_CONVERSATION, &known)) return false;
  char16_t formatted[user_name_max + 1];
  const size_t n = format_user_name(
      formatted, std::span<const uint8_t, user_names_block_size>(known.info.data(), user_names_block_size));
  name.assign(formatted, n);
  return true;
}

std::u16string chat_flooding_complaint_text(std::u16string_view flooder) {
  std::u16string out(chat_administrator_colour);
  out += u" Administrator : ";
  out += flooder;
  out += u", no flooding !! [mute 10 secs] /";
  return out;
}

std::u16string chat_line_text(const chat_line_record& line, std::u16string_view speaker) {
  if (line.kind == CHAT_LINE_FLOODING) return chat_flooding_complaint_text(speaker);
  if (!line.text) return {};
  return *line.text;
}

bool build_public_chat_line(std::u16string_view text, uint32_t kind, uint32_t style,
                            const uint8_t packed_position[12], std::vector<uint8_t>& job) {
  std::u16string said;
  for (char16_t c : text.substr(0, chat_say_max_units))
    if (c >= 32) said += c;
  if (said.empty()) return false;
  job.assign(public_chat_header + 2 * said.size(), 0);
  store_u32(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  std::memcpy(job.data() + 4, packed_position, 12);
  store_u32(job.data() + 16, style);
  store_u32(job.data() + 20, kind);
  for (size_t i = 0; i < said.size(); ++i) store_u16(job.data() + public_chat_header + 2 * i, said[i]);
  return true;
}

bool send_public_chat_line(std::u16string_view text, uint32_t kind, uint32_t style) {
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return false;
  uint8_t position[packed_position_size];
  pack_area_position(get_my_world_position(), std::span<uint8_t, packed_position_size>(position));
  std::vector<uint8_t> job;
  if (!build_public_chat_line(text, kind, style, position, job)) return false;
  window_put_job(3, session, job);
  return true;
}
