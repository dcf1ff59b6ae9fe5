// Chat of the scripts on the server: who hears a line an object says, the
// messages queued between scripts, and the listener rows through which
// scripts hear public chat.
#include "server/script_chat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "db/db.h"
#include "server/avatar_world_position.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/public_chat.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/server_messages.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "tables/listeners2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT = 3000150;
constexpr uint32_t EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT = 3000160;
constexpr uint32_t SCRIPT_EVENT_MESSAGE_RECEIVED = 4;
constexpr uint32_t SCRIPT_EVENT_LISTEN = 7;
constexpr int SCRIPT_EVENT_LISTEN_NUMBER = 7;
constexpr uint32_t say_range = 2000;  // hundredths of a metre
constexpr float object_allowance = 114;
constexpr int32_t world_object_session = 0x7fffffff;
constexpr uint32_t range_offset = 14, filter_offset = 18, filter_characters = 128;
constexpr size_t message_record_size = 2086;

namespace lt = listeners2_table;

int listeners() { return server_tables[server_row::LISTENERS2]; }

bool read_page0(uint32_t id, uint8_t row[object4_table::row_size]) {
  std::memset(row, 0, object4_table::row_size);
  object4_table::set_id(row, id);
  return db_found(db_retrieve(server_tables[server_row::OBJECT4],
                              std::span<uint8_t>(row, object4_table::row_size), db_equal, "id"),
                  "script chat : db_retrieve(OBJECT4)") &&
         object4_table::exists_of(row) != 0;
}

// The object's world position (x, z, y with the area in the top byte).
void object_world_position(const uint8_t* page0, uint8_t out[12]) {
  local_position local{load_u16(page0 + object_page0::position),
                       load_u16(page0 + object_page0::position + 2),
                       load_u16(page0 + object_page0::position + 4)};
  world_coordinates w = make_world_coordinates(object_area(page0),
                                               int8_t(page0[object_page0::level]), local);
  store_u32(out, uint32_t(w.x));
  store_u32(out + 4, uint32_t(w.z));
  store_u32(out + 8, uint32_t(w.y));
}

// Hidden sessions are the silent observers: nobody sees them around.
bool session_hidden(int32_t s) { return session_at(s).privileged_flags[PRIVILEGE_OBSERVER] != 0; }

void worn_object_name(uint32_t id, uint8_t name[32]) {
  std::memset(name, 0, 32);
  int32_t s = attachment_id_session(id);
  if (!session_is_logged_in(s)) return;
  checked_lock g(appearance_lock);
  std::memcpy(name,
              avatar_appearance_records[s].bytes + APPEARANCE_WORN_ATTACHMENTS + (id & 31) * 208 + 17,
              32);
}

void append_line(std::vector<uint8_t>& job, std::u16string_view line) {
  size_t at = job.size();
  job.resize(at + 2 * line.size());
  for (size_t i = 0; i < line.size(); ++i) store_u16(job.data() + at + 2 * i, line[i]);
}

