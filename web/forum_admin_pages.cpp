// The pages of moderators and owners: the reported messages, the panel
// list with its buttons and the two panel forms.
#include <algorithm>
#include <cstdio>

#include "core/little_endian.h"
#include "db/db_expect.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"

namespace {

void messages_frame(uint32_t handler, uint32_t domain, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  begin_page(page);
  append_top_bar(page, handler, domain, localized(language, "Messages", "Messages", "Nachrichten"),
                 "messages.html", localized(language, "Groupes", "Groups", "Gruppen"), "/");
  open_columns(page, handler, domain, false, false);
}

void append_level_label(std::string& page, uint32_t language, int level) {
  if (level < 0 || level > 6) return;
  const forum_access_level& l = forum_access_levels[level];
  append_text(localized(language, l.french, l.english, l.german), page);
}

const char* const send_form_script =
    "function get(f,s) { f.set(s, document.getElementById(s).value); } function sendRequest(){  "
    "var f = new FormData();  ";

void panel_form(uint32_t handler, uint32_t domain, const uint8_t* topic, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  page += "<script>";
  page += send_form_script;
  if (topic) page += "f.set('panel_id', '" + std::to_string(topic_table::topic_id_of(topic)) + "');  ";
  page += "get(f, 'name');   get(f, 'view');   get(f, 'post');   var req = new Request('";
  page += topic ? "modifypanel.html" : "addpanel.html";
  page +=
      "', {method: 'POST', body: f});  fetch(req).then(function(resp) { if (resp.ok) { "
      "document.location.href='messages.html?a=20'; } });}</script>";
  page += topic ? "<form class=modifypanel>" : "<form class=addpanel>";
  append_local(page, language, "Nom du panneau", "Name of the panel", "Name des Panels");
  page += ": <input type=text id=name maxlength=80 required autocomplete=off class=addpanel";
  if (topic) {
    page += " value='";
    append_stored_wide_text(page, topic + topic_row::name, topic_row::name_units);
    page += "'";
  }
  page += "><br><br>";
  for (int which = 0; which < 2; which++) {
    if (which == 0)
      append_local(page, language, "Qui peut voir les messages", "Who can view messages",
                   "Wer Nachrichten sehen kann");
    else
      append_local(page, language, "Qui peut poster des messages", "Who can post messages",
                   "Wer Nachrichten schreiben kann");
    page += which == 0 ? ": <select id=view>" : ": <select id=post>";
    const int current =
        topic ? int8_t(topic[which == 0 ? topic_row::view_level : topic_row::post_level]) : -1;
    for (int level = 0; level <= 6; level++) {
      page += "<option value=" + std::to_string(level);
      if (topic) page += std::string(" ") + (level == current ? "selected" : "");
      page += ">";
      append_level_label(page, language, level);
      page += "</option>";
    }
    page += "</select><br><br>";
  }
  page += "<div class=buttonpair><a class=submit_button href=# onclick='sendRequest();'>";
  if (topic)
    append_local(page, language, "Modifier Panneau", "Modify Panel", "Panel ändern");
  else
    append_local(page, language, "Ajouter Panneau", "Add Panel", "Panel hinzufügen");
  page +=
      "</a>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a class=cancel_button href=javascript:history.go(-1);>";
  append_local(page, language, "Annuler", "Cancel", "Abbrechen");
  page += "</a></div></form>";
}

void panels_frame(uint32_t handler, uint32_t domain, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  begin_page(page);
  const char* panels = localized(language, "Panneaux", "Panels", "Panels");
  append_top_bar(page, handler, domain, panels, "messages.html?a=20", panels, "messages.html?a=20");
  open_columns(page, handler, domain, false, false);
}

}  // namespace

void show_reports_page(uint32_t handler, uint32_t domain, std::string& page) {
  page.clear();
  if (visitor_rank(domain, handler) < 4) return;
  const uint32_t language = visitor_of(handler).language;
  messages_frame(handler, domain, page);
  page += "<table class=signaledlist><tr><th>";
  append_headings(page, language,
                  {{"Message", "Message", "Nachricht"},
                   {"Posté par", "Posted by", "gepostet von"},
                   {"Signalé par", "Signaled by", "gemeldet von"}});
  uint8_t r[signaled_table::row_size] = {};
  signaled_table::set_domain_id(r, domain);
  int t = server_tables[server_row::SIGNALED];
  for (int counted = 0; counted < 20 && db_found(db_retrieve(t, r, db_greater, "dtf"),
                                                 "show_reports_page() : db_retrieve(SIGNALED)");
       counted++) {
    if (signaled_table::domain_id_of(r) != domain) break;
    uint8_t topic[topic_table::row_size], disc[discussion_table::row_size], m[message_table::row_size];
    const uint32_t d = signaled_table::discussion_id_of(r), nr = signaled_table::message_nr_of(r);
    // Reports outliving their rows (see has_reports_to_moderate) are passed over.
    if (!read_topic(domain, load_u32(r + signaled_row::topic_id), topic) ||
        !forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level])) ||
        !read_discussion(domain, d, disc) || !read_message(domain, d, nr, m))
      continue;
    char link[200];
    std::snprintf(link, sizeof link,
                  "<tr><td><a href=messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d#m%d> %u / %u</a><td>",
                  discussion_table::topic_id_of(disc), d, std::max(int(nr) - 99, 1), int(nr),
                  int(nr), d, nr);
    page += link;
    append_author(false, load_i64(m + message_row::author), page);
    page += "<td>";
    append_author(false, load_i64(m + message_row::signaled_by), page);
  }
  page += "</table>";
  close_columns(page);
  end_page(handler, page);
}

