// The statistics page: land, daily availability, scripts and managers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/little_endian.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/db_expect.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "web/pages.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web.h"

namespace {

constexpr uint32_t AVAILABILITY_KIND = 1000000000;
constexpr float AREA_KM2 = 0.0042949673f;
constexpr size_t STATISTICS_PAGE_MAX = 1048576;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

const char table_open[] =
    "<table width=50% align=center border=1 style='border-collapse: collapse;'><tr><td "
    "align=left>&nbsp;";

// One month line of 31 cells; a month without a record is all white.
void append_month(std::string& page, const uint8_t* row, int year, int month,
                  const date_time_record& today, bool& before_first) {
  int last = (year == today.year && month == today.month) ? today.day - 1
                                                          : days_in_month(month, year);
  uint32_t colour = 0xFFFFFFFF;  // none open
  for (int d = 1; d <= 31; d++) {
    int hours = row ? int8_t(row[32 + 4 * (d - 1)]) : 0;
    uint32_t c;
    if (d > last || !row) {
      c = 0xFFFFFF;
    } else if (before_first) {
      c = 0xFFFFFF;
      if (hours != 0) before_first = false;
    } else {
      c = hours >= 24 ? 0x00FF00 : hours == 23 ? 0xFFC000 : hours >= 12 ? 0xFF0000 : 0x000000;
    }
    if (c != colour) {
      if (colour != 0xFFFFFFFF) page += "</font>";
      page += formatted("<font color=#%06x>", c);
      colour = c;
    }
    page += "&#x2588; ";
  }
  if (colour != 0xFFFFFFFF) page += "</font>";
  page += "<br>";
}

}  // namespace

