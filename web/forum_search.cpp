// The forum search: discussions whose subject and messages whose text hold
// every keyword, ignoring case and accents, newest discussions first. One
// search at a time (the search lock); the search reads the database in
// slices of about 60 ms with 100 ms between them, and sends what it found
// after each slice, outside the transaction.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/little_endian.h"
#include "core/text_compare.h"
#include "core/thread_owner.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "platform/clock.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"

namespace row = web_user_row;

namespace {

constexpr int KEYWORDS_MAX = 10;
constexpr size_t KEYWORD_BYTES = 64;
constexpr int RESULTS_MAX = 1000;
constexpr uint32_t SLICE_MS = 60, PAUSE_MS = 100;

// Guarded by search_lock: the keywords of the running search, where each
// was found in the text last tested, and its result count.
checked_mutex search_lock;
std::u16string keywords[KEYWORDS_MAX] KEROVA_GUARDED_BY(search_lock);
size_t keyword_positions[KEYWORDS_MAX] KEROVA_GUARDED_BY(search_lock);
int keyword_count KEROVA_GUARDED_BY(search_lock) = 0;
int result_count KEROVA_GUARDED_BY(search_lock) = 0;

bool all_keywords_found(const std::u16string& text) KEROVA_REQUIRES(search_lock) {
  for (int i = 0; i < keyword_count; i++) {
    size_t at = text.find(keywords[i]);
    if (at == std::u16string::npos) return false;
    keyword_positions[i] = at;
  }
  return true;
}

std::u16string fold(std::u16string s) {
  for (auto& c : s) c = to_upper_wide(fold_accented_letter(c));
  return s;
}

// The 100 entities html_to_text decodes, compared exactly.
struct entity {
  const char* name;
  uint16_t code;
};
const char* const latin1_names[95] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

int entity_code(std::string_view name) {
  if (name == "nbsp") return 32;
  if (name == "quot") return 34;
  if (name == "amp") return 38;
  if (name == "lt") return 60;
  if (name == "gt") return 62;
  for (int i = 0; i < 95; i++)
    if (name == latin1_names[i]) return 161 + i;
  return -1;
}

bool tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

void append_result_date(std::string& out, const uint8_t* disc, uint32_t handler) {
  append_full_date(reinterpret_cast<const char*>(disc + discussion_row::dtf), out, handler);
}

struct search_state {
  uint32_t handler;
  uint32_t domain;
  connection_context* c;
  std::string out;
  db_transaction transaction;
  uint32_t slice_start = 0;
};

void append_result_link(search_state& st, const uint8_t* disc, int m1, int m2,
                        const std::u16string& subject) {
  char link[160];
  std::snprintf(link, sizeof link, "<a href=messages.html?a=4&p=%u&d=%u&m1=%d&m2=%d>",
                discussion_table::topic_id_of(disc), discussion_table::discussion_id_of(disc), m1,
                m2);
  st.out += link;
  append_wide_text(st.out, subject.c_str(), subject.size());
  st.out += "</a> ";
  append_result_date(st.out, disc, st.handler);
}

void search_messages(search_state& st, const uint8_t* disc, const std::u16string& subject)
    KEROVA_REQUIRES(search_lock) {
  // One discussion's messages are read in one transaction, and nothing is written.
  const web_user_reads reads;
  const uint32_t d = discussion_table::discussion_id_of(disc);
  uint8_t m[message_table::row_size] = {};
  message_table::set_domain_id(m, st.domain);
  message_table::set_discussion_id(m, d);
  int t = server_tables[server_row::MESSAGE];
  while (result_count <= RESULTS_MAX &&
         db_found(db_retrieve(t, m, db_greater, "msg"), "search_messages() : db_retrieve(MESSAGE)")) {
    if (message_table::domain_id_of(m) != st.domain || message_table::discussion_id_of(m) != d) break;
    if (m[message_row::deleted]) continue;
    if (m[message_row::signaled] &&
        hours_since(reinterpret_cast<const char*>(m + message_row::signaled_dtf)) >= 3)
      continue;
    uint8_t u[groupuser2_table::row_size];
    need_web_user(load_i64(m + message_row::author), u);
    if (u[row::forum_banned]) continue;
    std::string text = load_message_text(load_u64(m + message_row::msg_id));
    html_to_text(text);
    text.resize(strnlen(text.c_str(), text.size()));
    if (!all_keywords_found(normalise_text(text))) continue;
    std::u16string plain = utf8_to_utf16_string(text);
    const size_t n = plain.size();
    size_t p = std::min(keyword_positions[0], n);
    size_t s = 0;
    if (p >= 25) {
      s = p - 25;
      while (s < p && plain[s] != u' ') s++;
      while (s < p && plain[s] == u' ') s++;
    }
    std::u16string excerpt = plain.substr(s, 100);
    if (excerpt.size() == 100) {
      size_t blank = excerpt.rfind(u' ');
      if (blank != std::u16string::npos) excerpt.resize(blank);
    }
    result_count++;
    st.out += "<div class=qresultm>";
    const int nr = int(message_table::message_nr_of(m));
    append_result_link(st, disc, nr, nr, subject);
    st.out += "<br>";
    append_wide_text(st.out, excerpt.c_str(), excerpt.size());
    st.out += "</div>";
  }
}

void search_domain(search_state& st) KEROVA_REQUIRES(search_lock) {
  st.slice_start = clock_read_tick();
  st.transaction.begin_or_stop(server_database, "search_domain()");
  uint8_t key[discussion_table::row_size] = {};
  discussion_table::set_domain_id(key, st.domain);
  key[discussion_row::dtf] = 'A';
  int t = server_tables[server_row::DISCUSSION];
  while (db_found(db_retrieve(t, key, db_less, "all"), "search_domain() : db_retrieve(DISCUSSION)")) {
    if (discussion_table::domain_id_of(key) != st.domain) break;
    uint8_t topic[topic_table::row_size];
    if (read_topic(st.domain, discussion_table::topic_id_of(key), topic) &&
        forum_access_allows(st.handler, st.domain, int8_t(topic[topic_row::view_level]))) {
      std::u16string subject =
          is_discussion_masked(key)
              ? std::u16string(u"...")
              : load_stored_wide_text(key + discussion_row::subject, discussion_row::subject_units);
      if (all_keywords_found(fold(subject))) {
        result_count++;
        st.out += "<div class=qresultd>";
        const uint32_t n = load_u32(key + discussion_row::message_count);
        append_result_link(st, key, 1, int(std::min<uint32_t>(100, n)), subject);
        st.out += "</div>";
      }
      search_messages(st, key, subject);
    }
    if (result_count > RESULTS_MAX) break;
    if (clock_read_tick() - st.slice_start > SLICE_MS) {
      // What is found so far goes out while the lock is free.
      st.transaction.give_way_or_stop("search_domain()", PAUSE_MS, [&st] {
        (void)send_page(*st.c, st.out);
        st.out.clear();
      });
      st.slice_start = clock_read_tick();
    }
  }
  st.transaction.commit_or_stop("search_domain()");
}

void append_search_form(std::string& page, uint32_t language, const char* name) {
  page += std::string("<form name=") + name +
          " class=search action=search.html><INPUT name=s class=searchtext type=text size=20 "
          "maxlength=80><a class=search_button href='javascript:onclick=document." +
          name + ".submit();'>";
  append_local(page, language, "Rechercher", "Search", "Suchen");
  page += "</a></form>";
}

}  // namespace

