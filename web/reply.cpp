// Block writing and reading with deadlines, and the page skeleton.
#include "web/reply.h"

#include <cstdio>
#include <cstring>

#include "core/time.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "net/address.h"
#include "tables/domain5_table.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"

int write_tcpip_block(connection_context& c, const uint8_t* bytes, size_t n, uint32_t seconds,
                      bool more_follows) {
  uint32_t sent = 0;
  tick_deadline deadline;
  deadline_after_seconds(deadline, seconds);
  for (;;) {
    int r = TCP_send_some(c.connection, {bytes, n}, sent, more_follows);
    if (sent >= n) return 0;
    if (r < 0) {
      if (c.trace) {
        if (r == TCP_CONNECTION_LOST)
          trace_printf("handler %d : write cancelled by broken connection\n", int(c.handler));
        else
          trace_printf("error: handler %d : write_tcpip_block() returned %d\n", int(c.handler), r);
      }
      return -1;
    }
    if (deadline_passed(deadline)) {
      if (c.trace)
        trace_printf("handler %d : write cancelled after waiting %u secs\n", int(c.handler),
                     seconds);
      return -1;
    }
    (void)TCP_wait_event(c.connection, seconds);
  }
}

int read_tcpip_block(connection_context& c, uint8_t* buffer, uint32_t n, uint32_t seconds) {
  uint32_t received = 0;
  tick_deadline deadline;
  deadline_after_seconds(deadline, seconds);
  for (;;) {
    int r = received < n ? TCP_receive(c.connection, {buffer, n}, received) : 0;
    if (received >= n) return 0;
    if (r < 0) {
      if (c.trace) {
        if (r == TCP_CONNECTION_LOST)
          trace_printf("handler %d : read cancelled by broken connection\n", int(c.handler));
        else
          trace_printf("error: handler %d : TCP_receive() returned %d\n", int(c.handler), r);
      }
      return -1;
    }
    if (deadline_passed(deadline)) {
      if (c.trace)
        trace_printf("handler %d : read cancelled after waiting %u secs\n", int(c.handler),
                     seconds);
      return -1;
    }
    (void)TCP_wait_event(c.connection, seconds);
  }
}

int send_page(connection_context& c, std::string_view page, uint32_t seconds) {
  if (page.empty()) return 0;
  return CS_write(c.connection, {reinterpret_cast<const uint8_t*>(page.data()), page.size()},
                  seconds);
}

const char* localized(uint32_t language, const char* french, const char* english,
                      const char* german) {
  return language == 0 ? french : language == 2 ? german : english;
}

std::string utc_date_text() {
  date_time_record now{};
  get_utc_date_time(now);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
  return text;
}

void begin_page(std::string& page) {
  page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><link rel=stylesheet type=\"text/css\" "
      "href=\"/kerova3.css\"></head><body>\r\n";
}

void append_text(const char* text, std::string& page) {
  char utf8[2048];
  size_t n = latin1_to_utf8(utf8, sizeof utf8 - 1, text);
  utf8[n] = 0;
  char escaped[10240];
  size_t m = html_escape(escaped, sizeof escaped, utf8);
  page.append(escaped, m);
}

void append_top_bar(std::string& page, uint32_t handler, uint32_t domain, const char* text1,
                    const char* url1, const char* text2, const char* url2) {
  const web_visitor& v = visitor_of(handler);
  std::string title;
  if (domain == 0) {
    append_text(localized(v.language, "Serveur", "Server", "Server"), title);
    title += ' ';
    std::string host = web_hooks().own_host_name ? web_hooks().own_host_name(is_ipv6_address(v.address))
                                                 : std::string("127.0.0.1");
    append_escaped(title, host);
    if (web_hooks().udp_port != 13000) title += ":" + std::to_string(web_hooks().udp_port);
  } else {
    uint8_t row[domain5_table::row_size] = {};
    domain5_table::set_domain_id(row, domain);
    int t = server_tables[server_row::DOMAIN5];
    if (db_found(db_retrieve(t, row, db_equal, "primary"), "append_top_bar() : db_retrieve(DOMAIN5)"))
      append_stored_wide_text(title, row + domain5_table::name.offset, 32);
  }
  if (title.size() > 1023) title.resize(1023);
  if (title.empty()) title = "-";
  page += "<div class=topbar0><div class=bar-title0>" + title + "</div></div><div class=topbar>";
  page += std::string("<div class=bar-link0><a href='") + url1 + "'>";
  append_text(text1, page);
  page += std::string("</a></div><div class=bar-link><a href='") + url2 + "'>";
  append_text(text2, page);
  page += "</a></div><div class=bar-login><a href=\"/login.html\">";
  int icon = v.has_avatar == 0 ? 52 : v.gender == 0 ? 54 : 53;
  page += "<img src=/icon" + std::to_string(icon) + ".gif class=emoticon>";
  append_wide_text(page, v.display_name, 34);
  page += "</a></div><div class=bar-title>" + title +
          "</div><div class=bar-title2>&nbsp;</div></div>";
}

void append_domain_links(std::string& page, bool prefix, uint32_t domain, uint32_t handler) {
  const web_visitor& v = visitor_of(handler);
  std::string p = prefix ? "/domain" + std::to_string(domain) + "/" : "";
  page += "<a href='" + p + "messages.html'>" +
          localized(v.language, "Messages", "Messages", "Nachrichten") + "</a><br>";
  page += "<a href='" + p + "kerova.html'>" + localized(v.language, "Chat 3D", "3D Chat", "3D Chat") +
          "</a><br>";
  page += "<a href='/?id=" + std::to_string(domain) + "'>Mini-Chat</a><br>";
}

void open_columns(std::string& page, uint32_t handler, uint32_t domain, bool domain_links,
                  bool group_layout) {
  const char* suffix = group_layout ? "g" : "";
  page += "<section class='container'>";
  page += std::string("<div id='col-1") + suffix + "'>";
  append_domain_links(page, domain_links, domain, handler);
  page += std::string("</div><div id='col-2") + suffix + "'></div><div id='col-3" + suffix + "'>";
  page += "<br>";
}

void close_columns(std::string& page) { page += "</div></section>"; }

void end_page(uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  if (v.filled && utc_date_text() != std::string(v.tz_date, strnlen(v.tz_date, 8)))
    page +=
        "<script>fetch(new Request(\"/tz/\" + new Date().getTimezoneOffset() + "
        "\".html\"));</script>";
  page += "</body></html>";
}

void append_photo(std::string& page, const uint8_t signature[16]) {
  static const uint8_t zero[16] = {};
  if (std::memcmp(signature, zero, 16) == 0) return;
  char hex[33];
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", signature[i]);
  page += std::string("<img src=/img/") + hex + ".jpg class=domain_photo>";
}