// say and say_to: avatar null says to everybody in range.
int say_line(void*, script_run_context& c, std::u16string_view line, const uint8_t* avatar) {
  static int32_t list[1024];
  std::vector<uint8_t> job;
  auto wanted = [&](int32_t s) {
    return avatar == nullptr || session_hidden(s) ||
           std::memcmp(session_at(s).user_signature, avatar, 16) == 0;
  };
  if (c.object_id < worn_attachment_first) {
    uint8_t page0[object4_table::row_size];
    if (!read_page0(c.object_id, page0)) {
      trace_printf("error: say() : object %u has no record\n", c.object_id);
      return -1;
    }
    uint8_t position[12];
    object_world_position(page0, position);
    size_t n = collect_sessions_near_object(position, c.object_id, say_range, list, 1024);
    job.resize(56);
    store_u32(job.data(), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
    store_u32(job.data() + 4, c.object_id);
    std::memcpy(job.data() + 8, position, 12);
    std::memcpy(job.data() + 20, page0 + object_page0::name, 32);
    store_u32(job.data() + 52, 1);
    append_line(job, line);
    for (size_t i = 0; i < n; ++i)
      if (wanted(list[i])) server_put_job(3, uint32_t(list[i]), job);
    return 0;
  }
  int32_t wearer = attachment_id_session(c.object_id);
  if (!session_is_logged_in(wearer) || session_hidden(wearer)) return 0;
  uint8_t position[12];
  get_session_base_position(position, wearer);
  size_t n = collect_sessions_in_hearing_range(wearer, position, say_range / 100.0f, list, true);
  job.resize(42);
  store_u32(job.data(), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT);
  store_u16(job.data() + 4, avatar_login_number(wearer));
  worn_object_name(c.object_id, job.data() + 6);
  store_u32(job.data() + 38, 1);
  append_line(job, line);
  if (avatar == nullptr || std::memcmp(session_at(wearer).user_signature, avatar, 16) == 0)
    server_put_job(3, uint32_t(wearer), job);
  for (size_t i = 0; i < n; ++i)
    if (list[i] != wearer && wanted(list[i])) server_put_job(3, uint32_t(list[i]), job);
  return 0;
}

// MESSAGE_RECEIVED to every running script of an object that handles it,
// or to every running script item of that name.
}  // namespace

void current_object_owner_key(const script_run_context& c, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (c.object_id >= worn_attachment_first) {
    int32_t s = attachment_id_session(c.object_id);
    if (session_is_logged_in(s)) std::memcpy(out, session_at(s).user_signature, 16);
    return;
  }
  uint8_t page0[object4_table::row_size];
  if (read_page0(c.object_id, page0)) std::memcpy(out, page0 + object_page0::owner, 16);
}

