// The first pages of a forum: the entry, the panel list and the discussion
// list a hundred at a time, with the page pieces every forum page shares
// (author cells, the two date forms, the redirect page).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/little_endian.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"

namespace row = web_user_row;

void append_local(std::string& page, uint32_t language, const char* french, const char* english,
                  const char* german) {
  append_escaped(page, language == 0 ? french : language == 2 ? german : english);
}

void append_headings(std::string& page, uint32_t language, std::initializer_list<local_text> heads) {
  bool first = true;
  for (const local_text& h : heads) {
    if (!first) page += "<th>";
    first = false;
    append_local(page, language, h.french, h.english, h.german);
  }
}

void append_author(bool masked, int64_t user, std::string& page) {
  uint8_t r[groupuser2_table::row_size];
  need_web_user(user, r);
  append_author_row(masked, user, r, page);
}

void append_author_row(bool masked, int64_t user, const uint8_t r[groupuser2_table::row_size],
                       std::string& page) {
  int icon = r[row::has_avatar] == 0 ? 52 : r[row::gender] == 0 ? 54 : 53;
  page += "<img src=/icon" + std::to_string(icon) + ".gif class=emoticon>";
  uint32_t language = load_u32(r + row::language);
  std::string number = "_";
  append_padded_decimal(number, int(user % 100000), 5);
  if (r[row::forum_banned]) {
    append_local(page, language, "banni", "banned", "Verbannt");
    page += number;
  } else if (masked) {
    append_local(page, language, "Invité", "Guest", "Gast");
    page += number;
  } else {
    append_stored_wide_text(page, r + row::display_name, 34);
  }
}

namespace {

std::string date_fields(const std::string& t) {
  return t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) + " " + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

void append_search_form(std::string& page, uint32_t language) {
  page +=
      "<td><form name=search class=search action=search.html><INPUT name=s class=searchtext "
      "type=text size=20 maxlength=80><a class=search_button "
      "href='javascript:onclick=document.search.submit();'>";
  append_local(page, language, "Rechercher", "Search", "Suchen");
  page += "</a></form></table>";
}

void frame(uint32_t handler, uint32_t domain, bool group, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  begin_page(page);
  if (group) {
    const char* g = localized(language, "Groupes", "Groups", "Gruppen");
    append_top_bar(page, handler, domain, g, "/", g, "/");
  } else {
    append_top_bar(page, handler, domain, localized(language, "Groupe", "Group", "Gruppe"),
                   "group.html", localized(language, "Groupes", "Groups", "Gruppen"), "/");
  }
  open_columns(page, handler, domain, false, group);
}

}  // namespace

void append_full_date(const char* dtf, std::string& page, uint32_t handler) {
  page += date_fields(to_local_dtf(dtf, handler));
}

void append_short_date(const char* dtf, std::string& page, uint32_t handler) {
  std::string now = forum_now_dtf();
  std::string n = to_local_dtf(now.c_str(), handler);
  std::string t = to_local_dtf(dtf, handler);
  if (n.compare(0, 8, t, 0, 8) == 0)
    page += t.substr(8, 2) + ":" + t.substr(10, 2);
  else if (n.compare(0, 4, t, 0, 4) == 0)
    page += t.substr(6, 2) + "/" + t.substr(4, 2);
  else
    page += t.substr(0, 4);
}

std::string redirect_page(uint32_t handler, const std::string& url) {
  std::string page = "<!DOCTYPE html><html><head><script>location.replace('" + url +
                     "');</script></head>";
  end_page(handler, page);
  return page;
}

void show_forum_entry(uint32_t handler, uint32_t domain, bool group, std::string& page) {
  uint32_t panel = 0;
  if (find_single_visible_panel(domain, handler, panel))
    show_discussion_list(handler, domain, panel, 0, -1, group, page);
  else
    show_panel_list(handler, domain, group, page);
}

