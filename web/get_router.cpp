// The GET router: the whole URL space of the site but the "/tz/" report.
#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/resources.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/http_handler.h"
#include "web/minichat.h"
#include "web/pages.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

// Builds a page inside a transaction, then sends it once the transaction
// has ended.
template <typename Build>
void send_built_page(connection_context& c, Build build) {
  std::string page;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "web_get_router()");
    build(page);
    transaction.commit_or_stop("web_get_router()");
  }
  (void)send_page(c, page);
}

void send_resource(connection_context& c, int id) {
  std::string_view bytes;
  if (web_resource_bytes(id, bytes) && !bytes.empty()) (void)send_page(c, bytes);
}

bool scans_as_icon(std::string_view path, unsigned& n) {
  std::string p(path);
  int used = 0;
  return std::sscanf(p.c_str(), "/icon%u.gif%n", &n, &used) == 1 && used == int(p.size());
}

void send_bytes(connection_context& c, const std::vector<uint8_t>& bytes) {
  (void)send_page(c, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

int query_number(const http_request& request, const char* name, const char* format) {
  char text[12];
  (void)get_query_parameter(request, name, text, sizeof text, "0");
  int value = 0;
  if (std::sscanf(text, format, &value) != 1) value = 0;
  return value;
}

// "/domainN/messages.html": the forum page of the query's a.
void forum_dispatch(uint32_t handler, connection_context& c, uint32_t domain,
                    const http_request& request) {
  const uint32_t a = uint32_t(query_number(request, "a", "%u"));
  const uint32_t p = uint32_t(query_number(request, "p", "%u"));
  const uint32_t d = uint32_t(query_number(request, "d", "%u"));
  const int s = query_number(request, "s", "%d");
  const int m1 = query_number(request, "m1", "%d");
  const int m2 = query_number(request, "m2", "%d");
  if (visitor_of(handler).observer && a != 0 && a != 1 && a != 4) return;
  switch (a) {
    case 0:
      send_built_page(c, [&](std::string& page) { show_forum_entry(handler, domain, false, page); });
      break;
    case 1:
    {
      std::string page;
      discussion_list_rows list;
      {
        db_transaction transaction;
        transaction.begin_or_stop(server_database, "web_get_router()");
        read_discussion_list(handler, domain, p, d, s, false, page, list);
        transaction.commit_or_stop("web_get_router()");
      }
      write_discussion_list(handler, list, page);
      (void)send_page(c, page);
      break;
    }
    case 2:
      send_built_page(c, [&](std::string& page) { show_editor_page(handler, domain, p, 0, page); });
      break;
    case 4:
    {
      // The rows are read in the transaction; the HTML is written after it.
      std::string page;
      discussion_page_rows rows;
      {
        db_transaction transaction;
        transaction.begin_or_stop(server_database, "web_get_router()");
        read_discussion_page(handler, domain, p, d, m1, m2, page, rows);
        transaction.commit_or_stop("web_get_router()");
      }
      write_discussion_page(handler, rows, page);
      (void)send_page(c, page);
      break;
    }
    case 5:
      send_built_page(c, [&](std::string& page) { show_editor_page(handler, domain, p, d, page); });
      break;
    case 6:
      send_built_page(c, [&](std::string& page) { show_reports_page(handler, domain, page); });
      break;
    case 20:
      send_built_page(c, [&](std::string& page) { show_panels_admin(handler, domain, page); });
      break;
    case 21:
      send_built_page(c, [&](std::string& page) { show_add_panel_form(handler, domain, page); });
      break;
    case 22:
      send_built_page(c, [&](std::string& page) { show_modify_panel_form(handler, domain, p, page); });
      break;
    default:
      break;
  }
}

// "/img/" and 32 hexadecimal digits and 4 characters: an image container;
// "/img/N.jpg": an uploaded forum image.
void send_image(uint32_t handler, connection_context& c, std::string_view path) {
  if (path.size() == 41) {
    uint8_t signature[16];
    for (int i = 0; i < 16; i++) {
      char pair[3] = {path[5 + 2 * i], path[6 + 2 * i], 0};
      unsigned b = 0;
      if (std::sscanf(pair, "%x", &b) != 1) b = 0;
      signature[i] = uint8_t(b);
    }
    std::vector<uint8_t> content;
    {
      db_transaction transaction;
      transaction.begin_or_stop(server_database, "web_get_router()");
      if (test_container_exists(11, signature)) content = retrieve_container(11, signature, 0);
      transaction.commit_or_stop("web_get_router()");
    }
    std::vector<uint8_t> image;
    if (!content.empty() && container_image_for_web(content, image)) send_bytes(c, image);
    return;
  }
  std::string p(path);
  long long n = 0;
  if (std::sscanf(p.c_str(), "/img/%lld.jpg", &n) == 1)
    send_bytes(c, forum_image_for_visitor(uint64_t(n), handler));
}

}  // namespace

// Any visitor can ask for these, so a resource the build left out is a
// missing page here, never the end of the process.
bool web_resource_bytes(int id, std::string_view& out) {
  out = {};
  const embedded_resource* r = find_resource(id, RESOURCE_TYPE_OWN);
  if (!r) {
    trace_printf("error: web_get_router() : the program holds no resource %d\n", id);
    return false;
  }
  out = {reinterpret_cast<const char*>(r->data), r->size};
  return true;
}

std::string home_redirect_page() {
  return "<!DOCTYPE html><html><head></head><body><script>document.location.href=\"/\";</script>"
         "</body></html>";
}

uint32_t parse_domain_path(std::string_view path, std::string& rest) {
  rest.clear();
  if (path.substr(0, 7) != "/domain") return 0;
  size_t digits = 0;
  while (7 + digits < path.size() && path[7 + digits] >= '0' && path[7 + digits] <= '9') digits++;
  if (digits < 1 || digits > 8) return 0;
  uint32_t domain = 0;
  for (size_t i = 0; i < digits; i++) domain = domain * 10 + uint32_t(path[7 + i] - '0');
  if (domain != 0) rest = std::string(path.substr(7 + digits, 255));
  return domain;
}

bool domain_is_visible(uint32_t handler, uint32_t domain) {
  uint8_t row[domain5_table::row_size];
  if (!read_domain_row(domain, row) || domain5_table::blocked_of(row)) return false;
  return forum_access_allows(handler, domain, int8_t(row[domain5_table::settings + 6]));
}

void web_get_router(uint32_t handler, connection_context& c, std::string_view path,
                    http_request& request) {
  if (handler >= WEB_SLOTS) fatal_check_failed("web_get_router() : handler number out of range");
  unsigned icon = 0;
  if (path.substr(0, 4) == "/tz/") return;
  if (path == "/default.html") {
    char text[12];
    (void)get_query_parameter(request, "id", text, sizeof text, "0");
    unsigned id = 0;
    if (std::sscanf(text, "%u", &id) != 1) id = 0;
    if (id > 0) {
      if (id == 15105) id = 4;
      bool has_cabin = domain_has_cabin(id);
      send_built_page(c, [&](std::string& page) { build_minichat_page(has_cabin, id, handler, page); });
    } else {
      send_built_page(c, [&](std::string& page) { build_portal_page(handler, page); });
    }
    return;
  }
  if (path == "/login.html") {
    std::string page;
    build_login_page(handler, page);
    (void)send_page(c, page);
    return;
  }
  if (path.substr(0, 7) == "/domain") {
    std::string rest;
    uint32_t domain = parse_domain_path(path, rest);
    if (domain == 0) {
      (void)send_page(c, home_redirect_page());
      return;
    }
    bool visible;
    {
      db_transaction transaction;
      transaction.begin_or_stop(server_database, "web_get_router()");
      visible = domain_is_visible(handler, domain);
      transaction.commit_or_stop("web_get_router()");
    }
    if (!visible) {
      (void)send_page(c, home_redirect_page());
    } else if (rest == "/kerova.html") {
      send_built_page(c, [&](std::string& page) { build_domain_page(domain, handler, page); });
    } else if (rest == "/group.html") {
      send_built_page(c, [&](std::string& page) { show_forum_entry(handler, domain, true, page); });
    } else if (rest == "/messages.html") {
      forum_dispatch(handler, c, domain, request);
    } else if (rest == "/search.html") {
      show_search_page(handler, c, domain, request);
    } else {
      (void)send_page(c, home_redirect_page());
    }
    return;
  }
  if (path == "/emoticons.html") {
    (void)send_page(c, emoticon_picker_page());
    return;
  }
  if (path == "/kerova3.css") {
    send_resource(c, 7000);  // the style sheet
    return;
  }
  if (path.size() == 11 && compare_no_case(path.data(), "/icon3d.jpg", 11) == 0) {
    send_resource(c, 7100);  // the 3D icon
    return;
  }
  if (path.substr(0, 5) == "/img/") {
    send_image(handler, c, path);
    return;
  }
  if (path == "/favicon.ico") {
    send_bytes(c, emoticon_icon_gif(0));
    return;
  }
  if (path.substr(0, 8) == "/kerova/") {
    std::vector<uint8_t> file;
    if (read_site_file(path.substr(8), file))
      (void)send_page(c, {reinterpret_cast<const char*>(file.data()), file.size()},
                      uint32_t(file.size() / 16000 + 1));
    return;
  }
  if (path == "/statistics.html") {
    send_built_page(c, [&](std::string& page) { build_statistics_page(handler, page); });
    return;
  }
  if (scans_as_icon(path, icon)) {
    send_bytes(c, emoticon_icon_gif(icon));
    return;
  }
  (void)send_page(c, home_redirect_page());
}
