// The POST router: who may post at all, then the action of the path.
#include <cstdio>

#include "core/fatal.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/minichat.h"
#include "web/reply.h"
#include "web/pages.h"
#include "web/parameters.h"
#include "web/visitor.h"

namespace {

template <typename Action>
void in_transaction(Action action) {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "web_post_router()");
  action();
  transaction.commit_or_stop("web_post_router()");
}

void forum_action(uint32_t handler, connection_context& c, uint32_t domain, const std::string& rest,
                  http_request& request) {
  char text[12];
  unsigned p = 0, d = 0;
  (void)get_query_parameter(request, "p", text, sizeof text, "0");
  if (std::sscanf(text, "%u", &p) != 1) p = 0;
  (void)get_query_parameter(request, "d", text, sizeof text, "0");
  if (std::sscanf(text, "%u", &d) != 1) d = 0;
  if (rest == "/addpanel.html") {
    in_transaction([&] { add_panel(handler, domain, request); });
  } else if (rest == "/movepanel.html") {
    in_transaction([&] { move_panel(handler, domain, request); });
  } else if (rest == "/deletepanel.html") {
    in_transaction([&] { delete_panel(handler, domain, request); });
  } else if (rest == "/modifypanel.html") {
    in_transaction([&] { modify_panel(handler, domain, request); });
  } else if (rest == "/newmessage.html") {
    std::string reply;
    in_transaction([&] { post_message(handler, domain, p, d, request, reply); });
    (void)send_page(c, reply);
  } else if (rest == "/delete_discussion.html") {
    in_transaction([&] { delete_discussion(handler, domain, request); });
  } else if (rest == "/close_discussion.html") {
    in_transaction([&] { set_discussion_closed(handler, domain, request, 1); });
  } else if (rest == "/reopen_discussion.html") {
    in_transaction([&] { set_discussion_closed(handler, domain, request, 0); });
  } else if (rest == "/delete_message.html") {
    in_transaction([&] { delete_message(handler, domain, request); });
  } else if (rest == "/signal_message.html") {
    in_transaction([&] { signal_message(handler, domain, request); });
  } else if (rest == "/designal_message.html") {
    in_transaction([&] { designal_message(handler, domain, request); });
  } else if (rest == "/bann_user.html") {
    in_transaction([&] { set_user_ban(handler, domain, request, 1); });
  } else if (rest == "/unbann_user.html") {
    in_transaction([&] { set_user_ban(handler, domain, request, 0); });
  } else if (rest == "/uploadpicture.html") {
    std::string reply;
    upload_picture(handler, request, reply);
    (void)send_page(c, reply);
  }
}

}  // namespace

void web_post_router(uint32_t handler, connection_context& c, std::string_view path,
                     http_request& request) {
  if (handler >= WEB_SLOTS) fatal_check_failed("web_post_router() : handler number out of range");
  const web_visitor& v = visitor_of(handler);
  if (v.observer || v.banned) return;
  if (path == "/jchat.html") {
    minichat_post(handler, v.display_name, request, c);
    return;
  }
  // The login page's scripts send these forms and go back by themselves; a
  // browser that submits one without them is sent home instead of being
  // left on an empty page.
  if (path == "/login1.html" || path == "/login2.html") {
    if (path == "/login1.html" && !v.logged_in) set_guest_name(handler, request);
    (void)send_page(c, home_redirect_page());
    return;
  }
  if (path.substr(0, 7) == "/domain") {
    std::string rest;
    uint32_t domain = parse_domain_path(path, rest);
    if (domain == 0) return;
    bool visible;
    {
      db_transaction transaction;
      transaction.begin_or_stop(server_database, "web_post_router()");
      visible = domain_is_visible(handler, domain);
      transaction.commit_or_stop("web_post_router()");
    }
    if (!visible) return;
    forum_action(handler, c, domain, rest, request);
  }
}