void build_statistics_page(uint32_t handler, std::string& page) {
  const web_visitor& v = visitor_of(handler);
  const uint32_t l = v.language;
  const web_server_hooks& hooks = web_hooks();
  begin_page(page);
  append_top_bar(page, handler, 0, "<<<", "/", "<<<", "/");

  uint32_t occupied = 0, free_areas = 0;
  if (hooks.area_counts) hooks.area_counts(occupied, free_areas);
  float total = float(occupied + free_areas);
  float k = AREA_KM2;
  page += "<div class=portal-a>";
  append_text(localized(l, "Statistiques Terrain", "Land Statistics", "Land-Statistiken"), page);
  page += "</div><br><div class=portal-a>";
  page += table_open;
  append_text(localized(l, "Terrains constructibles", "Buildable land", "Bebaubares Land"), page);
  page += "<br>&nbsp;&nbsp;&nbsp;&nbsp; - ";
  append_text(localized(l, "occup\xe9s", "occupied", "besetzt"), page);
  page += "<br>&nbsp;&nbsp;&nbsp;&nbsp; - ";
  append_text(localized(l, "libres", "free", "frei"), page);
  float occupied_share = total > 0 ? float(occupied) * 100.0f / total : 0.0f;
  float free_share = total > 0 ? float(free_areas) * 100.0f / total : 0.0f;
  page += formatted(
      "<td align=left>&nbsp;%6.1f km<sup>2</sup><br>&nbsp;&nbsp;&nbsp;&nbsp;%8.1f km<sup>2</sup> "
      "(%4.1f%%)<br>&nbsp;&nbsp;&nbsp;&nbsp;%8.1f km<sup>2</sup> (%4.1f%%)",
      double(total * k), double(float(occupied) * k), double(occupied_share),
      double(float(free_areas) * k), double(free_share));
  page += "<tr><td align=left>&nbsp;";
  append_text(localized(l, "Oc\xe9" "ans navigables", "Navigable Oceans", "Befahrbare Ozeane"), page);
  page += formatted("<td align=left>&nbsp;%6.1f km<sup>2</sup>", double((65536.0f - total) * k));
  page += "</table></div><br><br>";

  if (hooks.udp_port >= 13000 && hooks.udp_port < 14000) {
    page += "<div class=portal-a>";
    append_text(localized(l, "Statistiques sur la disponibilit\xe9 du serveur",
                          "Server availability statistics", "Server-Verf\xfc" "gbarkeitsstatistik"),
                page);
    page += "<br>";
    date_time_record today{};
    get_utc_date_time(today);
    int t = server_tables[server_row::PARAMETER];
    uint8_t r[parameter_table::row_size] = {};
    store_u32(r, AVAILABILITY_KIND);
    int last_year = -1;
    bool before_first = true;
    uint32_t expected = 0;
    while (db_found(db_retrieve(t, r, db_greater, "PRIMARY"), "send_statistics_page() : db_retrieve(PARAMETER)")) {
      uint32_t kind = load_u32(r);
      if (kind <= AVAILABILITY_KIND) break;
      // Months without a record show as white lines.
      uint32_t first = expected && kind > expected ? expected : kind;
      for (uint32_t m = first; m <= kind; m++) {
        uint32_t n = m - AVAILABILITY_KIND;
        int year = int(n / 12) + 1901, month = int(n % 12) + 1;
        if (year > 9999) break;
        if (year != last_year) {
          page += formatted("<br>%d<br>", year);
          last_year = year;
        }
        if (page.size() > STATISTICS_PAGE_MAX) break;
        page += formatted("%02d ", month);
        append_month(page, m == kind ? r : nullptr, year, month, today, before_first);
      }
      expected = kind + 1;
    }
    page += "<br><br><font color=#000000>&#x2588;</font>0h&nbsp;&nbsp;<font "
            "color=#FF0000>&#x2588;</font>12h&nbsp;&nbsp;<font "
            "color=#FFC000>&#x2588;</font>23h&nbsp;&nbsp;<font "
            "color=#00FF00>&#x2588;</font>24h&nbsp;&nbsp;<br><br><br></div>";
  }

  uint32_t loaded = 0, running = 0;
  uint64_t shared = 0, own = 0;
  if (hooks.script_figures) hooks.script_figures(loaded, running, shared, own);
  page += "<div class=portal-a>";
  append_text(localized(l, "Statistiques Scripts", "Scripts Statistics", "Skript-Statistiken"), page);
  page += "</div><br><div class=portal-a>";
  page += table_open;
  append_text(localized(l, "Nombre de scripts diff\xe9rents charg\xe9s", "Number of different scripts loaded",
                        "Anzahl verschiedener geladener Skripte"),
              page);
  page += formatted("<td>%u", loaded);
  page += "<tr><td align=left>&nbsp;";
  append_text(localized(l, "Nombre de scripts en ex\xe9" "cution", "Number of running scripts",
                        "Anzahl der laufenden Skripte"),
              page);
  page += formatted("<td>%u", running);
  page += "<tr><td align=left>&nbsp;";
  append_text(localized(l, "M\xe9moire Code+Data (partag\xe9" "e entre scripts)",
                        "Code+Data Memory (Shared between scripts)",
                        "Code+Data Speicher (Zwischen Skripten geteilt)"),
              page);
  page += formatted("<td>%u Kbytes", unsigned(shared / 1024));
  page += "<tr><td align=left>&nbsp;";
  append_text(localized(l, "M\xe9moire Bss (non-partag\xe9" "e)", "Bss Memory (non-shared)",
                        "Bss Speicher (nicht-geteilt)"),
              page);
  page += formatted("<td>%u Kbytes", unsigned(own / 1024));
  page += "</table></div><br><br>";

  drop_settings_cache();
  auto read_manager = [&](const std::string& key, std::string& out) {
    char text[64];
    size_t length = 0;
    int r = ini_read_value(hooks.settings_file, "settings", key, {text, sizeof text}, "", &length);
    if (r < 0 && r != SETTINGS_VALUE_CUT) return false;
    out.assign(text, length);
    return true;
  };
  std::string name;
  if (read_manager("admin", name)) {
    page += "<div class=portal-a>";
    append_text(localized(l, "Ce serveur est g\xe9r\xe9 par ", "This server is managed by ",
                          "Dieser Server wird verwaltet von "),
                page);
    append_text(name.c_str(), page);
    for (int i = 2; i <= 9; i++) {
      if (!read_manager("admin_" + std::to_string(i), name)) break;
      page += ", ";
      append_text(name.c_str(), page);
    }
    page += "</div><br>";
  }
  end_page(handler, page);
}