void show_panels_admin(uint32_t handler, uint32_t domain, std::string& page) {
  const uint32_t language = visitor_of(handler).language;
  messages_frame(handler, domain, page);
  if (visitor_rank(domain, handler) == 6) {
    page +=
        "<script>function sendRequestMove(panel_id,dir){  var f = new FormData();  "
        "f.set('panel_id', panel_id);   f.set('dir', dir);   var req = new "
        "Request('movepanel.html', {method: 'POST', body: f});  fetch(req).then(function(resp) { "
        "if (resp.ok) { document.location.href='messages.html?a=20'; } });}function "
        "sendRequestDelete(panel_id){  var f = new FormData();  f.set('panel_id', panel_id);   var "
        "req = new Request('deletepanel.html', {method: 'POST', body: f});  "
        "fetch(req).then(function(resp) { if (resp.ok) { "
        "document.location.href='messages.html?a=20'; } });}</script>";
    page += "<div class=closepanel><a href='javascript:history.go(-1);'>";
    append_local(page, language, "Revenir", "Back", "Zurück");
    page += "</a></div><div class=butaddpanel><a href=messages.html?a=21>";
    append_local(page, language, "Ajouter un panneau", "Add a panel", "Ein Panel hinzufügen");
    page += "</a></div>";
    int t = server_tables[server_row::TOPIC];
    uint8_t r[topic_table::row_size] = {};
    topic_table::set_domain_id(r, domain);
    bool have = db_found(db_retrieve(t, r, db_greater, "order"), "show_panels_admin() : TOPIC") &&
                topic_table::domain_id_of(r) == domain;
    bool first = true;
    while (have) {
      uint8_t next[topic_table::row_size];
      std::copy(r, r + sizeof r, next);
      const bool follows = db_found(db_retrieve(t, next, db_greater, "order"),
                                    "show_panels_admin() : TOPIC") &&
                           topic_table::domain_id_of(next) == domain;
      const uint32_t id = topic_table::topic_id_of(r);
      page += "<table class=paneldetail><tr><td>";
      append_local(page, language, "Nom du Panneau", "Name of the panel", "Name des Panels");
      page += "<td>";
      append_stored_wide_text(page, r + topic_row::name, topic_row::name_units);
      page += "<tr><td>";
      append_local(page, language, "Nombre de messages", "Number of messages",
                   "Anzahl der Nachrichten");
      page += "<td>" + std::to_string(load_u32(r + topic_row::message_count)) + "<tr><td>";
      append_local(page, language, "Qui peut voir les messages", "Who can view messages",
                   "Wer Nachrichten sehen kann");
      page += "<td>";
      append_level_label(page, language, int8_t(r[topic_row::view_level]));
      page += "<tr><td>";
      append_local(page, language, "Qui peut poster des messages", "Who can post messages",
                   "Wer Nachrichten schreiben kann");
      page += "<td>";
      append_level_label(page, language, int8_t(r[topic_row::post_level]));
      page += "</table><br>";
      page += "<table class=listpanelsbuttons><tr><td><a class=submit_button href=messages.html?a=22&p=" +
              std::to_string(id) + ">";
      append_local(page, language, "Modifier", "Modify", "Ändern");
      page += "</a><td>";
      if (!first) {
        page += "<a class=submit_button href=# onclick='sendRequestMove(" + std::to_string(id) +
                ",-1);'>";
        append_local(page, language, "Monter", "Move Up", "Nach oben bewegen");
        page += "</a>";
      }
      page += "<td>";
      if (follows) {
        page += "<a class=submit_button href=# onclick='sendRequestMove(" + std::to_string(id) +
                ",1);'>";
        append_local(page, language, "Descendre", "Move Down", "Nach unten bewegen");
        page += "</a>";
      }
      page += "<td>";
      if (load_u32(r + topic_row::message_count) == 0) {
        page += "<a class=submit_button href=# onclick='sendRequestDelete(" + std::to_string(id) +
                ");'>";
        append_local(page, language, "Effacer", "Delete", "Löschen");
        page += "</a>";
      }
      page += "</table><br>";
      first = false;
      have = follows;
      std::copy(next, next + sizeof next, r);
    }
  }
  close_columns(page);
  end_page(handler, page);
}

void show_add_panel_form(uint32_t handler, uint32_t domain, std::string& page) {
  panels_frame(handler, domain, page);
  if (visitor_rank(domain, handler) == 6) panel_form(handler, domain, nullptr, page);
  close_columns(page);
  end_page(handler, page);
}

void show_modify_panel_form(uint32_t handler, uint32_t domain, uint32_t p, std::string& page) {
  panels_frame(handler, domain, page);
  uint8_t topic[topic_table::row_size];
  if (visitor_rank(domain, handler) == 6 && read_topic(domain, p, topic))
    panel_form(handler, domain, topic, page);
  close_columns(page);
  end_page(handler, page);
}
