// Moderation: deleting discussions and messages, closing and reopening,
// reports and their withdrawal, and the forum ban of guest web users. Each
// runs in the POST router's transaction, answers nothing and logs what it
// did; a refusal changes nothing.
#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/parameters.h"
#include "web/visitor.h"
#include "web/web_text.h"
#include "world/world.h"

namespace row = web_user_row;

namespace {

uint32_t read_number(const http_request& request, const char* name) {
  char text[32];
  get_post_parameter(request, name, text, sizeof text, "");
  unsigned v = 0;
  return std::sscanf(text, "%u", &v) == 1 ? v : 0;
}

bool is_moderator(uint32_t handler, uint32_t domain, const uint8_t* topic) {
  return visitor_rank(domain, handler) >= 4 &&
         forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level]));
}

std::u16string event(const std::string& head, const uint8_t* disc) {
  std::u16string text = utf8_to_utf16_string(head + " SUBJECT '");
  text += load_stored_wide_text(disc + discussion_row::subject, discussion_row::subject_units);
  text += u"'";
  return text;
}

// The discussion, its panel and message nr of the request; false when the
// discussion is missing or the number out of its range.
struct message_target {
  uint32_t d = 0, nr = 0;
  uint8_t disc[discussion_table::row_size];
  uint8_t topic[topic_table::row_size];
  uint8_t m[message_table::row_size];
};

bool read_target(uint32_t domain, const http_request& request, message_target& t) {
  t.d = read_number(request, "discussion_id");
  t.nr = read_number(request, "message_nr");
  if (t.d == 0 || t.nr == 0 || !read_discussion(domain, t.d, t.disc)) return false;
  if (t.nr > load_u32(t.disc + discussion_row::message_count)) return false;
  need_topic(domain, discussion_table::topic_id_of(t.disc), t.topic);
  need_message(domain, t.d, t.nr, t.m);
  return true;
}

std::string message_head(const char* what, uint32_t domain, const message_target& t) {
  return std::string(what) + " " + std::to_string(domain) + "/" + std::to_string(t.d) + "/" +
         std::to_string(t.nr);
}

void update_message(const uint8_t* m) {
  db_expect(db_update(server_tables[server_row::MESSAGE], {m, message_table::row_size}, "msg"),
            "moderation : db_update(MESSAGE)");
}

void clear_report(uint32_t domain, message_target& t) {
  delete_signal(domain, t.d, t.nr);
  t.m[message_row::signaled] = 0;
  adjust_author_references(load_i64(t.m + message_row::signaled_by), -1);
  store_i64(t.m + message_row::signaled_by, 0);
  std::memset(t.m + message_row::report_note, 0, message_row::report_note_size);
}

}  // namespace

void delete_discussion(uint32_t handler, uint32_t domain, const http_request& request) {
  const uint32_t d = read_number(request, "discussion_id");
  uint8_t disc[discussion_table::row_size];
  if (d == 0 || !read_discussion(domain, d, disc)) return;
  uint8_t topic[topic_table::row_size];
  need_topic(domain, discussion_table::topic_id_of(disc), topic);
  const uint32_t n = load_u32(disc + discussion_row::message_count);
  const int64_t author = load_i64(disc + discussion_row::author);
  if (!is_moderator(handler, domain, topic) &&
      !(n == 1 && same_group_person(visitor_of(handler).group_user, author)))
    return;
  for (uint32_t i = 1; i <= n; i++) purge_message(domain, d, i);
  log_forum_event(handler, event("DELETE DISCUSSION=" + std::to_string(domain) + "/" +
                                     std::to_string(d),
                                 disc));
  const uint32_t count = load_u32(topic + topic_row::message_count);
  store_u32(topic + topic_row::message_count, count >= n ? count - n : 0);
  db_expect(db_update(server_tables[server_row::TOPIC], topic, "topic"),
            "delete_discussion() : db_update(TOPIC)");
  adjust_author_references(author, -1);
  db_expect(db_delete(server_tables[server_row::DISCUSSION], disc, "discussion"),
            "delete_discussion() : db_delete(DISCUSSION)");
}