namespace {

void send_script_message(void*, script_run_context& c, uint32_t object, const uint8_t* name,
                         std::u16string_view message) {
  std::vector<uint8_t> record(message_record_size - 16, 0);
  store_u32(record.data(), c.object_id);
  size_t n = std::min<size_t>(message.size(), script_string_limit);
  store_u16(record.data() + 4, uint16_t(n));
  for (size_t i = 0; i < n; ++i) store_u16(record.data() + 6 + 2 * i, message[i]);
  current_object_owner_key(c, record.data() + 2054);
  const uint8_t* key = c.event_data.data();
  if (name == nullptr)
    queue_object_items_event(key, object, SCRIPT_EVENT_MESSAGE_RECEIVED, record, false);
  else
    queue_named_script_items_event(key, name, SCRIPT_EVENT_MESSAGE_RECEIVED, record, false);
}

void send_kerova_message(void*, script_run_context& c, const uint8_t kerova[8], uint32_t object,
                         const uint8_t* name, std::u16string_view message) {
  uint8_t owner[16];
  current_object_owner_key(c, owner);
  uint8_t stored[32] = {};
  if (name != nullptr) std::memcpy(stored, name, 32);
  size_t n = std::min<size_t>(message.size(), script_string_limit);
  std::vector<uint8_t> text(2 * n);
  for (size_t i = 0; i < n; ++i) store_u16(text.data() + 2 * i, message[i]);
  (void)post_interkerova_message(owner, c.object_id, kerova, object, stored, uint32_t(n),
                                 text.data());
}

bool read_listener(const script_run_context& c, uint8_t row[lt::row_size]) {
  std::memset(row, 0, lt::row_size);
  lt::set_id(row, c.object_id);
  lt::set_item(row, c.item_nr);
  return db_found(db_retrieve(listeners(), std::span<uint8_t>(row, lt::row_size), db_equal, "pid"),
                  "set_listen() : db_retrieve(LISTENERS2)");
}

int set_listener(void*, script_run_context& c, const float* range, const std::u16string* filter) {
  uint8_t row[lt::row_size];
  if (!read_listener(c, row)) return -1;
  if (range != nullptr) store_f32(row + range_offset, *range);
  if (filter != nullptr) {
    std::memset(row + filter_offset, 0, 2 * filter_characters);
    for (size_t i = 0; i < filter->size() && i < filter_characters; ++i)
      store_u16(row + filter_offset + 2 * i, (*filter)[i]);
  }
  db_expect(db_update(listeners(), std::span<uint8_t>(row, lt::row_size), "pid"),
            "set_listen() : db_update(LISTENERS2)");
  return 0;
}

void put_job(void*, int session, uint8_t channel, std::span<const uint8_t> job) {
  if (session_is_logged_in(session)) server_put_job(channel, uint32_t(session), job);
}

// ---- Heard lines ------------------------------------------------------------

std::u16string_view listener_filter(const uint8_t* row, std::u16string& buffer) {
  buffer.clear();
  for (uint32_t i = 0; i < filter_characters; ++i) {
    char16_t ch = char16_t(load_u16(row + filter_offset + 2 * i));
    if (ch == 0) break;
    buffer.push_back(ch);
  }
  return buffer;
}

void offer_line(const uint8_t* listener, const heard_chat_line_record& line,
                const uint8_t listener_position[12], bool skip_distance,
                const std::vector<uint8_t>& event) {
  float range = load_f32(listener + range_offset);
  if (!(range > 0)) return;
  if (!skip_distance) {
    float d = compute_position_distance(listener_position, line.position);
    if (d > range || d > line.base_range) return;
  }
  std::u16string filter;
  if (!listen_filter_matches(listener_filter(listener, filter), *line.text)) return;
  uint8_t script_id[8];
  std::memcpy(script_id, listener + lt::id.offset, 8);
  queue_event_to_script_item(line.speaker_signature, script_id, SCRIPT_EVENT_LISTEN, event, false,
                             false, 0);
}

// The rows of one area (world objects) or of one wearer (area 0).
void walk_listeners(uint16_t area, int32_t session, std::vector<std::vector<uint8_t>>& out) {
  std::vector<uint8_t> row(lt::row_size, 0);
  store_u16(row.data(), area);
  lt::set_session(row.data(), session);
  int mode = db_greater_or_equal;
  while (db_found(db_retrieve(listeners(), row, db_search_mode(mode), "area_session"),
                  "deliver_heard_chat_lines() : db_retrieve(LISTENERS2)")) {
    mode = db_greater;
    if (load_u16(row.data()) != area || lt::session_of(row.data()) != session) break;
    out.push_back(row);
  }
}

void deliver_line(const heard_chat_line_record& line) {
  std::vector<uint8_t> event(2 + 2 * std::min<size_t>(line.text->size(), script_string_limit));
  store_u16(event.data(), uint16_t((event.size() - 2) / 2));
  for (size_t i = 0; 2 + 2 * i < event.size(); ++i) store_u16(event.data() + 2 + 2 * i, (*line.text)[i]);
  std::vector<std::vector<uint8_t>> rows;
  if (line.sessions == nullptr) {
    uint8_t ax = area_column_of(load_u32(line.position));
    uint8_t ay = area_row_of(load_u32(line.position + 4));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        uint8_t k[2] = {uint8_t(ax + dx), uint8_t(ay + dy)};
        walk_listeners(load_u16(k), world_object_session, rows);
      }
    for (const std::vector<uint8_t>& r : rows) {
      uint8_t page0[object4_table::row_size], position[12];
      if (!read_page0(lt::id_of(r.data()), page0)) continue;
      object_world_position(page0, position);
      offer_line(r.data(), line, position, false, event);
    }
    return;
  }
  for (uint32_t s : *line.sessions) {
    if (!session_is_logged_in(int32_t(s))) continue;
    rows.clear();
    walk_listeners(0, int32_t(s), rows);
    if (rows.empty()) continue;
    // A wearer riding a vehicle hears from where its seat is now.
    uint8_t position[14];
    get_session_world_position(int32_t(s), position);
    bool speaker = std::memcmp(session_at(int32_t(s)).user_signature, line.speaker_signature, 16) == 0;
    for (const std::vector<uint8_t>& r : rows) offer_line(r.data(), line, position, speaker, event);
  }
}

}  // namespace

