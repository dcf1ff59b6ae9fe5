// The public chat relay.
#include "server/public_chat.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/event_log.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "world/world.h"

chat_flood_record chat_flood_records[1024];

namespace {

constexpr float kind_ranges[CHAT_KIND_COUNT] = {10, 20, 50, 256};
constexpr const char16_t* kind_tags[CHAT_KIND_COUNT] = {u" WHISPER> ", u" > ", u" > ",
                                                        u" SHOUT> "};
constexpr size_t PICTURE_CHARACTERS = 9;

// REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, and EVENT_TYPE_RECEIVE_CHAT_LINE.
namespace line_at {
constexpr size_t position = 4, style = 16, kind = 20, text = CHAT_LINE_HEADER;
}
namespace event_at {
constexpr size_t number = 4, style = 6, kind = 10, text = 14;
}

bool on_vehicle(const uint8_t* block) { return load_u32(block + BLOCK_VEHICLE) != 0; }

// Listener s may hear the speaker: same computer, a privileged listener, or
// neither the speaker muted (ban bit 1) nor the listener deafened (bit 2).
bool may_hear(const session_record& speaker, const session_record& s) {
  if (std::memcmp(speaker.machine_identifier, s.machine_identifier, 16) == 0) return true;
  if (s.privileged_flags[PRIVILEGE_OBSERVER] || s.privileged_flags[PRIVILEGE_ADMINISTRATOR])
    return true;
  return (speaker.ban_flags.load() & 2) == 0 && (s.ban_flags.load() & 4) == 0;
}

}  // namespace

float chat_kind_range(uint32_t kind) { return kind < CHAT_KIND_COUNT ? kind_ranges[kind] : 0; }

bool chat_flood_check(chat_flood_record& r, uint32_t now, bool& flooding) {
  if (r.flooding) {
    if (now - r.window_start <= CHAT_FLOOD_SILENCE_MS) return false;
    r.flooding = 0;
  }
  if (now - r.window_start <= CHAT_FLOOD_WINDOW_MS) {
    r.count++;
    if (r.count > CHAT_FLOOD_LINES) r.flooding = 1;
  } else {
    r.window_start = now;
    r.count = 1;
  }
  flooding = r.flooding != 0;
  return true;
}

void compute_position_to_avatar_distance(bool resolve, float& allowance, float& distance,
                                         const uint8_t position[12], int32_t s) {
  if (s < 0 || s >= SESSION_COUNT) fatal_check_failed("compute_position_to_avatar_distance");
  const uint8_t* block = session_positions[s].position_block;
  // The allowance is for an avatar whose place is relative to a seat or a
  // vehicle and so not known exactly; a free avatar's place is exact, and
  // giving it the allowance too would carry every line 114 m past its range.
  // Seats are objects of the world: without their records a seated avatar
  // keeps its reported place and the allowance.
  const bool relative = on_vehicle(block) && (resolve || (block[BLOCK_FLAGS] & 6) != 0);
  allowance = relative ? CHAT_POSITION_ALLOWANCE : 0;
  distance = compute_position_distance(position, block);
}

size_t collect_sessions_in_hearing_range(int32_t speaker, const uint8_t position[12], float range,
                                         int32_t list[1024], bool resolve) {
  if (speaker < 0 || speaker >= SESSION_COUNT)
    fatal_check_failed("collect_sessions_in_hearing_range: session");
  // One buffer per thread: the walk allocates nothing per listener.
  thread_local std::vector<int32_t> order;
  size_t n = 0;
  checked_lock g(position_table_lock);
  if (session_positions[speaker].state != AVATAR_IN_WORLD) return 0;
  neighbours_by_distance(speaker, order);
  const neighbour_collection& c = session_positions[speaker].neighbours;
  for (int32_t o : order) {
    if (float(c.distance[o]) > range + 1000) break;
    float allowance = 0, distance = 0;
    compute_avatar_distance_locked(resolve, allowance, distance, speaker, o);
    if (std::max(0.0f, distance - allowance) > range) {
      compute_position_to_avatar_distance(resolve, allowance, distance, position, o);
      if (std::max(0.0f, distance - allowance) > range) continue;
    }
    if (n < 1024) list[n++] = o;
  }
  return n;
}

std::u16string chat_log_text(const char16_t* text, size_t characters) {
  std::u16string out;
  size_t i = 0;
  while (i < characters) {
    char16_t c = text[i];
    if (c >= 32) {
      if (out.size() >= CHAT_LOG_TEXT_MAX) break;
      out += c;
      i++;
    } else if (c >= 8) {
      // A picture mark that no longer fits ends the logged text.
      if (out.size() + 5 > CHAT_LOG_TEXT_MAX) break;
      out += u"{PIC}";
      i += PICTURE_CHARACTERS;
    } else {
      i += c >= 4 ? 3 : 2;
    }
  }
  return out;
}

