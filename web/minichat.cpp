// Cabins, minichat sessions and the CABIN thread.
#include "web/minichat.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/fatal.h"
#include "core/format.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "net/address.h"
#include "tables/schema_server.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/tcp_service.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"
#include "world/world.h"

namespace {

struct cabin_record {
  uint32_t domain_id = 0;
  uint32_t active = 0;
  uint32_t counter = 0;
  char16_t state_letter = 0;
  std::deque<std::string> out_lines;
};

struct minichat_session {
  uint8_t address[16] = {};
  uint32_t session = 0;
  uint32_t deadline = 0;
  char16_t name[34] = {};
  uint32_t domain_id = 0;
  std::deque<std::string> lines;
  uint32_t seq = 0;
};

std::mutex cabin_lock;
// Connection and cabin threads may still run while the process exits: the
// tables are never destroyed, so no thread meets a freed table.
std::vector<cabin_record>& cabin_table = *new std::vector<cabin_record>;
std::vector<minichat_session>& minichat_session_table = *new std::vector<minichat_session>;
std::atomic<bool> cabins_from_anywhere{false};

uint32_t now_ms() {
  tick_deadline d;
  deadline_after_seconds(d, 0);
  return d;
}

bool passed(uint32_t deadline) { return uint32_t(deadline - now_ms()) > 2000000000u; }

void log_line(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string line = format_wide_string_v(format, args);
  va_end(args);
  if (web_hooks().event_log_line) web_hooks().event_log_line(line);
}

cabin_record* find_cabin(uint32_t domain) {
  for (auto& c : cabin_table)
    if (c.domain_id == domain) return &c;
  return nullptr;
}

std::u16string name_of(const char16_t name[34]) {
  size_t n = 0;
  while (n < 34 && name[n]) n++;
  return {name, n};
}

// The server's own addresses: loopback, or one of its interfaces.
bool is_own_address(const uint8_t address[16]) {
  if (cabins_from_anywhere || is_loopback_address(address)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    uint8_t a[16] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      a[10] = a[11] = 0xFF;
      std::memcpy(a + 12, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(a, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    own = std::memcmp(a, address, 16) == 0;
  }
  freeifaddrs(list);
  return own;
}

bool same_person(const minichat_session& a, const minichat_session& b) {
  return std::memcmp(a.address, b.address, 16) == 0 && a.domain_id == b.domain_id &&
         std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

// The name as a page shows it: it is free text of the visitor.
std::u16string escaped_name(const std::u16string& name) {
  std::string page;
  append_wide_text(page, name.c_str(), name.size());
  return utf8_to_utf16_string(page);
}

// The emoticon code at the start of the text, longest first: its picture
// number, or -1.
int emoticon_at(std::u16string_view text, size_t& length) {
  int best = -1;
  length = 0;
  for (const auto& row : emoticon_table) {
    size_t n = std::char_traits<char16_t>::length(row.code);
    if (n > length && n <= text.size() && text.compare(0, n, row.code) == 0) {
      best = row.id;
      length = n;
    }
  }
  return best;
}

struct shown_item {
  bool icon;
  char16_t unit;  // a character, or the icon number
};

}  // namespace

void accept_cabins_from_anywhere_for_tests(bool on) { cabins_from_anywhere = on; }

bool cabin_address_allowed(const uint8_t address[16]) { return is_own_address(address); }

int read_cabin_message(const uint8_t* prefix, uint32_t prefix_count, std::u16string& message,
                       connection_context& c) {
  uint8_t head[2] = {};
  uint32_t got = prefix_count < 2 ? prefix_count : 2;
  if (got) std::memcpy(head, prefix, got);
  message.clear();
  tick_deadline start_deadline, deadline;
  deadline_after_seconds(start_deadline, 1);
  while (got < 2) {
    uint32_t before = got;
    int r = TCP_receive(c.connection, {head, 2}, got);
    if (r < 0) return -1;
    if (got == 2) break;
    if (before == 0 && got == 0 && deadline_passed(start_deadline)) return 1;
    if (got > 0 && before == 0) deadline_after_seconds(deadline, 10);
    if (got > 0 && deadline_passed(deadline)) return -1;
    (void)TCP_wait_event(c.connection, 1);
  }
  if (prefix_count == 0 && got == 2) deadline_after_seconds(deadline, 10);
  if (prefix_count > 0) deadline_after_seconds(deadline, 10);
  uint32_t n = load_u16(head);
  if (n == 0 || n > CABIN_MESSAGE_MAX) return -1;
  std::vector<uint8_t> body(2 * n);
  uint32_t have = 0;
  while (have < 2 * n) {
    int r = TCP_receive(c.connection, body, have);
    if (r < 0) return -1;
    if (have == 2 * n) break;
    if (deadline_passed(deadline)) return -1;
    (void)TCP_wait_event(c.connection, 1);
  }
  for (uint32_t i = 0; i < n; i++) message += char16_t(load_u16(body.data() + 2 * i));
  return 0;
}

int send_cabin_message(std::u16string_view message, connection_context& c) {
  std::vector<uint8_t> bytes(2 + 2 * message.size());
  store_u16(bytes.data(), uint16_t(message.size()));
  for (size_t i = 0; i < message.size(); i++) store_u16(bytes.data() + 2 + 2 * i, message[i]);
  uint32_t sent = 0;
  tick_deadline deadline;
  deadline_after_seconds(deadline, 10);
  for (;;) {
    int r = TCP_send_some(c.connection, bytes, sent);
    if (sent >= bytes.size()) return 0;
    if (r < 0 || deadline_passed(deadline)) return -1;
    (void)TCP_wait_event(c.connection, 1);
  }
}

void post_line_to_sessions(std::u16string_view line, uint32_t domain) {
  std::string utf8 = utf16_to_utf8_string(line);
  if (utf8.size() > 33856) utf8.resize(33856);
  for (auto& s : minichat_session_table)
    if (s.domain_id == domain) s.lines.push_back(utf8);
}

std::vector<std::u16string> web_pieces_of_line(std::u16string_view line) {
  // Emoticon codes become icons; formatting codes are dropped.
  std::vector<shown_item> items;
  for (size_t i = 0; i < line.size() && items.size() < 1040;) {
    char16_t c = line[i];
    if (c == 0) break;
    if (c < 32) {
      i += c <= 3 ? 2 : c <= 7 ? 3 : 9;
      continue;
    }
    size_t n = 0;
    int id = emoticon_at(line.substr(i), n);
    if (id >= 0) {
      items.push_back({true, char16_t(id)});
      i += n;
    } else {
      items.push_back({false, c});
      i++;
    }
  }
  std::vector<std::u16string> pieces;
  size_t at = 0;
  while (at < items.size()) {
    size_t end = at + 50 < items.size() ? at + 50 : items.size();
    if (end < items.size()) {
      // Cut before the last blank after the piece's start, when there is one.
      size_t blank = end;
      while (blank > at + 1 && !(!items[blank - 1].icon && items[blank - 1].unit == u' ')) blank--;
      if (blank > at + 1) end = blank - 1;
    }
    std::string html;
    for (size_t k = at; k < end; k++) {
      const shown_item& it = items[k];
      if (it.icon) {
        html += "<img src=/icon" + std::to_string(unsigned(it.unit)) + ".gif>";
      } else if (it.unit <= 255) {
        char latin[2] = {char(it.unit), 0};
        char out[8];
        char utf8[4];
        size_t n = latin1_to_utf8(utf8, sizeof utf8 - 1, latin);
        utf8[n] = 0;
        html.append(out, html_escape(out, sizeof out, utf8));
      } else {
        char16_t u = it.unit;
        html += utf16_to_utf8_string({&u, 1});
      }
    }
    std::u16string piece = utf8_to_utf16_string(html);
    if (piece.size() > 11328) piece.resize(11328);
    pieces.push_back(piece);
    at = end;
  }
  return pieces;
}

void post_cabin_line_to_web(std::u16string_view line, uint32_t domain) {
  for (const auto& piece : web_pieces_of_line(line)) post_line_to_sessions(piece, domain);
}

bool domain_has_cabin(uint32_t domain) {
  std::lock_guard<std::mutex> lock(cabin_lock);
  return find_cabin(domain) != nullptr;
}

void cabin_connection(connection_context& c, const uint8_t prefix[2]) {
  const int h = int(c.handler);
  uint8_t address[16];
  uint16_t port = 0;
  if (TCP_query_remote_address(c.connection, address, port) != 0 || !is_own_address(address)) {
    trace_printf("error: connection %d : cabin refused from %s : close connection\n", h,
                 address_text(address).c_str());
    return;
  }
  std::u16string first;
  if (read_cabin_message(prefix, 2, first, c) != 0) {
    trace_printf("error: connection %d : could not read domain_id string : close connection\n", h);
    return;
  }
  std::string ascii;
  for (char16_t u : first) ascii += u < 128 ? char(u) : '?';
  unsigned domain = 0;
  if (std::sscanf(ascii.c_str(), "%u", &domain) != 1) {
    std::string shown = utf16_to_utf8_string(first);
    trace_printf("error: connection %d : could not parse domain_id string '%s' : close connection\n",
                 h, shown.c_str());
    return;
  }
  log_line(u"CABIN %u CONNECTED.", domain);
  {
    std::lock_guard<std::mutex> lock(cabin_lock);
    if (find_cabin(domain)) return;
    cabin_record record;
    record.domain_id = domain;
    cabin_table.push_back(std::move(record));
  }
  uint32_t keep_alive = now_ms() + CABIN_KEEP_ALIVE_MS;
  bool broken = false;
  while (!broken) {
    // What is due for the cabin is taken under the lock and sent after it.
    char16_t letter = 0;
    std::deque<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(cabin_lock);
      cabin_record* cabin = find_cabin(domain);
      letter = cabin->state_letter;
      cabin->state_letter = 0;
      if (cabin->active) lines.swap(cabin->out_lines);
    }
    if (letter && send_cabin_message({&letter, 1}, c) != 0) broken = true;
    for (const auto& l : lines) {
      if (broken) break;
      char16_t units[CABIN_MESSAGE_MAX];
      units[0] = u'L';
      size_t n = utf8_to_utf16(l, units + 1, CABIN_MESSAGE_MAX - 1);
      if (send_cabin_message({units, n + 1}, c) != 0) broken = true;
    }
    if (broken) break;
    std::u16string message;
    int r = read_cabin_message(nullptr, 0, message, c);
    if (r < 0) break;
    if (r == 0 && message == u"K") {
      keep_alive = now_ms() + CABIN_KEEP_ALIVE_MS;
    } else if (passed(keep_alive)) {
      break;
    }
    if (r == 0 && message.size() >= 2 && message[0] == u'L') {
      std::lock_guard<std::mutex> lock(cabin_lock);
      if (find_cabin(domain)->active) {
        log_line(u"OUTGOING LINE: MINICHAT <-- CABIN DOMAIN %u", domain);
        post_cabin_line_to_web(std::u16string_view(message).substr(1), domain);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(cabin_lock);
    for (size_t i = 0; i < cabin_table.size(); i++)
      if (cabin_table[i].domain_id == domain) {
        cabin_table.erase(cabin_table.begin() + long(i));
        break;
      }
  }
  log_line(u"CABIN %u DISCONNECTED.", domain);
}

void cabin_thread_pass() {
  std::lock_guard<std::mutex> lock(cabin_lock);
  for (auto& cabin : cabin_table) {
    uint32_t n = 0;
    for (const auto& s : minichat_session_table)
      if (s.domain_id == cabin.domain_id) n++;
    if (n > 0 && cabin.counter < 5) {
      cabin.counter++;
      if (cabin.counter == 1) {
        cabin.state_letter = u'A';
        log_line(u"CABIN %u ACTIVE ...", cabin.domain_id);
      }
      if (cabin.counter == 5) cabin.active = 1;
    } else if (n == 0 && cabin.active == 1) {
      cabin.counter--;
      if (cabin.counter == 0) {
        cabin.active = 0;
        cabin.state_letter = u'I';
        log_line(u"CABIN %u INACTIVE.", cabin.domain_id);
        cabin.out_lines.clear();
      }
    }
  }
  for (size_t i = minichat_session_table.size(); i-- > 0;) {
    minichat_session& s = minichat_session_table[i];
    if (!passed(s.deadline)) continue;
    bool other = false;
    for (size_t k = 0; k < minichat_session_table.size() && !other; k++)
      other = k != i && same_person(minichat_session_table[k], s);
    std::u16string name = name_of(s.name);
    uint32_t domain = s.domain_id, session = s.session;
    if (!other) {
      if (cabin_record* cabin = find_cabin(domain))
        cabin->out_lines.push_back(utf16_to_utf8_string(name) + " leaves");
      post_line_to_sessions(escaped_name(name) + u" leaves", domain);
    }
    log_line(u"CABIN %u > SESSION %u (%S) > CLOSE", domain, session, name.c_str());
    minichat_session_table.erase(minichat_session_table.begin() + long(i));
  }
}

namespace {
std::mutex cabin_thread_lock;  // guards cabin_thread and cabin_thread_stop
std::condition_variable cabin_thread_wake;
std::thread cabin_thread;
bool cabin_thread_stop = false;
}  // namespace

void start_cabin_thread() {
  std::lock_guard<std::mutex> g(cabin_thread_lock);
  if (cabin_thread.joinable()) return;
  cabin_thread_stop = false;
  cabin_thread = std::thread([] {
    std::unique_lock<std::mutex> wait(cabin_thread_lock);
    while (!cabin_thread_stop) {
      wait.unlock();
      cabin_thread_pass();
      wait.lock();
      cabin_thread_wake.wait_for(wait, std::chrono::milliseconds(1000),
                                 [] { return cabin_thread_stop; });
    }
  });
}

void stop_minichat_thread() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> g(cabin_thread_lock);
    cabin_thread_stop = true;
    ending = std::move(cabin_thread);
  }
  cabin_thread_wake.notify_all();
  if (ending.joinable()) ending.join();
}

void start_minichat_thread() {
  {
    std::lock_guard<std::mutex> lock(cabin_lock);
    cabin_table.clear();
    minichat_session_table.clear();
  }
  try {
    start_cabin_thread();
  } catch (...) {
    fatal_check_failed("start_minichat_thread() : cannot start the CABIN thread");
  }
}

void minichat_post(uint32_t handler, const char16_t* display_name, const http_request& request,
                   connection_context& c) {
  char id_text[12], session_text[12], last_text[20], line[401];
  get_post_parameter(request, "id", id_text, sizeof id_text, "0");
  get_post_parameter(request, "session", session_text, sizeof session_text, "0");
  get_post_parameter(request, "lastrcv", last_text, sizeof last_text, "0");
  get_post_parameter(request, "line", line, sizeof line, "");
  unsigned domain = 0, session = 0;
  int last = 0;
  (void)std::sscanf(id_text, "%u", &domain);
  (void)std::sscanf(session_text, "%u", &session);
  (void)std::sscanf(last_text, "%d", &last);
  if (domain == 15105) domain = 4;
  if (session == 0) return;

  // The domain row is read first, in its own transaction: the database
  // lock is never taken while cabin_lock is held.
  bool takes = false;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "minichat_post()");
    uint8_t row[domain5_table::row_size];
    takes = read_domain_row(domain, row) && domain5_table::blocked_of(row) == 0;
    transaction.commit_or_stop("minichat_post()");
  }
  if (!takes) return;