void show_panel_list(uint32_t handler, uint32_t domain, bool group, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  const int8_t rank = visitor_rank(domain, handler);
  frame(handler, domain, group, page);
  page += "<table class=title1><tr><td>";
  append_local(page, language, "Panneaux des messages", "Message Panels", "Nachrichten Panels");
  append_search_form(page, language);
  page += "<font class=note>";
  append_local(page, language,
               "Ce groupe propose plusieurs panneaux de messages. Lequel voulez-vous afficher ?",
               "This group offers several message panels. Which one do you want to display ?",
               "Diese Gruppe umfasst mehrere Nachrichtenpanels. Welches wollen Sie anzeigen ?");
  page += "</font><br><br><table class=tab1><tr><th>";
  append_headings(page, language,
                  {{"Panneau de messages", "Message Panel", "Nachrichten Panel"},
                   {"Messages", "Messages", "Nachrichten"},
                   {"Dernier Message", "Last Message", "Letzte Nachricht"}});
  uint8_t r[topic_table::row_size] = {};
  topic_table::set_domain_id(r, domain);
  int t = server_tables[server_row::TOPIC];
  while (db_found(db_retrieve(t, r, db_greater, "order"), "show_panel_list() : db_retrieve(TOPIC)")) {
    if (topic_table::domain_id_of(r) != domain) break;
    if (!forum_access_allows(handler, domain, int8_t(r[topic_row::view_level]))) continue;
    page += "<tr><td><a href=messages.html?a=1&p=" + std::to_string(topic_table::topic_id_of(r)) +
            "&d=0&s=-1>";
    append_stored_wide_text(page, r + topic_row::name, topic_row::name_units);
    page += "</a><td>" + std::to_string(load_u32(r + topic_row::message_count)) + "<td>";
    if (r[topic_row::last_message_dtf] != 0)
      page += date_fields(std::string(reinterpret_cast<const char*>(r + topic_row::last_message_dtf),
                                      FORUM_DATE_SIZE));
  }
  page += "</table><br><table class=tab1foot><tr><td><a href=messages.html?a=1&p=0&d=0&s=-1>";
  append_local(page, language, "Afficher tous les panneaux simultanément",
               "Display all panels simultaneously", "Alle Panels gleichzeitig anzeigen");
  page += "</a><td>";
  if (rank >= 4 && has_reports_to_moderate(domain, handler)) {
    page += "<a href=messages.html?a=6>";
    append_local(page, language, "Modérer les signalements", "Moderate reports",
                 "Warnungen moderieren");
    page += "</a>";
  }
  page += "<td>";
  if (rank == 6) {
    page += "<a href='messages.html?a=20'>";
    append_local(page, language, "Gérer les panneaux", "Manage panels", "Panels verwalten");
    page += "</a>";
  }
  page += "</table><br>";
  close_columns(page);
  end_page(handler, page);
}

void read_discussion_list(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int s,
                          bool group, std::string& page, discussion_list_rows& list) {
  list = discussion_list_rows{};
  page.clear();
  if (s != -1 && s != 1) return;
  const web_user_reads reads;  // the list writes nothing
  const web_visitor& v = visitor_of(handler);
  const uint32_t language = v.language;
  const int8_t rank = visitor_rank(domain, handler);
  frame(handler, domain, group, page);
  uint8_t topic[topic_table::row_size];
  if (p != 0 && (!read_topic(domain, p, topic) ||
                 !forum_access_allows(handler, domain, int8_t(topic[topic_row::view_level])))) {
    page.clear();
    return;
  }
  page += "<table class=title1><tr><td><a href=messages.html>";
  append_local(page, language, "Panneaux des messages", "Message Panels", "Nachrichten Panels");
  page += "</a> : ";
  if (p == 0)
    append_local(page, language, "Tous les panneaux", "All Panels", "Alle Panels");
  else
    append_stored_wide_text(page, topic + topic_row::name, topic_row::name_units);
  append_search_form(page, language);

  uint8_t key[discussion_table::row_size] = {};
  if (d == 0) {
    discussion_table::set_domain_id(key, domain);
    discussion_table::set_topic_id(key, p);
    key[discussion_row::dtf] = 'A';
  } else if (!read_discussion(domain, d, key) ||
             (p != 0 && discussion_table::topic_id_of(key) != p)) {
    page.clear();
    return;
  }
  const char* index = p != 0 ? "last" : "all";
  const uint16_t mode = s == -1 ? db_less : db_greater;
  std::vector<std::vector<uint8_t>> rows;
  int t = server_tables[server_row::DISCUSSION];
  while (rows.size() < 101 && db_found(db_retrieve(t, key, mode, index),
                                       "show_discussion_list() : db_retrieve(DISCUSSION)")) {
    if (discussion_table::domain_id_of(key) != domain) break;
    if (p != 0 && discussion_table::topic_id_of(key) != p) break;
    if (is_author_hidden(handler, domain, load_i64(key + discussion_row::author))) continue;
    if (p == 0) {
      uint8_t other[topic_table::row_size];
      if (!read_topic(domain, discussion_table::topic_id_of(key), other) ||
          !forum_access_allows(handler, domain, int8_t(other[topic_row::view_level])))
        continue;
    }
    rows.emplace_back(key, key + discussion_table::row_size);
  }
  bool newer = s == -1 ? d != 0 : rows.size() == 101;
  bool older = s == -1 ? rows.size() == 101 : d != 0;
  if (rows.size() > 100) rows.resize(100);
  if (s == 1) std::reverse(rows.begin(), rows.end());

  std::string bar = "<table class=cmd-disc><tr>";
  std::string newer_link = "<a>", older_link = "<a>";
  if (!rows.empty()) {
    newer_link = "<a href=messages.html?a=1&p=" + std::to_string(p) + "&d=" +
                 std::to_string(discussion_table::discussion_id_of(rows.front().data())) + "&s=1>";
    older_link = "<a href=messages.html?a=1&p=" + std::to_string(p) + "&d=" +
                 std::to_string(discussion_table::discussion_id_of(rows.back().data())) + "&s=-1>";
  }
  auto cell = [&](bool linked, const std::string& link, const char* fr, const char* en,
                  const char* de, const char* tail) {
    bar += "<td>";
    if (linked) {
      bar += link;
      append_local(bar, language, fr, en, de);
      bar += tail;
      bar += "</a>";
    }
  };
  cell(newer, newer_link, "Disc", "Disc", "Disk", " ^");
  cell(newer, newer_link, "Discussion", "Discussion", "Diskussion", " ^");
  cell(older, older_link, "Disc", "Disc", "Disk", " v");
  cell(older, older_link, "Discussion", "Discussion", "Diskussion", " v");
  if (p == 0) {
    cell(true, "<a href=messages.html>", "Choisir panneau", "Select panel", "panel wählen", "");
    cell(true, "<a href=messages.html>", "Choisir un panneau", "Select a panel", "Ein panel wählen",
         "");
  } else {
    if (forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level])) &&
        (v.trust_level >= 10 || !started_discussion_today(domain, v.group_user))) {
      std::string link = "<a href=messages.html?a=2&p=" + std::to_string(p) + ">";
      cell(true, link, "Nouv discussion", "New discussion", "Neue Diskussion", "");
      cell(true, link, "Nouvelle discussion", "New discussion", "Neue Diskussion", "");
    }
    if (rank >= 4 && has_reports_to_moderate(domain, handler)) {
      cell(true, "<a href=messages.html?a=6>", "Modérer signalem.", "Moderate reports",
           "Warnungen moderier.", "");
      cell(true, "<a href=messages.html?a=6>", "Modérer les signalements", "Moderate reports",
           "Warnungen moderieren", "");
    }
    if (rank == 6) {
      cell(true, "<a href=messages.html?a=20>", "Gérer panneaux", "Manage panels",
           "Panels verwalten", "");
      cell(true, "<a href=messages.html?a=20>", "Gérer les panneaux", "Manage panels",
           "Panels verwalten", "");
    }
  }
  bar += "</table>";

  list.done = false;
  list.p = p;
  list.language = language;
  list.bar = std::move(bar);
  list.entries.reserve(rows.size());
  for (const auto& r : rows) {
    discussion_list_entry& e = list.entries.emplace_back();
    std::memcpy(e.discussion, r.data(), discussion_table::row_size);
    e.masked = is_discussion_masked(e.discussion);
    need_web_user(load_i64(e.discussion + discussion_row::author), e.author);
  }
}

