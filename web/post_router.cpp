// The POST router: who may post at all, then the action of the path.
#include <cstdio>

#include "core/fatal.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "web/minichat.h"
#include "web/pages.h"
#include "web/parameters.h"
#include "web/visitor.h"

void web_post_router(uint32_t handler, connection_context& c, std::string_view path,
                     http_request& request) {
  if (handler >= WEB_SLOTS) fatal_check_failed("web_post_router() : handler number out of range");
  const web_visitor& v = visitor_of(handler);
  if (v.observer || v.banned) return;
  if (path == "/jchat.html") {
    minichat_post(handler, v.display_name, request, c);
    return;
  }
  if (path == "/login1.html") {
    if (!v.logged_in) set_guest_name(handler, request);
    return;
  }
  if (path.substr(0, 7) == "/domain") {
    std::string rest;
    uint32_t domain = parse_domain_path(path, rest);
    if (domain == 0) return;
    bool visible;
    {
      db_transaction transaction;
      db_expect(transaction.begin(server_database), "web_post_router() : db_begin_transaction()");
      visible = domain_is_visible(handler, domain);
      db_expect(transaction.commit(), "web_post_router() : db_end_transaction()");
    }
    if (!visible) return;
    // The panel, message and moderation actions come with the forum; until
    // then every action path of a domain changes nothing.
    (void)rest;
  }
}