  const web_visitor& v = visitor_of(handler);
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(cabin_lock);
    cabin_record* cabin = find_cabin(domain);
    if (!cabin) return;
    minichat_session* s = nullptr;
    for (auto& x : minichat_session_table)
      if (x.session == session && x.domain_id == domain && std::memcmp(x.address, v.address, 16) == 0)
        s = &x;
    std::u16string name = name_of(display_name);
    if (!s) {
      if (name.empty()) return;
      minichat_session fresh;
      std::memcpy(fresh.address, v.address, 16);
      fresh.session = session;
      std::memcpy(fresh.name, display_name, sizeof fresh.name);
      fresh.domain_id = domain;
      minichat_session_table.push_back(std::move(fresh));
      s = &minichat_session_table.back();
      std::string address = address_text(v.address);
      std::u16string wide_address(address.begin(), address.end());
      log_line(u"CABIN %u > SESSION %u (%S) > NEW CALLER IP=%S:%u", domain, session, name.c_str(),
               wide_address.c_str(), unsigned(v.port));
      uint32_t same = 0;
      for (const auto& x : minichat_session_table) same += same_person(x, *s) ? 1 : 0;
      if (same == 1) {
        cabin->out_lines.push_back(utf16_to_utf8_string(name) + " joins");
        post_line_to_sessions(escaped_name(name) + u" joins", domain);
      }
    }
    s->deadline = now_ms() + MINICHAT_SESSION_MS;
    if (line[0]) {
      std::string out = utf16_to_utf8_string(name) + " : " + line;
      if (out.size() > 512) out.resize(512);
      cabin->out_lines.push_back(out);
      std::u16string wide_line = utf8_to_utf16_string(line);
      log_line(u"INCOMING LINE: MINICHAT SESSION %u --> CABIN ON DOMAIN %u", session, domain);
      log_line(u"%S", wide_line.c_str());
      std::u16string said = name + u" : " + wide_line;
      if (said.size() > 1024) said.resize(1024);
      post_cabin_line_to_web(said, domain);
    }
    if (uint32_t(last) == s->seq && !s->lines.empty()) {
      s->lines.pop_front();
      s->seq++;
    }
    if (!s->lines.empty()) {
      char seq[16];
      std::snprintf(seq, sizeof seq, "%010u", s->seq);
      reply = seq + s->lines.front();
    }
  }
  (void)send_page(c, reply, 3);
}

void clear_minichat_for_tests() {
  std::lock_guard<std::mutex> lock(cabin_lock);
  cabin_table.clear();
  minichat_session_table.clear();
}

std::vector<std::string> minichat_session_lines(uint32_t domain, uint32_t session) {
  std::lock_guard<std::mutex> lock(cabin_lock);
  for (const auto& s : minichat_session_table)
    if (s.domain_id == domain && s.session == session) return {s.lines.begin(), s.lines.end()};
  return {};
}

bool minichat_cabin_state(uint32_t domain, uint32_t& active, uint32_t& counter) {
  std::lock_guard<std::mutex> lock(cabin_lock);
  cabin_record* c = find_cabin(domain);
  if (!c) return false;
  active = c->active;
  counter = c->counter;
  return true;
}
