// The discussion page: a range of messages between two copies of the
// command bar, with the small scripts that post moderation and reports.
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
#include "world/world.h"

namespace row = web_user_row;

namespace {

std::string range_link(uint32_t p, uint32_t d, int m1, int m2) {
  return "<a href=messages.html?a=4&p=" + std::to_string(p) + "&d=" + std::to_string(d) +
         "&m1=" + std::to_string(m1) + "&m2=" + std::to_string(m2) + ">";
}

void confirm_function(std::string& page, uint32_t language, const char* head, const char* fr,
                      const char* en, const char* de, const char* tail) {
  page += head;
  append_local(page, language, fr, en, de);
  page += tail;
}

// The neighbouring discussion in the given direction that the visitor may
// see, with its message count; false when none.
bool neighbour(uint32_t handler, uint32_t domain, uint32_t p, const uint8_t* start, uint16_t mode,
               uint32_t& id, uint32_t& count) {
  uint8_t key[discussion_table::row_size];
  std::memcpy(key, start, sizeof key);
  const char* index = p == 0 ? "all" : "last";
  const uint32_t panel = discussion_table::topic_id_of(start);
  int t = server_tables[server_row::DISCUSSION];
  while (db_found(db_retrieve(t, key, mode, index), "show_discussion() : db_retrieve(DISCUSSION)")) {
    if (discussion_table::domain_id_of(key) != domain) return false;
    if (p != 0 && discussion_table::topic_id_of(key) != panel) return false;
    if (is_author_hidden(handler, domain, load_i64(key + discussion_row::author))) continue;
    if (p == 0 && !topic_allows_view(handler, domain, discussion_table::topic_id_of(key))) continue;
    id = discussion_table::discussion_id_of(key);
    count = load_u32(key + discussion_row::message_count);
    return true;
  }
  return false;
}

}  // namespace

void read_discussion_page(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int m1, int m2,
                          std::string& page, discussion_page_rows& rows) {
  const web_user_reads reads;  // the page writes nothing
  const web_visitor& v = visitor_of(handler);
  const uint32_t language = v.language;
  const int8_t rank = visitor_rank(domain, handler);
  rows = discussion_page_rows{};
  begin_page(page);
  append_top_bar(page, handler, domain, localized(language, "Messages", "Messages", "Nachrichten"),
                 "messages.html", localized(language, "Groupes", "Groups", "Gruppen"), "/");
  open_columns(page, handler, domain, false, false);
  uint8_t* disc = rows.discussion;
  if (!read_discussion(domain, d, disc)) {
    page = redirect_page(handler, "messages.html?a=1&p=" + std::to_string(p) + "&s=-1");
    return;
  }
  const uint32_t panel = discussion_table::topic_id_of(disc);
  uint8_t* topic = rows.topic;
  if ((p != 0 && panel != p) || is_author_hidden(handler, domain, load_i64(disc + discussion_row::author)) ||
      !read_topic(domain, panel, topic) ||
      !forum_access_allows(handler, domain, int8_t(topic[topic_row::view_level]))) {
    page.clear();
    return;
  }
  const int n = int(load_u32(disc + discussion_row::message_count));
  const bool may_post = forum_access_allows(handler, domain, int8_t(topic[topic_row::post_level]));
  const bool moderator = rank >= 4 && may_post;
  const int64_t author = load_i64(disc + discussion_row::author);
  const bool closed = disc[discussion_row::closed] != 0;
  rows.done = false;
  rows.p = p;
  rows.d = d;
  rows.panel = panel;
  rows.m1 = m1;
  rows.m2 = m2;
  rows.n = n;
  rows.language = language;
  rows.rank = rank;
  rows.moderator = moderator;
  rows.closed = closed;
  rows.masked = is_discussion_masked(disc);
  rows.may_reply = may_post && !closed &&
                   (v.trust_level >= 10 || is_latest_discussion_of_panel(domain, d) ||
                    same_group_person(v.group_user, author));
  rows.up_found = neighbour(handler, domain, p, disc, db_greater, rows.up_id, rows.up_count);
  rows.down_found = neighbour(handler, domain, p, disc, db_less, rows.down_id, rows.down_count);
  rows.may_delete = moderator || (n == 1 && same_group_person(v.group_user, author));

  if (!(m1 >= 1 && m1 <= n && m2 >= m1 && m2 <= n)) return;
  rows.messages.reserve(size_t(m2 - m1 + 1));
  for (int i = m1; i <= m2; i++) {
    uint8_t m[message_table::row_size];
    need_message(domain, d, uint32_t(i), m);
    const int64_t writer = load_i64(m + message_row::author);
    if (is_author_hidden(handler, domain, writer)) continue;
    discussion_message_rows& r = rows.messages.emplace_back();
    r.nr = i;
    std::memcpy(r.message, m, sizeof m);
    uint8_t* u = r.writer;
    need_web_user(writer, u);
    const bool signaled = m[message_row::signaled] != 0;
    const bool deleted = m[message_row::deleted] != 0;
    r.report_masked =
        signaled && hours_since(reinterpret_cast<const char*>(m + message_row::signaled_dtf)) >= 3;
    r.is_writer = same_group_person(v.group_user, writer);
    r.writer_may_be_reported =
        !r.is_writer && rank >= 1 && member_rank_read(u + row::signature, domain) < 1;
    r.may_withdraw =
        signaled && !deleted &&
        (same_group_person(v.group_user, load_i64(m + message_row::signaled_by)) || moderator);
    r.deleted_by_writer = false;
    if (deleted) {
      const int64_t by = load_i64(m + message_row::deleted_by);
      r.deleted_by_writer = same_group_person(by, writer);
      if (!r.deleted_by_writer && rank >= 4) need_web_user(by, r.named);
    } else if (r.report_masked) {
      if (rank >= 4) need_web_user(load_i64(m + message_row::signaled_by), r.named);
    } else if (!u[row::forum_banned]) {
      r.text = load_message_text(load_u64(m + message_row::msg_id));
    }
  }
}