void write_discussion_list(uint32_t handler, const discussion_list_rows& list, std::string& page) {
  if (list.done) return;
  const uint32_t p = list.p;
  const uint32_t language = list.language;
  const std::string& bar = list.bar;
  page += bar;
  page += "<table class=tab2><tr><th>";
  append_headings(page, language,
                  {{"Sujet", "Subject", "Betrifft"},
                   {"Messages", "Messages", "Nachrichten"},
                   {"Commencée par", "started by", "gestartet von"},
                   {"Dernière réponse", "Last response", "Letzte Antwort"},
                   {"Dern.", "Last", "Letz."}});
  for (const discussion_list_entry& e : list.entries) {
    const uint8_t* x = e.discussion;
    uint32_t n = load_u32(x + discussion_row::message_count);
    char link[160];
    std::snprintf(link, sizeof link, "<tr><td><a href=messages.html?a=4&p=%u&d=%u&m1=%d&m2=%u#m%u>",
                  p, discussion_table::discussion_id_of(x), std::max(int(n) - 99, 1), n, n);
    page += link;
    const bool masked = e.masked;
    if (masked)
      page += "...";
    else
      append_stored_wide_text(page, x + discussion_row::subject, discussion_row::subject_units);
    page += "</a><td>" + std::to_string(n) + "<td>";
    append_author_row(masked, load_i64(x + discussion_row::author), e.author, page);
    page += "<td>";
    append_full_date(reinterpret_cast<const char*>(x + discussion_row::dtf), page, handler);
    page += "<td>";
    append_short_date(reinterpret_cast<const char*>(x + discussion_row::dtf), page, handler);
  }
  page += "</table>";
  page += bar;
  close_columns(page);
  end_page(handler, page);
}

void show_discussion_list(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int s,
                          bool group, std::string& page) {
  discussion_list_rows list;
  read_discussion_list(handler, domain, p, d, s, group, page, list);
  write_discussion_list(handler, list, page);
}
