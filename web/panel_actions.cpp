// The owner's panel actions: add, move, delete and change a panel. Each
// runs in the POST router's transaction and answers nothing; a refusal
// changes nothing.
#include <cstdio>
#include <cstring>

#include "core/little_endian.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/parameters.h"
#include "web/web_text.h"

namespace {

int topics() { return server_tables[server_row::TOPIC]; }

bool scan_level(const char* text, int& level) {
  return std::sscanf(text, "%d", &level) == 1 && level >= 0 && level <= 6;
}

bool scan_unsigned(const char* text, uint32_t& value) {
  unsigned v = 0;
  if (std::sscanf(text, "%u", &v) != 1) return false;
  value = v;
  return true;
}

void store_panel_name(uint8_t* r, const char* utf8) {
  std::u16string name = utf8_to_utf16_string(utf8[0] ? utf8 : ".");
  if (name.size() > topic_row::name_units) name.resize(topic_row::name_units);
  std::memset(r + topic_row::name, 0, 2 * topic_row::name_units);
  store_wide_text(r + topic_row::name, topic_row::name_units, name);
}

// The highest value of the index's second field in the domain, plus 1.
uint32_t next_of(uint32_t domain, const char* index) {
  uint8_t r[topic_table::row_size] = {};
  topic_table::set_domain_id(r, domain);
  topic_table::set_topic_id(r, 0xFFFFFFFF);
  topic_table::set_order(r, 0xFFFFFFFF);
  if (!db_found(db_retrieve(topics(), r, db_less, index), "add_panel() : db_retrieve(TOPIC)") ||
      topic_table::domain_id_of(r) != domain)
    return 1;
  return (std::strcmp(index, "topic") == 0 ? topic_table::topic_id_of(r) : topic_table::order_of(r)) + 1;
}

std::u16string panel_event(const char* what, const uint8_t* r, uint32_t domain, int view, int post) {
  std::u16string text = utf8_to_utf16_string(std::string(what) + " '");
  text += load_stored_wide_text(r + topic_row::name, topic_row::name_units);
  text += utf8_to_utf16_string("' DOMAIN " + std::to_string(domain) + " RIGHTS " +
                               std::to_string(view) + " " + std::to_string(post));
  return text;
}

}  // namespace

void add_panel(uint32_t handler, uint32_t domain, const http_request& request) {
  if (visitor_rank(domain, handler) != 6) return;
  const uint32_t topic_id = next_of(domain, "topic");
  const uint32_t order = next_of(domain, "order");
  char name[200], view_text[2], post_text[2];
  get_post_parameter(request, "name", name, sizeof name, "");
  get_post_parameter(request, "view", view_text, sizeof view_text, "");
  get_post_parameter(request, "post", post_text, sizeof post_text, "");
  int view = 0, post = 0;
  if (!scan_level(view_text, view) || !scan_level(post_text, post)) return;
  uint8_t r[topic_table::row_size] = {};
  topic_table::set_domain_id(r, domain);
  topic_table::set_topic_id(r, topic_id);
  topic_table::set_order(r, order);
  store_panel_name(r, name);
  r[topic_row::view_level] = uint8_t(view);
  r[topic_row::post_level] = uint8_t(post);
  db_expect(db_insert(topics(), r), "add_panel() : db_insert(TOPIC)");
  log_forum_event(handler, panel_event("ADD PANEL", r, domain, view, post));
}

void move_panel(uint32_t handler, uint32_t domain, const http_request& request) {
  if (visitor_rank(domain, handler) != 6) return;
  char id_text[32], dir_text[3];
  get_post_parameter(request, "panel_id", id_text, sizeof id_text, "");
  get_post_parameter(request, "dir", dir_text, sizeof dir_text, "");
  uint32_t id = 0;
  int dir = 0;
  if (!scan_unsigned(id_text, id) || id == 0 || std::sscanf(dir_text, "%d", &dir) != 1 ||
      (dir != -1 && dir != 1))
    return;
  uint8_t r[topic_table::row_size];
  if (!read_topic(domain, id, r)) return;
  uint8_t other[topic_table::row_size];
  std::memcpy(other, r, sizeof other);
  if (!db_found(db_retrieve(topics(), other, dir == -1 ? db_less : db_greater, "order"),
                "move_panel() : db_retrieve(TOPIC)") ||
      topic_table::domain_id_of(other) != domain)
    return;
  const uint32_t mine = topic_table::order_of(r);
  topic_table::set_order(r, topic_table::order_of(other));
  db_expect(db_delete(topics(), other, "topic"), "move_panel() : db_delete(TOPIC)");
  topic_table::set_order(other, mine);
  db_expect(db_update(topics(), r, "topic"), "move_panel() : db_update(TOPIC)");
  db_expect(db_insert(topics(), other), "move_panel() : db_insert(TOPIC)");
}

void delete_panel(uint32_t handler, uint32_t domain, const http_request& request) {
  if (visitor_rank(domain, handler) != 6) return;
  char id_text[32];
  get_post_parameter(request, "panel_id", id_text, sizeof id_text, "");
  uint32_t id = 0;
  if (!scan_unsigned(id_text, id) || id == 0) return;
  uint8_t r[topic_table::row_size];
  if (!read_topic(domain, id, r)) return;
  if (load_u32(r + topic_row::message_count) != 0) return;
  db_expect(db_delete(topics(), r, "topic"), "delete_panel() : db_delete(TOPIC)");
}

void modify_panel(uint32_t handler, uint32_t domain, const http_request& request) {
  if (visitor_rank(domain, handler) != 6) return;
  char id_text[32], name[200], view_text[3], post_text[3];
  get_post_parameter(request, "panel_id", id_text, sizeof id_text, "");
  get_post_parameter(request, "name", name, sizeof name, "");
  get_post_parameter(request, "view", view_text, sizeof view_text, "");
  get_post_parameter(request, "post", post_text, sizeof post_text, "");
  uint32_t id = 0;
  int view = 0, post = 0;
  if (!scan_unsigned(id_text, id) || id == 0 || !scan_level(view_text, view) ||
      !scan_level(post_text, post))
    return;
  uint8_t r[topic_table::row_size];
  if (!read_topic(domain, id, r)) return;
  store_panel_name(r, name);
  r[topic_row::view_level] = uint8_t(view);
  r[topic_row::post_level] = uint8_t(post);
  db_expect(db_update(topics(), r, "topic"), "modify_panel() : db_update(TOPIC)");
  log_forum_event(handler, panel_event("MODIFY PANEL", r, domain, view, post));
}
