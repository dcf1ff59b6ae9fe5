// The chat line handlers of channel 3.
#include "client/channels/chat_handlers.h"

#include <cstring>
#include <memory>
#include <string>

#include "client/session/server_connection.h"
#include "client/ui/chat_lines.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "platform/clock.h"

namespace {

// EVENT_TYPE_RECEIVE_CHAT_LINE: login number, style, kind, then at most
// 512 units of text.
namespace avatar_at {
constexpr size_t number = 4, style = 6, kind = 10, text = 14;
constexpr size_t max_text_bytes = 1024;
}  // namespace avatar_at
// EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT: object id, world position,
// 8-bit name, the u32 flag, then at most 1024 units.
namespace object_at {
constexpr size_t id = 4, position = 8, name = 20, flag = 52, text = 56;
}
// EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT: the wearer's avatar id, the
// worn object's name, the u32 flag, then at most 1024 units.
namespace attachment_at {
constexpr size_t wearer = 4, name = 6, flag = 38, text = 42;
}
constexpr size_t flooding_size = 6;
constexpr size_t said_max_text_bytes = 2 * chat_line_max_units;

int refuse(uint8_t channel, int32_t session, chat_job job, const char* what) {
  trace_printf("channel=%u  session=%d : error: %s of %u bytes - disconnect\n", unsigned(channel),
               session, what, unsigned(job.size()));
  return -1;
}

// Only the server relays chat lines.
bool from_server(uint8_t channel, int32_t session) {
  if (is_server_session(session)) return true;
  trace_printf("channel=%u  session=%d : error: chat line from a session that is not the server"
               " - disconnect\n",
               unsigned(channel), session);
  return false;
}

// A text of header + 2n bytes, 2n at most max_bytes.
bool text_fits(chat_job job, size_t header, size_t max_bytes) {
  return job.size() >= header && job.size() - header <= max_bytes && (job.size() - header) % 2 == 0;
}

std::shared_ptr<const std::u16string> text_of(chat_job job, size_t at) {
  auto text = std::make_shared<std::u16string>((job.size() - at) / 2, u'\0');
  for (size_t i = 0; i < text->size(); ++i) (*text)[i] = char16_t(load_u16(job.data() + at + 2 * i));
  return text;
}

}  // namespace

int treat_event_receive_chat_line(uint8_t channel, int32_t session, chat_job job) {
  if (!from_server(channel, session)) return -1;
  if (!text_fits(job, avatar_at::text, avatar_at::max_text_bytes))
    return refuse(channel, session, job, "chat line");
  chat_line_record r;
  r.kind = CHAT_LINE_SAID;
  r.source = CHAT_FROM_AVATAR;
  r.avatar_id = load_u16(job.data() + avatar_at::number);
  r.style = load_u32(job.data() + avatar_at::style);
  const uint32_t kind = load_u32(job.data() + avatar_at::kind);
  r.chat_kind = uint8_t(kind > 255 ? 255 : kind);
  r.received_ms = clock_read_tick();
  r.text = text_of(job, avatar_at::text);
  queue_pending_chat_line(std::move(r));
  return 0;
}

int treat_event_receive_chat_line_from_object(uint8_t channel, int32_t session, chat_job job) {
  if (!from_server(channel, session)) return -1;
  if (!text_fits(job, object_at::text, said_max_text_bytes))
    return refuse(channel, session, job, "object chat line");
  chat_line_record r;
  r.kind = CHAT_LINE_SAID;
  r.source = CHAT_FROM_OBJECT;
  r.object_id = int32_t(load_u32(job.data() + object_at::id));
  std::memcpy(r.position, job.data() + object_at::position, sizeof r.position);
  std::memcpy(r.name, job.data() + object_at::name, sizeof r.name);
  r.flag = load_u32(job.data() + object_at::flag);
  r.received_ms = clock_read_tick();
  r.text = text_of(job, object_at::text);
  queue_pending_chat_line(std::move(r));
  return 0;
}

int treat_event_receive_chat_line_from_attachment(uint8_t channel, int32_t session, chat_job job) {
  if (!from_server(channel, session)) return -1;
  if (!text_fits(job, attachment_at::text, said_max_text_bytes))
    return refuse(channel, session, job, "attachment chat line");
  chat_line_record r;
  r.kind = CHAT_LINE_SAID;
  r.source = CHAT_FROM_ATTACHMENT;
  r.avatar_id = load_u16(job.data() + attachment_at::wearer);
  std::memcpy(r.name, job.data() + attachment_at::name, sizeof r.name);
  r.flag = load_u32(job.data() + attachment_at::flag);
  r.received_ms = clock_read_tick();
  r.text = text_of(job, attachment_at::text);
  queue_pending_chat_line(std::move(r));
  return 0;
}

int treat_event_receive_chat_flooding_complaint(uint8_t channel, int32_t session, chat_job job) {
  if (!from_server(channel, session)) return -1;
  if (job.size() != flooding_size) return refuse(channel, session, job, "flooding complaint");
  chat_line_record r;
  r.kind = CHAT_LINE_FLOODING;
  r.avatar_id = load_u16(job.data() + 4);
  r.received_ms = clock_read_tick();
  queue_pending_chat_line(std::move(r));
  return 0;
}
