// The portal: greeting, installer links, the groups ranked by their forum
// messages and the other servers ranked by their recent traffic.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db_expect.h"
#include "net/address.h"
#include "tables/domain5_table.h"
#include "tables/schema_server.h"
#include "tables/server_url2_table.h"
#include "tables/topic_table.h"
#include "web/pages.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web_text.h"
#include "world/world.h"

namespace {

namespace su = server_url2_table;

struct activity {
  uint32_t domain;
  uint32_t messages;
};
struct server_entry {
  uint8_t key[16];
  float score;
};

constexpr uint32_t TOPIC_MESSAGE_COUNT = 172;

int address_kind_of_row(const uint8_t* row) { return row[su::host.offset] == '[' ? 2 : 1; }

// The address record of the server to show: the one of the asked kind, else
// the newest.
bool find_server_url_by_id(int kind, const uint8_t id[8], uint8_t* out) {
  int t = server_tables[server_row::SERVER_URL2];
  uint8_t r[su::row_size] = {};
  std::memcpy(r + su::id.offset, id, 8);
  bool have = false;
  uint32_t newest = 0;
  for (;;) {
    if (!db_found(db_retrieve(t, {r, su::row_size}, db_greater, "ID"),
                  "find_server_url_by_id() : db_retrieve(SERVER_URL2)"))
      break;
    if (std::memcmp(r + su::id.offset, id, 8) != 0) break;
    uint32_t time = load_u32(r + su::information_time.offset);
    bool same_kind = address_kind_of_row(r) == kind;
    bool out_same_kind = have && address_kind_of_row(out) == kind;
    if (!have || (same_kind && !out_same_kind) || (same_kind == out_same_kind && time > newest)) {
      std::memcpy(out, r, su::row_size);
      newest = time;
      have = true;
    }
  }
  return have;
}

void append_lines(std::string& page, const uint8_t* lines) {
  for (int i = 0; i < 4; i++) {
    append_stored_wide_text(page, lines + 64 * i, 32);
    page += "<br>";
  }
}

}  // namespace

