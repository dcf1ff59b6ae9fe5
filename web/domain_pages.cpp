// A domain's minichat page and its domain page.
#include <cstring>

#include "net/address.h"
#include "tables/domain5_table.h"
#include "web/pages.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"
#include "world/world.h"

const char minichat_script[] =
    "<script>const queryString = window.location.search;"
    "const urlParams = new URLSearchParams(queryString);"
    "var g_id = urlParams.get('id');"
    "var g_session = Math.floor(Math.random() * 2000000000);"
    "var g_lastrcv = -1;"
    "function add(line) {"
    " var t = document.getElementById('Chat'); t.deleteRow(0);"
    " var r = t.tBodies[0].insertRow(-1); var c = r.insertCell(0); c.innerHTML = line; }"
    "function sendRequest(line, then) {"
    " var f = new FormData(); f.set('id', g_id); f.set('session', g_session);"
    " f.set('dtf', Date.now()); f.set('lastrcv', g_lastrcv); f.set('line', line);"
    " fetch(new Request(location.origin + '/jchat.html', {method: 'POST', body: f}))"
    " .then(function(r) { if (!r.ok) throw 0; return r.text(); })"
    " .then(function(t) { var got = false;"
    "  if (t.length > 10) { var n = parseInt(t.substring(0, 10), 10);"
    "   if (n != g_lastrcv) { g_lastrcv = n; add(t.substring(10)); got = true; } }"
    "  if (then) then(got); })"
    " .catch(function() { add('!! SERVER ERROR !!'); }); }"
    "function myTimer() { sendRequest('', function(got) {"
    " setTimeout(myTimer, got ? 50 : 3000); }); }"
    "function sendit(e) {"
    " if (e && e.keyCode != 13) return true;"
    " var i = document.getElementsByName('fname')[0];"
    " if (i.value.length > 0) { sendRequest(i.value, null); i.value = ''; }"
    " return false; }";

void build_minichat_page(bool has_cabin, uint32_t domain, uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  const uint32_t l = v.language;
  begin_page(page);
  bool columns = domain_is_visible(handler, domain);
  if (columns) {
    std::string group = "/domain" + std::to_string(domain) + "/group.html";
    append_top_bar(page, handler, domain, localized(l, "Groupe", "Group", "Gruppe"), group.c_str(),
                   localized(l, "Groupes", "Groups", "Gruppen"), "/");
    open_columns(page, handler, domain, true, false);
  } else {
    const char* groups = localized(l, "Groupes", "Groups", "Gruppen");
    append_top_bar(page, handler, domain, groups, "/", groups, "/");
  }
  if (v.logged_in || !v.forum_banned) {
    if (has_cabin) {
      page += "<br><br><div class='chat-div'><table id='Chat'><tbody>";
      for (int i = 0; i < 18; i++) page += "<tr><td>&nbsp;</td>";
      page +=
          "</tbody><tfoot><tr><td></td></tr></tfoot></table><div onKeyPress='return "
          "sendit(event)'> <form id='form1' onsubmit='return false;'> &nbsp;<input maxlength=256 "
          "name='fname' class='chat-enter' value='' onclick='sendit(0)'/> </form> </div></div>";
      page += minichat_script;
      page += "add (\"";
      append_text(localized(l, "Bienvenue sur le Mini-Chat !", "Welcome to the Mini-Chat !",
                            "Willkommen auf dem Mini-Chat !"),
                  page);
      page += "\");add ('";
      if (!v.has_avatar)
        append_text(localized(l,
                              "Entrez un pseudo en haut \xe0 droite, puis tapez une ligne de texte pour chatter.",
                              "Enter a nickname on top right, then type a line of text to chat.",
                              "Geben Sie oben rechts einen Namen ein, dann tippen Sie eine Textzeile um zu chatten."),
                    page);
      else
        append_text(localized(l, "Tapez une ligne de texte pour chatter.", "Type a line of text to chat.",
                              "Tippen Sie eine Textzeile um zu chatten."),
                    page);
      page += "');myTimer(); </script>";
    } else {
      page += "<h3>";
      append_text(localized(l,
                            "Pour cr\xe9" "er un Mini-Chat, d\xe9posez une cabine t\xe9l\xe9phonique sur votre terrain.",
                            "To create a Mini-Chat, place a phone booth on your land.",
                            "Um einen Mini-Chat zu erstellen, stellen Sie eine Telefonzelle auf Ihr Grundst\xfc" "ck."),
                  page);
      page += "</h3>";
    }
  }
  if (columns) close_columns(page);
  end_page(handler, page);
}

void build_domain_page(uint32_t domain, uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  const uint32_t l = v.language;
  bool ipv6 = is_ipv6_address(v.address);
  begin_page(page);
  append_top_bar(page, handler, domain, localized(l, "Groupe", "Group", "Gruppe"), "group.html",
                 localized(l, "Groupes", "Groups", "Gruppen"), "/");
  open_columns(page, handler, domain, true, false);
  uint8_t row[domain5_table::row_size];
  if (read_domain_row(domain, row)) {
    page += "<div class=kerovadesc><h2>";
    append_stored_wide_text(page, row + domain5_table::name.offset, 32);
    page += "</h2>";
    append_photo(page, row + domain5_table::photo.offset);
    page += "<h3>";
    for (int i = 0; i < 4; i++) {
      append_stored_wide_text(page, row + domain5_table::text.offset + 64 * i, 32);
      page += "<br>";
    }
    page += "</h3></div><div class=kerovainvit>";
    if (row[domain5_table::listed] && row[domain5_table::has_landing]) {
      page += "<h3>";
      append_text(localized(l, "Visitez notre endroit avec un clic sur ", "Visit our place with a click on ",
                            "Besuchen Sie unseren Ort mit einem Klick auf "),
                  page);
      std::string host = web_hooks().own_host_name ? web_hooks().own_host_name(ipv6)
                                                   : std::string(ipv6 ? "[::1]" : "127.0.0.1");
      std::string link = "kerova://";
      append_escaped(link, host);
      if (web_hooks().udp_port != 13000) link += ":" + std::to_string(web_hooks().udp_port);
      link += "/domain" + std::to_string(domain);
      page += "<a href='" + link + "'>" + link + "</a></h3>";
    }
    page += "<h3>";
    page += localized(l, "<a href='/kerova/fr.html'>Installez Kerova ici</a>",
                      "<a href='/kerova/en.html'>Install Kerova here</a>",
                      "<a href='/kerova/de.html'>Installieren Sie Kerova hier</a>");
    page += "</h3></div>";
  }
  close_columns(page);
  end_page(handler, page);
}