bool listen_filter_matches(std::u16string_view f, std::u16string_view s) {
  // Greedy match with one backtrack point: the last "*" seen.
  size_t i = 0, j = 0, star = std::u16string_view::npos, mark = 0;
  while (j < s.size()) {
    if (i < f.size() && (f[i] == u'?' || (f[i] != u'*' && f[i] == s[j]))) {
      ++i;
      ++j;
    } else if (i < f.size() && f[i] == u'*') {
      star = i++;
      mark = j;
    } else if (star != std::u16string_view::npos) {
      i = star + 1;
      j = ++mark;
    } else {
      return false;
    }
  }
  while (i < f.size() && f[i] == u'*') ++i;
  return i == f.size();
}

size_t collect_sessions_near_object(const uint8_t position[12], uint32_t object_id,
                                    uint32_t range, int32_t* list, size_t capacity) {
  float a = 0;
  uint8_t at[12];
  std::memcpy(at, position, 12);
  if (object_id != 0) {
    if (object_has_pending_move(object_id)) {
      a = object_allowance;
    } else {
      for (int32_t s = 0; s < SESSION_COUNT; ++s) {
        if (session_is_logged_in(s) && session_at(s).sitting && session_at(s).seat == object_id) {
          get_session_base_position(at, s);
          a = object_allowance;
          break;
        }
      }
    }
  }
  size_t n = 0;
  checked_lock g(position_table_lock);
  for (int32_t s = 0; s < SESSION_COUNT && n < capacity; ++s) {
    if (session_positions[s].state != AVATAR_IN_WORLD) continue;
    float b = 0, d = 0;
    compute_position_to_avatar_distance(true, b, d, at, s);
    float x = std::max(0.0f, d - b - a);
    if (x <= float(range) * 0.01f) list[n++] = s;
  }
  return n;
}

void add_script_chat_services(script_world_services& w) {
  w.say_line = say_line;
  w.send_script_message = send_script_message;
  w.set_listener = set_listener;
  w.put_job = put_job;
  w.send_kerova_message = send_kerova_message;
  if (w.current_object_owner == nullptr) {
    w.current_object_owner = [](void*, uint8_t key[16]) { current_object_owner_key(current_run_context(), key); };
  }
}

void register_script_listener(const uint8_t script_id[8], const loaded_script& script) {
  if (get_event_entry_pc(script, SCRIPT_EVENT_LISTEN_NUMBER) == 0) return;
  uint8_t row[lt::row_size] = {};
  std::memcpy(row + lt::id.offset, script_id, 8);
  if (db_found(db_retrieve(listeners(), std::span<uint8_t>(row, lt::row_size), db_equal, "pid"),
               "register_script_listener() : db_retrieve(LISTENERS2)"))
    return;
  uint32_t id = load_u32(script_id);
  std::memset(row, 0, lt::row_size);
  std::memcpy(row + lt::id.offset, script_id, 8);
  if (id >= worn_attachment_first) {
    lt::set_session(row, attachment_id_session(id));
  } else {
    uint8_t page0[object4_table::row_size];
    if (!read_page0(id, page0)) return;
    row[0] = object4_table::x_of(page0);
    row[1] = object4_table::y_of(page0);
    lt::set_session(row, world_object_session);
  }
  store_f32(row + range_offset, 256.0f);
  store_u16(row + filter_offset, u'*');
  db_expect(db_insert(listeners(), std::span<uint8_t>(row, lt::row_size)),
            "register_script_listener() : db_insert(LISTENERS2)");
}

void deliver_heard_chat_lines() {
  std::vector<heard_chat_line_record> taken;
  take_heard_chat_lines(taken);
  for (const heard_chat_line_record& line : taken) deliver_line(line);
}