void set_discussion_closed(uint32_t handler, uint32_t domain, const http_request& request,
                           uint8_t flag) {
  if (visitor_rank(domain, handler) < 4) return;
  const uint32_t d = read_number(request, "discussion_id");
  uint8_t disc[discussion_table::row_size];
  if (d == 0 || !read_discussion(domain, d, disc)) return;
  uint8_t topic[topic_table::row_size];
  need_topic(domain, discussion_table::topic_id_of(disc), topic);
  if (!forum_access_allows(handler, domain, int8_t(topic[topic_row::view_level])) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level])))
    return;
  if (disc[discussion_row::closed] == flag) return;
  log_forum_event(handler, event(std::string(flag ? "CLOSE" : "REOPEN") + " DISCUSSION " +
                                     std::to_string(domain) + "/" + std::to_string(d),
                                 disc));
  disc[discussion_row::closed] = flag;
  db_expect(db_update(server_tables[server_row::DISCUSSION], disc, "discussion"),
            "set_discussion_closed() : db_update(DISCUSSION)");
}

void delete_message(uint32_t handler, uint32_t domain, const http_request& request) {
  message_target t;
  if (!read_target(domain, request, t)) return;
  const int64_t me = visitor_of(handler).group_user;
  if (!is_moderator(handler, domain, t.topic) &&
      !same_group_person(me, load_i64(t.m + message_row::author)))
    return;
  if (t.m[message_row::deleted]) return;
  t.m[message_row::deleted] = 1;
  adjust_author_references(me, 1);
  store_i64(t.m + message_row::deleted_by, me);
  if (t.m[message_row::signaled]) clear_report(domain, t);
  update_message(t.m);
  log_forum_event(handler, event(message_head("DELETE MESSAGE", domain, t), t.disc));
}

void signal_message(uint32_t handler, uint32_t domain, const http_request& request) {
  message_target t;
  if (!read_target(domain, request, t)) return;
  uint8_t u[groupuser2_table::row_size];
  const int64_t author = load_i64(t.m + message_row::author);
  need_web_user(author, u);
  const int64_t me = visitor_of(handler).group_user;
  if (same_group_person(me, author) || visitor_rank(domain, handler) < 1 ||
      get_member_rank(u + row::signature, domain) >= 1 ||
      days_since(reinterpret_cast<const char*>(t.m + message_row::posted_dtf)) > 31 ||
      t.m[message_row::signaled] || t.m[message_row::deleted])
    return;
  const std::string now = forum_now_dtf();
  t.m[message_row::signaled] = 1;
  adjust_author_references(me, 1);
  store_i64(t.m + message_row::signaled_by, me);
  std::memset(t.m + message_row::report_note, 0, message_row::report_note_size);
  std::memcpy(t.m + message_row::signaled_dtf, now.data(), FORUM_DATE_SIZE);
  update_message(t.m);
  uint8_t s[signaled_table::row_size] = {};
  signaled_table::set_domain_id(s, domain);
  signaled_table::set_discussion_id(s, t.d);
  signaled_table::set_message_nr(s, t.nr);
  std::memcpy(s + signaled_row::dtf, now.data(), FORUM_DATE_SIZE);
  store_u32(s + signaled_row::topic_id, discussion_table::topic_id_of(t.disc));
  db_expect(db_insert(server_tables[server_row::SIGNALED], s), "signal_message() : db_insert(SIGNALED)");
  log_forum_event(handler, event(message_head("SIGNAL MESSAGE", domain, t), t.disc));
}

void designal_message(uint32_t handler, uint32_t domain, const http_request& request) {
  message_target t;
  if (!read_target(domain, request, t)) return;
  if (!t.m[message_row::signaled] || t.m[message_row::deleted]) return;
  if (!same_group_person(visitor_of(handler).group_user, load_i64(t.m + message_row::signaled_by)) &&
      !is_moderator(handler, domain, t.topic))
    return;
  clear_report(domain, t);
  update_message(t.m);
  log_forum_event(handler, event(message_head("DESIGNAL MESSAGE", domain, t), t.disc));
}

void set_user_ban(uint32_t handler, uint32_t domain, const http_request& request, uint8_t flag) {
  const uint32_t user = read_number(request, "user_id");
  uint8_t u[groupuser2_table::row_size];
  // An unknown user id changes nothing.
  if (user == 0 || !read_web_user(user, u)) return;
  if (visitor_rank(domain, handler) < 4 || u[row::logged_in]) return;
  u[row::forum_banned] = flag;
  db_expect(db_update(server_tables[server_row::GROUPUSER2], u, "user"),
            "set_user_ban() : db_update(GROUPUSER2)");
  std::u16string text = utf8_to_utf16_string("BANN " + std::to_string(flag) + " USER ");
  text += load_stored_wide_text(u + row::display_name, 34);
  log_forum_event(handler, text);
}
