// Posting: a new discussion or a reply, its filtered text, the images it
// and its background use, the counters of discussion and panel, the event
// log line, and the page that sends the browser to the new message. Runs
// in the POST router's transaction, so numbering cannot race.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/html_filter.h"
#include "web/parameters.h"
#include "web/visitor.h"
#include "web/web_text.h"

namespace {

constexpr uint64_t POSTED_TEXT_MAX = 10485760;

// A usable link gets a link of its own for the message (the template's
// next nr): the new link's number, or 0.
uint64_t link_image(uint32_t handler, uint8_t* templ, uint64_t seq) {
  uint8_t found[forum_link_table::row_size];
  if (!forum_link_usable(handler, seq, found)) return 0;
  forum_link_table::set_nr(templ, forum_link_table::nr_of(templ) + 1);
  add_image_reference(found + forum_link_row::signature);
  std::memcpy(templ + forum_link_row::signature, found + forum_link_row::signature, 16);
  uint8_t copy[forum_link_table::row_size];
  std::memcpy(copy, templ, sizeof copy);
  return insert_forum_link(copy);
}

}  // namespace

void post_message(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d,
                  const http_request& request, std::string& reply) {
  reply.clear();
  if (domain == 0 || p == 0) return;
  const web_visitor& v = visitor_of(handler);
  uint8_t topic[topic_table::row_size];
  if (!read_topic(domain, p, topic) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::view_level])) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level])))
    return;
  uint8_t disc[discussion_table::row_size] = {};
  uint32_t discussion = d, nr = 1;
  std::u16string subject;
  if (d != 0) {
    if (!read_discussion(domain, d, disc) || discussion_table::topic_id_of(disc) != p ||
        disc[discussion_row::closed])
      return;
    if (v.trust_level < 10 && !is_latest_discussion_of_panel(domain, d) &&
        !same_group_person(v.group_user, load_i64(disc + discussion_row::author)))
      return;
    nr = load_u32(disc + discussion_row::message_count) + 1;
    subject = load_stored_wide_text(disc + discussion_row::subject, discussion_row::subject_units);
  } else {
    if (v.trust_level < 10 && started_discussion_today(domain, v.group_user)) return;
    uint8_t last[discussion_table::row_size] = {};
    discussion_table::set_domain_id(last, domain);
    discussion_table::set_discussion_id(last, 0xFFFFFFFF);
    discussion = 1;
    if (db_found(db_retrieve(server_tables[server_row::DISCUSSION], last, db_less, "discussion"),
                 "post_message() : db_retrieve(DISCUSSION)") &&
        discussion_table::domain_id_of(last) == domain)
      discussion = discussion_table::discussion_id_of(last) + 1;
    char text[160];
    get_post_parameter(request, "subject", text, sizeof text, "");
    subject = utf8_to_utf16_string(text);
    if (subject.size() > 320) subject.resize(320);
  }
  char bkcol[32];
  get_post_parameter(request, "bkcol", bkcol, sizeof bkcol, "");

  // Read where it lies in the spooled body: a second copy on disk would
  // double the spool a large post takes.
  std::vector<uint8_t> posted;
  if (read_post_parameter_file(request, "text", POSTED_TEXT_MAX, posted) != 0) return;

  uint8_t templ[forum_link_table::row_size] = {};
  forum_link_table::set_typ(templ, forum_link_row::IN_MESSAGE);
  store_u32(templ + forum_link_row::link_domain, domain);
  store_u32(templ + forum_link_row::link_discussion, discussion);
  store_u32(templ + forum_link_row::link_message, nr);
  store_u32(templ + forum_link_row::panel, p);
  const std::string kept = filter_posted_html(
      {reinterpret_cast<const char*>(posted.data()), posted.size()},
      [&](uint64_t seq, uint64_t& new_seq) {
        new_seq = link_image(handler, templ, seq);
        return new_seq != 0;
      });
  const uint64_t msg_id = store_message_text(kept);

  std::u16string line = utf8_to_utf16_string("NEW MESSAGE=" + std::to_string(domain) + "/" +
                                             std::to_string(discussion) + "/" + std::to_string(nr) +
                                             " SUBJECT '");
  line += subject.substr(0, discussion_row::subject_units);
  line += u"' TEXT '";
  line += utf8_to_utf16_string(kept);
  line += u"'";
  log_forum_event(handler, line);

  const std::string now = forum_now_dtf();
  int discussions = server_tables[server_row::DISCUSSION];
  if (d == 0) {
    std::memset(disc, 0, sizeof disc);
    discussion_table::set_domain_id(disc, domain);
    discussion_table::set_discussion_id(disc, discussion);
    discussion_table::set_topic_id(disc, p);
    std::memcpy(disc + discussion_row::dtf, now.data(), FORUM_DATE_SIZE);
    store_wide_text(disc + discussion_row::subject, discussion_row::subject_units, subject);
    adjust_author_references(v.group_user, 1);
    store_i64(disc + discussion_row::author, v.group_user);
    store_u32(disc + discussion_row::message_count, 1);
    db_expect(db_insert(discussions, disc), "post_message() : db_insert(DISCUSSION)");
  } else {
    if (!read_discussion(domain, d, disc)) fatal_check_failed("post_message() : discussion gone");
    std::memcpy(disc + discussion_row::dtf, now.data(), FORUM_DATE_SIZE);
    store_u32(disc + discussion_row::message_count, nr);
    db_expect(db_update(discussions, disc, "discussion"), "post_message() : db_update(DISCUSSION)");
  }

  uint8_t m[message_table::row_size] = {};
  message_table::set_domain_id(m, domain);
  message_table::set_discussion_id(m, discussion);
  message_table::set_message_nr(m, nr);
  store_u32(m + message_row::topic, p);
  adjust_author_references(v.group_user, 1);
  store_i64(m + message_row::author, v.group_user);
  std::memcpy(m + message_row::posted_dtf, now.data(), FORUM_DATE_SIZE);
  store_u64(m + message_row::msg_id, msg_id);
  unsigned colour = 0;
  long long seq = 0;
  if (strcasecmp(bkcol, "#FFFFFF") == 0) {
  } else if (std::sscanf(bkcol, "#%x", &colour) == 1) {
    store_u32(m + message_row::background_kind, 1);
    store_u32(m + message_row::background_colour, colour);
  } else if (std::sscanf(bkcol, "%lld", &seq) == 1 && seq > 0) {
    uint64_t linked = link_image(handler, templ, uint64_t(seq));
    if (linked != 0) {
      store_u32(m + message_row::background_kind, 2);
      store_i64(m + message_row::background_image, int64_t(linked));
    }
  }
  db_expect(db_insert(server_tables[server_row::MESSAGE], m), "post_message() : db_insert(MESSAGE)");

  std::memcpy(topic + topic_row::last_message_dtf, now.data(), FORUM_DATE_SIZE);
  store_u32(topic + topic_row::message_count, load_u32(topic + topic_row::message_count) + 1);
  db_expect(db_update(server_tables[server_row::TOPIC], topic, "topic"),
            "post_message() : db_update(TOPIC)");

  char url[160];
  std::snprintf(url, sizeof url, "messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d#m%d", p, discussion,
                std::max(1, int(nr) - 99), int(nr), int(nr));
  reply = redirect_page(handler, url);
}