int treat_request_send_public_chat_line(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  // 1.
  if (!session_is_logged_in(s)) return -1;
  if (job.size() < CHAT_LINE_HEADER || job.size() > CHAT_LINE_MAX ||
      (job.size() - CHAT_LINE_HEADER) % 2 != 0)
    return -1;
  const uint32_t kind = load_u32(job.data() + line_at::kind);
  if (kind >= CHAT_KIND_COUNT) {
    trace_printf("channel=%u  session=%d : warning: chat line of kind %u - disconnect\n",
                 unsigned(channel), s, kind);
    return -1;
  }
  session_record& speaker = session_at(s);
  // 2.
  if (speaker.privileged_flags[PRIVILEGE_OBSERVER]) return 0;
  // 3.
  uint8_t line[CHAT_LINE_MAX] = {};
  std::memcpy(line, job.data(), job.size());
  const size_t characters = (job.size() - CHAT_LINE_HEADER) / 2;
  char16_t text[CHAT_TEXT_MAX_BYTES / 2];
  for (size_t i = 0; i < characters; i++) text[i] = char16_t(load_u16(line + line_at::text + 2 * i));
  const uint32_t now = clock_read_tick();
  // 4.
  bool flooding = false;
  if (!chat_flood_check(chat_flood_records[s], now, flooding)) return 0;
  // 5.
  speaker.activity_bits.fetch_or(1);
  // 6.
  const uint32_t style = load_u32(line + line_at::style);
  const bool muted = (style & CHAT_MUTED_BIT) != 0;
  const float range = kind_ranges[kind];
  // 7.
  int32_t list[1024];
  size_t count = collect_sessions_in_hearing_range(s, line + line_at::position, range + CHAT_AVATAR_ALLOWANCE,
                                                   list, false);
  if (count < 1024) list[count++] = s;
  // 8.
  std::u16string audience;
  bool overflow = false;
  // 9.
  const uint16_t number = avatar_login_number(s);
  std::vector<uint8_t> event(event_at::text + 2 * characters);
  store_u32(event.data(), EVENT_TYPE_RECEIVE_CHAT_LINE);
  store_u16(event.data() + event_at::number, number);
  store_u32(event.data() + event_at::style, style);
  store_u32(event.data() + event_at::kind, kind);
  std::memcpy(event.data() + event_at::text, line + line_at::text, 2 * characters);
  uint8_t complaint[6];
  store_u32(complaint, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT);
  store_u16(complaint + 4, number);
  for (size_t i = 0; i < count; i++) {
    const int32_t l = list[i];
    if (!session_is_logged_in(l)) continue;
    const session_record& listener = session_records[l];
    if (!may_hear(speaker, listener)) continue;
    if (flooding) {
      if (!muted) server_put_job(channel, uint32_t(l), complaint);
      continue;
    }
    if (!muted) server_put_job(channel, uint32_t(l), event);
    if (l == s || listener.privileged_flags[PRIVILEGE_OBSERVER]) continue;
    char16_t name[user_name_max + 1];
    size_t n = format_user_name(name, std::span<const uint8_t, user_names_block_size>(
                                          listener.name_block, user_names_block_size));
    if (audience.empty()) {
      audience.assign(name, n);
    } else if (audience.size() + 2 + n <= CHAT_AUDIENCE_MAX) {
      audience += u", ";
      audience.append(name, n);
    } else {
      overflow = true;
    }
  }
  // 10, 11.
  char16_t speaker_name[user_name_max + 1];
  format_user_name(speaker_name, std::span<const uint8_t, user_names_block_size>(
                                     speaker.name_block, user_names_block_size));
  std::u16string logged = chat_log_text(text, characters);
  const char16_t* tag = audience.empty() ? u"" : muted ? u" (MUTED) " : kind_tags[kind];
  add_event_log_line(u"%S%S%S%S : %S", speaker_name, tag, audience.c_str(),
                     !audience.empty() && overflow ? u", .." : u"", logged.c_str());
  // 12.
  if (!flooding) {
    if (muted) {
      queue_heard_chat_line_for_sessions(&s, 1, text, characters, range, line + line_at::position,
                                         speaker.user_signature);
    } else {
      queue_heard_chat_line(text, characters, range, line + line_at::position, speaker.user_signature);
      // What a silent observer wears hears nothing: its world requests
      // have no effect on others.
      size_t kept = 0;
      for (size_t i = 0; i < count; i++)
        if (!session_ignores_world_requests(session_records[list[i]])) list[kept++] = list[i];
      queue_heard_chat_line_for_sessions(list, kept, text, characters, range, line + line_at::position,
                                         speaker.user_signature);
    }
  }
  return 0;
}

void reset_chat_flood_records() { std::memset(chat_flood_records, 0, sizeof chat_flood_records); }