std::u16string normalise_text(std::string_view utf8) {
  size_t end = 0;
  while (end < utf8.size() && utf8[end] != 0) end++;
  return fold(utf8_to_utf16_string(utf8.substr(0, end)));
}

int parse_keywords(std::string_view query) KEROVA_REQUIRES(search_lock) {
  keyword_count = 0;
  for (auto& k : keywords) k.clear();
  size_t i = 0;
  while (keyword_count < KEYWORDS_MAX) {
    while (i < query.size() && query[i] == ' ') i++;
    if (i >= query.size()) break;
    size_t start = i;
    while (i < query.size() && query[i] != ' ') i++;
    std::string_view word = query.substr(start, std::min(KEYWORD_BYTES, i - start));
    std::u16string k = normalise_text(word);
    if (k.size() > 127) k.resize(127);
    keywords[keyword_count++] = k;
  }
  if (keyword_count == 0) return -1;
  int longest = 0;
  for (int k = 1; k < keyword_count; k++)
    if (keywords[k].size() > keywords[longest].size()) longest = k;
  std::swap(keywords[0], keywords[longest]);
  return 0;
}

void html_to_text(std::string& text) {
  const size_t size = text.size();
  const char* in = text.data();
  std::string out;
  out.reserve(size);
  bool pending = false;
  auto put = [&](std::string_view bytes) {
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += bytes;
  };
  auto at = [&](size_t i) -> char { return i < size ? in[i] : 0; };
  auto starts = [&](size_t i, std::string_view s) {
    return i + s.size() <= size && std::string_view(in + i, s.size()) == s;
  };
  auto skip_to_tag_end = [&](size_t i) {
    while (at(i) != 0) {
      char c = in[i++];
      if (c == '>') return i;
      if (c == '\'' || c == '"') {
        while (at(i) != 0 && at(i) != c && at(i) != '\n' && at(i) != '\r') i++;
        if (at(i) == c) i++;
      }
    }
    return i;
  };
  auto find_from = [&](size_t i, std::string_view s) {
    size_t f = std::string_view(in, size).find(s, i);
    return f == std::string_view::npos ? size : f;
  };
  size_t i = 0;
  while (i < size && in[i] != 0) {
    const unsigned char c = in[i];
    if (c <= 0x20) {
      pending = true;
      i++;
    } else if (c == '<') {
      if (at(i + 1) == '/') {
        i = skip_to_tag_end(i + 1);
        continue;
      }
      size_t j = i + 1;
      while (j - (i + 1) < 256 && tag_name_char(at(j))) j++;
      std::string_view name(in + i + 1, j - (i + 1));
      if (name == "script")
        j = find_from(j, "</script");
      else if (name == "style")
        j = find_from(j, "</style");
      else if (name.empty() && starts(j, "!--"))
        j = find_from(j + 3, "-->");
      i = skip_to_tag_end(j);
    } else if (c == '&') {
      size_t j = i + 1;
      int code = -1;
      if (at(j) == '#') {
        j++;
        uint32_t n = 0;
        size_t digits = 0;
        while (at(j) >= '0' && at(j) <= '9' && n <= 55296) {
          n = n * 10 + uint32_t(at(j) - '0');
          j++;
          digits++;
        }
        if (digits && at(j) == ';' && n >= 32 && n <= 55296) code = int(n);
      } else {
        size_t start = j;
        while (j - start < 7 && uint8_t(at(j)) >= 0x20 && at(j) != ';') j++;
        if (j > start && at(j) == ';') code = entity_code(std::string_view(in + start, j - start));
      }
      if (code < 0) {
        put("&");
        i++;
        continue;
      }
      i = j + 1;
      char16_t unit = char16_t(code);
      char utf8[8];
      size_t n = utf16_to_utf8({&unit, 1}, utf8, sizeof utf8);
      if (n == 0 || uint8_t(utf8[0]) <= 0x20)
        pending = true;
      else
        put({utf8, n});
    } else {
      put({in + i, 1});
      i++;
    }
  }
  text = out;
}