void build_portal_page(uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  const uint32_t l = v.language;
  int kind = is_ipv6_address(v.address) ? 2 : 1;
  begin_page(page);
  append_top_bar(page, handler, 0, "", "", "", "");

  std::vector<activity> groups;
  {
    int t = server_tables[server_row::TOPIC];
    uint8_t r[topic_table::row_size] = {};
    int mode = db_first;
    while (db_found(db_retrieve(t, r, uint16_t(mode), "topic"), "send_portal_page() : db_retrieve(TOPIC)")) {
      mode = db_greater;
      uint32_t domain = load_u32(r + topic_table::domain_id.offset);
      if (!domain_is_visible(handler, domain)) continue;
      uint32_t count = load_u32(r + TOPIC_MESSAGE_COUNT);
      if (!groups.empty() && groups.back().domain == domain)
        groups.back().messages += count;
      else
        groups.push_back({domain, count});
    }
  }

  page += "<div class=portal-a>";
  append_text(localized(l, "Bienvenue sur notre serveur 3D !", "Welcome on our 3D server !",
                        "Willkommen auf unserem 3D Server !"),
              page);
  page += "</div><br><div class=portal-aa>";
  append_text(localized(l, "Pour visiter notre monde virtuel, installez ",
                        "To visit our virtual world, install ",
                        "Um unsere virtuelle Welt zu besuchen, installieren Sie "),
              page);
  page += localized(l, "<a href='/kerova/fr.html'>le logiciel Kerova</a>",
                    "<a href='/kerova/en.html'>the Kerova software</a>",
                    "<a href='/kerova/de.html'>die Kerova Software</a>");
  page += "</div><div class=portal-aa>";
  append_text(localized(l, "Pour inviter des amis, donnez-leur le lien de cette page.",
                        "To invite friends, give them the link of this page.",
                        "Um Freunde einzuladen, geben Sie ihnen den Link zu dieser Seite."),
              page);
  page += "</div><div class=portal-aa>";
  page += localized(l, "<a href='/kerova/fr.html#tutorials'>Tutoriels d'aide</a>",
                    "<a href='/kerova/en.html#tutorials'>Help tutorials</a>",
                    "<a href='/kerova/de.html#tutorials'>Hilfe-Tutorials</a>");
  page += "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a href='/statistics.html'>";
  page += localized(l, "Statistiques", "Statistics", "Statistiken");
  page += "</a></div><br>";

  std::stable_sort(groups.begin(), groups.end(),
                   [](const activity& a, const activity& b) { return a.messages > b.messages; });
  int shown = 0;
  for (const auto& g : groups) {
    uint8_t row[domain5_table::row_size];
    if (!read_domain_row(g.domain, row)) fatal_check_failed("send_portal_page() : DOMAIN5 row gone");
    if (domain5_table::blocked_of(row)) continue;
    if (shown == 0) {
      page += "<div class=portal-b>";
      append_text(localized(l, "Nous vous proposons les groupes suivants :",
                            "We offer the following groups :", "Wir bieten die folgenden Gruppen an :"),
                  page);
      page += "</div><div class=portal-c>";
    }
    shown++;
    bool hide = domain5_table::adult_of(row) && !v.adult_ok;
    page += "<div class=portal-d><div class=portal-e><a href=domain" + std::to_string(g.domain) +
            "/group.html>";
    append_stored_wide_text(page, row + domain5_table::name.offset, 32);
    page += "<br>";
    if (!hide) append_photo(page, row + domain5_table::photo.offset);
    page += "</a></div><div class=portal-f>";
    if (hide) {
      page += "<br><br><br><br>";
    } else {
      append_lines(page, row + domain5_table::text.offset);
    }
    page += "</div></div>";
  }
  if (shown) page += "</div>";

  // Servers, each id once, with a score that halves every day.
  std::vector<server_entry> servers;
  {
    uint32_t now = uint32_t(get_unique_time_stamp() / 3000000000LL);
    int t = server_tables[server_row::SERVER_URL2];
    uint8_t r[su::row_size] = {};
    int mode = db_first;
    while (db_found(db_retrieve(t, {r, su::row_size}, uint16_t(mode), "ID"),
                    "send_portal_page() : db_retrieve(SERVER_URL2)")) {
      mode = db_greater;
      uint8_t chosen[su::row_size];
      if (find_server_url_by_id(kind, r + su::id.offset, chosen)) {
        uint16_t port = load_u16(chosen + su::port.offset);
        if (port >= 13000 && port < 14000 && chosen[su::own_address.offset] == 0) {
          server_entry e;
          std::memcpy(e.key, chosen, 16);
          float traffic = load_f32(chosen + su::traffic.offset);
          uint32_t at = load_u32(chosen + su::information_time.offset);
          e.score = float(traffic * std::pow(0.5, double(int64_t(now) - int64_t(at)) / 288.0));
          servers.push_back(e);
        }
      }
      std::memset(r + su::checksum.offset, 0xFF, 16);
    }
  }
  if (!servers.empty()) {
    std::stable_sort(servers.begin(), servers.end(),
                     [](const server_entry& a, const server_entry& b) { return a.score > b.score; });
    page += "<div class=portal-a2>";
    append_text(localized(l, "Vous pouvez aussi visiter ces autres serveurs, s'ils sont en ligne :",
                          "You can also visit these other servers, if they are online :",
                          "Sie k\xf6nnen auch diese anderen Server besuchen, wenn sie online sind :"),
                page);
    page += "</div><div class=portal-c2>";
    int t = server_tables[server_row::SERVER_URL2];
    for (const auto& s : servers) {
      uint8_t r[su::row_size] = {};
      std::memcpy(r, s.key, 16);
      if (!db_found(db_retrieve(t, {r, su::row_size}, db_equal, "PRIMARY"),
                    "send_portal_page() : db_retrieve(SERVER_URL2)"))
        fatal_check_failed("send_portal_page() : SERVER_URL2 row gone");
      uint16_t port = load_u16(r + su::port.offset);
      std::string suffix = port == 13000 ? "" : ":" + std::to_string(port);
      bool hide = r[su::domain_attribute.offset] && !v.adult_ok;
      // Host names come from other servers: escaped like any other text.
      page += "<div class=portal-d2><div class=portal-e2><a href='http://";
      append_escaped(page, std::string_view(reinterpret_cast<const char*>(r + su::host.offset),
                                            strnlen(reinterpret_cast<const char*>(r + su::host.offset), 256)));
      page += suffix + "/' target='_blank'>";
      append_stored_wide_text(page, r + su::domain_name.offset, 32);
      page += "<br>";
      if (!hide) append_photo(page, r + su::photo.offset);
      page += "</a></div><div class=portal-f2>";
      if (hide) {
        page += "<br><br><br><br>";
      } else {
        append_lines(page, r + su::domain_text.offset);
      }
      page += "</div></div>";
    }
    page += "</div>";
  }
  page += "<br><br>";
  end_page(handler, page);
}