void write_discussion_page(uint32_t handler, const discussion_page_rows& rows, std::string& page) {
  if (rows.done) return;
  const uint32_t p = rows.p, d = rows.d, panel = rows.panel;
  const int m1 = rows.m1, m2 = rows.m2, n = rows.n;
  const uint32_t language = rows.language;
  const int8_t rank = rows.rank;
  const bool moderator = rows.moderator, closed = rows.closed;
  const uint8_t* topic = rows.topic;
  const uint8_t* disc = rows.discussion;

  char head[512];
  std::snprintf(head, sizeof head,
                "<script>function rq(m,f,p,ac){ if (confirm(m)) {  f.set('discussion_id', '%u');   "
                "var req = new Request(p, {method: 'POST', body: f});  fetch(req).then(function(resp) "
                "{ if (resp.ok) {  window.location.href='messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d#' + "
                "ac;  window.location.reload(true); }}); }}",
                d, panel, d, m1, m2);
  page += head;
  page += "function rqm(m,nr,p){ var f = new FormData(); f.set('message_nr', nr);  rq(m,f,p,'m'+nr);}";
  page += "function rqd(m,p){ var f = new FormData(); rq(m,f,p,'');}";
  page += "function rqu(m,u,p,nr){ var f = new FormData(); f.set('user_id', u);  rq(m,f,p,'m'+nr);}";
  confirm_function(page, language, "function sig(id) { rqm ('",
                   "Voulez-vous vraiment signaler ce message ?",
                   "Do you really want to report this message ?",
                   "Möchten Sie diese Nachricht wirklich melden ?", "',id,'signal_message.html'); }");
  confirm_function(page, language, "function desig(id) { rqm ('",
                   "Voulez-vous vraiment enlever le signalement de ce message ?",
                   "Do you really want to remove the flag from this message ?",
                   "Wollen Sie die Warnmeldung wirklich aus dieser Nachricht entfernen ?",
                   "',id,'designal_message.html'); }");
  confirm_function(page, language, "function delm(id) { rqm ('",
                   "Voulez-vous vraiment supprimer ce message ?",
                   "Do you really want to delete this message ?",
                   "Wollen Sie diese Nachricht wirklich löschen ?", "',id,'delete_message.html'); }");
  confirm_function(page, language, "function bann(u,nr) { rqu ('",
                   "Voulez-vous vraiment bannir cet utilisateur ?",
                   "Do you really want to ban this user ?",
                   "Wollen Sie diesen Benutzer wirklich sperren ?", "',u,'bann_user.html',nr); }");
  confirm_function(page, language, "function unban(u,nr) { rqu ('",
                   "Voulez-vous vraiment débannir cet utilisateur ?",
                   "Do you really want to unbann this user ?",
                   "Wollen Sie diesen Benutzer wirklich entsperren ?",
                   "',u,'unbann_user.html',nr); }");
  confirm_function(page, language, "function deld() { rqd ('",
                   "Voulez-vous vraiment supprimer cette discussion ?",
                   "Do you really want to delete this discussion ?",
                   "Wollen Sie diese Diskussion wirklich löschen ?", "','delete_discussion.html'); }");
  confirm_function(page, language, "function cl() { rqd ('",
                   "Voulez-vous vraiment clôturer cette discussion ?",
                   "Do you really want to close this discussion ?",
                   "Wollen Sie diese Diskussion wirklich beenden ?", "','close_discussion.html'); }");
  confirm_function(page, language, "function reop() { rqd ('",
                   "Voulez-vous vraiment ré-ouvrir cette discussion ?",
                   "Do you really want to reopen this discussion?",
                   "Wollen Sie diese Diskussion wirklich wieder eröffnen?",
                   "','reopen_discussion.html'); }");
  page += "</script>";

  page += "<table class=title1><tr><td><a href=messages.html>";
  append_local(page, language, "Panneaux des messages", "Message Panels", "Nachrichten Panels");
  page += "</a> : <a href=messages.html?a=1&p=" + std::to_string(panel) + "&d=0&s=-1>";
  append_stored_wide_text(page, topic + topic_row::name, topic_row::name_units);
  page += "</a> : ";
  if (rows.masked)
    page += "...";
  else
    append_stored_wide_text(page, disc + discussion_row::subject, discussion_row::subject_units);
  page += "</table>";

  // The command bar.
  std::string bar = "<table class=cmd><tr>";
  auto cell = [&](bool linked, const std::string& link, const std::string& label) {
    bar += "<td>";
    if (linked) bar += link;
    bar += label;
    if (linked) bar += "</a>";
  };
  auto text = [&](const char* fr, const char* en, const char* de) {
    std::string s;
    append_local(s, language, fr, en, de);
    return s;
  };
  {
    const int first_end = std::min(100, n);
    const bool linked = m1 != 1 || m2 != first_end;
    std::string link = range_link(p, d, 1, first_end);
    cell(linked, link, "&lt;&lt;");
    cell(linked, link, text("<Premier", "<First", "<Erste"));
  }
  if (m1 > 1) {
    const int k = std::min(100, m1 - 1);
    std::string link = range_link(p, d, m1 - k, std::min(m1 - k + 99, n));
    bar += "<td>" + link + "&lt;</a><td>" + link + "&lt;" + std::to_string(k) + " " +
           text("préc.", "prev.", "vor.") + "</a>";
  } else {
    bar += "<td>&lt;<td>&lt;" + text("préc.", "prev.", "vor.");
  }
  if (m2 < n) {
    const int k = std::min(100, n - m2);
    std::string link = range_link(p, d, std::max(m2 + k - 99, 1), m2 + k);
    bar += "<td>" + link + "&gt;</a><td>" + link + std::to_string(k) + " " +
           text("suiv.", "next.", "folg.") + "&gt;</a>";
  } else {
    bar += "<td>&gt;<td>" + text("suiv.", "next.", "folg.") + "&gt;";
  }
  {
    const int last_start = std::max(n - 99, 1);
    const bool linked = m1 != last_start || m2 != n;
    std::string link = range_link(p, d, last_start, n);
    cell(linked, link, "&gt;&gt;");
    cell(linked, link, text("Dernier>", "Last>", "Letzte>"));
  }
  {
    const bool linked = rows.may_reply;
    std::string link =
        "<a href=messages.html?a=5&p=" + std::to_string(panel) + "&d=" + std::to_string(d) + ">";
    cell(linked, link, text("Rép", "Rep", "Ant"));
    cell(linked, link, text("Répondre", "Reply", "Antworten"));
  }
  {
    bool found = rows.up_found;
    std::string link =
        found ? range_link(p, rows.up_id, std::max(int(rows.up_count) - 99, 1), int(rows.up_count)) : "";
    cell(found, link, "^");
    cell(found, link, text("Discussion ^", "Discussion ^", "Diskussion ^"));
    found = rows.down_found;
    link = found ? range_link(p, rows.down_id, std::max(int(rows.down_count) - 99, 1),
                              int(rows.down_count))
                 : "";
    cell(found, link, "v");
    cell(found, link, text("Discussion v", "Discussion v", "Diskussion v"));
  }
  {
    const bool linked = rows.may_delete;
    cell(linked, "<a href=javascript:deld();>", text("Sup", "Del", "lös"));
    cell(linked, "<a href=javascript:deld();>",
         text("Supprimer la discussion", "Delete the discussion", "Die Diskussion löschen"));
  }
  if (moderator) {
    if (!closed) {
      cell(true, "<a href=javascript:cl();>", text("Clôt", "Close", "abs"));
      cell(true, "<a href=javascript:cl();>",
           text("Clôturer la discussion", "Close the discussion", "Diskussion abschließen"));
    } else {
      cell(true, "<a href=javascript:reop();>", text("Réouv", "Reop", "eröf"));
      cell(true, "<a href=javascript:reop();>",
           text("Ré-ouvrir la discussion", "Reopen the discussion", "Diskussion eröffnen"));
    }
  }
  bar += "</table>";
  page += bar;

  const size_t shown = rows.messages.size();
  for (size_t k = 0; k < shown; k++) {
    const discussion_message_rows& r = rows.messages[k];
    const int i = r.nr;
    const uint8_t* m = r.message;
    const uint8_t* u = r.writer;
    const int64_t writer = load_i64(m + message_row::author);
    const bool ban_allowed = rank >= 4 && !u[row::logged_in];
    const char* posted = reinterpret_cast<const char*>(m + message_row::posted_dtf);
    const bool signaled = m[message_row::signaled] != 0;
    const bool deleted = m[message_row::deleted] != 0;
    const bool report_masked = r.report_masked;
    char buffer[256];
    page += "<table class=msgh id=m" + std::to_string(i) + "><tr>";
    for (int twice = 0; twice < 2; twice++) {
      page += "<td>";
      if (ban_allowed) {
        page += std::string("<a href=javascript:") + (u[row::forum_banned] ? "unban" : "bann") +
                "(" + std::to_string(int(writer)) + "," + std::to_string(i) + ");>";
      }
      append_author_row(report_masked, writer, u, page);
      if (ban_allowed) page += "</a>";
    }
    page += "<td>";
    append_short_date(posted, page, handler);
    page += "<td>";
    append_local(page, language, "Envoyé: ", "Sent: ", "Gesendet: ");
    append_full_date(posted, page, handler);
    const std::string link = "<td><a href=messages.html?a=4&p=" + std::to_string(p) +
                             "&d=" + std::to_string(d) + "&m1=" + std::to_string(i) +
                             "&m2=" + std::to_string(i) + ">";
    page += link + std::to_string(i) + " / " + std::to_string(n) + "</a>";
    page += link;
    append_local(page, language, "Message", "Message", "Nachricht");
    page += " " + std::to_string(i) + " ";
    append_local(page, language, "sur", "from", "von");
    page += " " + std::to_string(n) + "</a>";
    const bool is_writer = r.is_writer;
    const bool delete_allowed = !deleted && (moderator || is_writer);
    const bool report_allowed =
        r.writer_may_be_reported && days_since(posted) <= 31 && !signaled && !deleted;
    const bool withdraw_allowed = r.may_withdraw;
    for (int twice = 0; twice < 2; twice++) {
      page += "<td>";
      if (delete_allowed) {
        page += "<a href=javascript:delm(" + std::to_string(i) + ");>";
        append_local(page, language, "Effacer", "Delete", "Löschen");
        page += "</a>";
      }
    }
    for (int twice = 0; twice < 2; twice++) {
      page += "<td>";
      if (report_allowed) {
        page += "<a href=javascript:sig(" + std::to_string(i) + ");>";
        append_local(page, language, "Signaler", "Report", "Melden");
        page += "</a>";
      } else if (withdraw_allowed) {
        page += "<a href=javascript:desig(" + std::to_string(i) + ");>";
        append_local(page, language, "Enlever Signalement", "Remove Report", "Meldung Entfernen");
        page += "</a>";
      }
    }
    page += "</table>";
    const std::string plain = "<table class=msgb><tr><td><div>";
    if (deleted) {
      page += plain + "<div class=msginfo>";
      if (r.deleted_by_writer) {
        append_local(page, language, "ce message a été effacé par l'auteur",
                     "this message was deleted by the author",
                     "diese Nachricht wurde durch den Autor gelöscht");
      } else if (rank >= 4) {
        append_local(page, language, "ce message a été effacé par ",
                     "this message has been deleted by ", "diese Nachricht wurde gelöscht von ");
        append_author_row(false, load_i64(m + message_row::deleted_by), r.named, page);
      } else {
        append_local(page, language, "ce message a été effacé par un modérateur",
                     "this message has been deleted by a moderator",
                     "diese Nachricht wurde von einem Moderator gelöscht");
      }
      page += "</div>";
    } else if (report_masked) {
      page += plain + "<div class=msginfo>";
      if (rank >= 4) {
        append_local(page, language, "ce message a été effacé après signalement par ",
                     "this message has been deleted after reporting by ",
                     "diese Nachricht wurde gelöscht nach Meldung von ");
        append_author_row(false, load_i64(m + message_row::signaled_by), r.named, page);
      } else {
        append_local(page, language, "ce message a été effacé après signalement",
                     "this message has been deleted after reporting",
                     "diese Nachricht wurde nach Meldung gelöscht");
      }
      page += "</div>";
    } else if (u[row::forum_banned]) {
      page += plain + "<div class=msginfo>";
      append_local(page, language, "l'auteur de ce message a été banni",
                   "the author of this message has been banned",
                   "der Autor dieser Nachricht wurde verbannt");
      page += "</div>";
    } else {
      const uint32_t kind = load_u32(m + message_row::background_kind);
      page += "<table class=msgb";
      if (kind == 1) {
        std::snprintf(buffer, sizeof buffer, " style='background-color:#%06x'",
                      load_u32(m + message_row::background_colour));
        page += buffer;
      } else if (kind == 2) {
        std::snprintf(buffer, sizeof buffer, " style='background-image:url(/img/%lld.jpg)'",
                      static_cast<long long>(load_i64(m + message_row::background_image)));
        page += buffer;
      }
      page += "><tr><td><div>";
      page += r.text;
    }
    page += "</div></table>";
    if (i < m2) page += "<br>";
  }
  page += bar;
  if (closed) {
    page += "<br><div class=msginfo2>";
    append_local(page, language, "Cette discussion a été clôturée, vous ne pouvez plus y répondre.",
                 "This discussion has been closed, you can no longer reply.",
                 "Diese Diskussion wurde geschlossen, Sie können nicht mehr antworten.");
    page += "</div><br>";
  }
  close_columns(page);
  end_page(handler, page);
}

void show_discussion(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int m1, int m2,
                     std::string& page) {
  discussion_page_rows rows;
  read_discussion_page(handler, domain, p, d, m1, m2, page, rows);
  write_discussion_page(handler, rows, page);
}