void show_search_page(uint32_t handler, connection_context& c, uint32_t domain,
                      const http_request& request) {
  const uint32_t language = visitor_of(handler).language;
  std::string page;
  begin_page(page);
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "show_search_page()");
    append_top_bar(page, handler, domain, localized(language, "Groupe", "Group", "Gruppe"),
                   "group.html", localized(language, "Groupes", "Groups", "Gruppen"), "/");
    open_columns(page, handler, domain, false, false);
    transaction.commit_or_stop("show_search_page()");
  }
  append_search_form(page, language, "search");
  (void)send_page(c, page);
  page.clear();
  char query[1025];
  (void)get_query_parameter(request, "s", query, sizeof query, "");
  {
    checked_lock hold(search_lock);
    search_state st{handler, domain, &c, {}, {}, 0};
    result_count = 0;
    st.out += "<div class=keyw>";
    append_local(st.out, language, "Recherche: ", "Search: ", "Suche: ");
    char escaped[5120];
    st.out.append(escaped, html_escape(escaped, sizeof escaped, query));
    st.out += "</div>";
    if (parse_keywords(query) < 0) {
      st.out += "<div class=queryresults>";
      append_local(st.out, language, "pas de mots-clés", "no keywords", "keine Schlüsselwörter");
      st.out += "</div>";
    } else {
      search_domain(st);
      st.out += "<div class=queryresults>";
      if (result_count == 0) {
        append_local(st.out, language, "pas de résultats", "no results", "keine Resultate");
      } else if (result_count == 1) {
        append_local(st.out, language, "1 résultat", "1 result", "1 Resultat");
      } else {
        st.out += std::to_string(result_count) + " ";
        append_local(st.out, language, "résultats", "results", "Resultate");
      }
      st.out += "</div>";
    }
    page = std::move(st.out);
    if (result_count > 0) append_search_form(page, language, "search2");
  }
  page += "<br><br>";
  close_columns(page);
  end_page(handler, page);
  (void)send_page(c, page);
}
