// The Connect window on a display.
#include "client/ui/connect_dialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/cache/cache_store.h"
#include "client/session/server_connection.h"
#include "client/session/server_link.h"
#include "client/session/server_list.h"
#include "client/ui/connect_picture.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "gui/controls.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_server_url2_table.h"
#include "tables/schema_client.h"

bool connect_window_starts_hidden = false;

namespace {

namespace cc = connect_control;
namespace se = server_list_entry;

constexpr int64_t recent_link_above = 1000;
constexpr size_t link_at = 24;            // in a CLIENT_URL2 record: 300 bytes
constexpr size_t link_picture_at = 644;   // its server's picture
constexpr size_t link_adult_at = 660;     // its adult-content byte (the first detail byte)
constexpr size_t entry_adult_at = 626;    // a server entry's adult-content byte
constexpr size_t profile_adult_at = 641;  // the profile's adult-content choice
constexpr uint32_t half_life_units = 288;  // one day of 5-minute units
constexpr int32_t item_length = 400;      // a server entry: link, port and "/#" domain name

constexpr int32_t window_width = 560;
constexpr int32_t window_height = 336;

std::vector<std::array<uint8_t, 16>> listed_pictures;

bool is_control_unit(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// 8-bit text of at most n bytes up to its first zero, without control bytes.
std::u16string clean_narrow(const uint8_t* p, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n && p[i] != 0; ++i)
    if (!is_control_unit(p[i])) out.push_back(char16_t(p[i]));
  return out;
}

std::u16string clean_wide(const uint8_t* p, size_t units) {
  std::u16string out;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = char16_t(load_u16(p + 2 * i));
    if (c == 0) break;
    if (!is_control_unit(c)) out.push_back(c);
  }
  return out;
}

std::array<uint8_t, 16> key16(const uint8_t* p) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), p, 16);
  return k;
}

struct link_walk {
  std::vector<known_server_item>& items;
  std::vector<std::array<uint8_t, 16>>& touched;
  bool adult;
  void take(const uint8_t* row, bool unique) {
    std::array<uint8_t, 16> picture = key16(row + link_picture_at);
    touched.push_back(picture);
    if (row[link_adult_at] != 0 && !adult) return;
    std::u16string text = clean_narrow(row + link_at, link_field_size);
    if (text.empty()) return;
    if (unique && std::any_of(items.begin(), items.end(),
                              [&](const known_server_item& i) { return i.text == text; }))
      return;
    items.push_back({std::move(text), picture});
  }
};

// CLIENT_URL2 from the key at row (mode db_last or db_less_or_equal) down
// while keep(dtf).
template <class Keep>
void walk_links(int table, uint8_t* row, db_search_mode first, Keep keep, link_walk& walk,
                bool unique) {
  using namespace inventory_client_url2_table;
  int rc = db_expect(db_retrieve(table, {row, row_size}, first, "dtf"),
                     "fill_known_server_list() : db_retrieve()", db_err_no_record);
  while (rc == 0 && keep(dtf_of(row))) {
    walk.take(row, unique);
    rc = db_expect(db_retrieve(table, {row, row_size}, db_less, "dtf"),
                   "fill_known_server_list() : db_retrieve()", db_err_no_record);
  }
}

// The traffic value brought to now, as the order needs it: its sign, and
// log2 of its size minus the days of its age. value x 0.5 ^ (age / 288)
// orders the same, but a stamp far from now (a server sends what it likes)
// would make every value infinite or zero, and all of them equal.
struct traffic_order {
  int sign = 0;
  double log_size = 0;
  bool operator>(const traffic_order& o) const {
    if (sign != o.sign) return sign > o.sign;
    return sign > 0 ? log_size > o.log_size : sign < 0 ? log_size < o.log_size : false;
  }
};

traffic_order traffic_now(float value, int64_t age) {
  // A value that is not a number counts as none.
  if (std::isnan(value) || value == 0) return {};
  traffic_order t;
  t.sign = value > 0 ? 1 : -1;
  t.log_size = std::log2(std::fabs(double(value))) - double(age) / double(half_life_units);
  return t;
}

struct server_entry {
  std::array<uint8_t, se::size> bytes;
  traffic_order traffic;
};

void add_server_entries(int table, uint32_t now_units, link_walk& walk) {
  using namespace inventory_server_url2_table;
  std::vector<server_entry> entries;
  std::vector<uint8_t> row(row_size, 0);
  int rc = db_expect(db_retrieve(table, row, db_first, "PRIMARY"),
                     "fill_known_server_list() : db_retrieve()", db_err_no_record);
  while (rc == 0 && entries.size() < server_list_max_entries) {
    server_entry e;
    std::memcpy(e.bytes.data(), row.data(), se::size);
    walk.touched.push_back(key16(row.data() + se::picture));
    const int64_t age = int64_t(now_units) - int64_t(load_u32(row.data() + se::stamp));
    e.traffic = traffic_now(load_f32(row.data() + se::traffic), age);
    entries.push_back(e);
    rc = db_expect(db_retrieve(table, row, db_greater, "PRIMARY"),
                   "fill_known_server_list() : db_retrieve()", db_err_no_record);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const server_entry& a, const server_entry& b) { return a.traffic > b.traffic; });
  for (const server_entry& e : entries) {
    const uint8_t* b = e.bytes.data();
    std::u16string text = u"kerova://" + clean_narrow(b + se::host, 256);
    const uint16_t port = load_u16(b + se::port);
    if (port != default_server_port) {
      std::string p = ":" + std::to_string(port);
      text.append(p.begin(), p.end());
    }
    std::u16string name = clean_wide(b + se::name, 32);
    if (!name.empty()) text += u"/#" + name;
    if (b[entry_adult_at] != 0 && !walk.adult) continue;
    if (std::any_of(walk.items.begin(), walk.items.end(),
                    [&](const known_server_item& i) { return i.text == text; }))
      continue;
    walk.items.push_back({std::move(text), key16(b + se::picture)});
  }
}

void touch_server_pictures(const std::vector<std::array<uint8_t, 16>>& pictures) {
  if (cache_database < 0) return;
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, "fill_known_server_list()");
  for (const auto& p : pictures) {
    if (is_zero_signature(p.data())) continue;
    if (is_container_cached(11, p.data(), false)) touch_cached_container(11, p.data());
  }
  transaction.commit_or_stop("fill_known_server_list()");
}

bool profile_adult() {
  std::array<uint8_t, user_profile_size> profile{};
  if (read_user_profile(profile) < 0) return false;
  return profile[profile_adult_at] != 0;
}

// ---- The window -------------------------------------------------------------

void set_message(int32_t line, ui_text text) {
  set_text_string(text16_in_language(text), cc::message_first + line);
}

void clear_messages() {
  for (int32_t id = cc::message_first; id <= cc::message_last; ++id) set_text_string(u"", id);
}

void show_failure_here(ui_text text) {
  clear_messages();
  set_message(0, text);
  show_dialog(true, CONNECT_DIALOG);
}

// The text of a failed attempt told from outside the window's handler (or
// from another thread) waits for the window.
std::atomic<ui_text> waiting_failure{UI_TEXT_COUNT};
constexpr int32_t CONNECT_CODE_FAILURE_TEXT = 302;

void tell_failure_in_window(ui_text text) {
  dialog_record* d = gui_on_main_thread() ? current_dialog() : nullptr;
  if (d && d->id == CONNECT_DIALOG) {
    show_failure_here(text);
    return;
  }
  waiting_failure = text;
  if (post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_FAILURE_TEXT) == 0)
    trace_printf("warning: Connect window gone - %s\n", text_in_language(text));
}

void refill_list() {
  while (get_item_count(cc::servers) > 0) delete_item(1, cc::servers);
  set_edit_text(u"", cc::servers);
  fill_known_server_list(cc::servers);
}

void put_link_field(std::string_view link) {
  std::u16string wide(link.begin(), link.end());
  for (char16_t& c : wide) c = char16_t(uint8_t(c));
  set_edit_text(clamp_edit_text(wide, cc::link), cc::link);
}

void connect_from_field() {
  if (client_state != STATE_CHOOSE_SERVER) {
    trace_printf("info: Connect pressed in state %u - ignored\n", unsigned(client_state.load()));
    return;
  }
  clear_messages();
  char16_t wide[EDIT_MAX_LENGTH + 1] = {};
  get_edit_text(wide, EDIT_MAX_LENGTH + 1, cc::link);
  char narrow[link_field_size + 1] = {};
  narrow_text(wide, narrow, sizeof narrow);
  connect_link_field.assign(narrow, strnlen(narrow, link_field_size));
  if (connect_to_server_url() == 0) {
    put_link_field(connect_link_field);
    show_dialog(false, CONNECT_DIALOG);
    return;
  }
  show_dialog(true, CONNECT_DIALOG);
}

void forget_chosen_link() {
  int32_t item = get_selected_index(cc::servers);
  char16_t wide[EDIT_MAX_LENGTH + 1] = {};
  if (item >= 1 && item <= get_item_count(cc::servers)) {
    item_attributes a{};
    std::u16string text(size_t(item_length) + 1, u'\0');
    get_item_text(item, text.data(), text.size(), a, cc::servers);
    std::copy_n(text.data(), std::min<size_t>(EDIT_MAX_LENGTH, text.size()), wide);
  } else {
    get_edit_text(wide, EDIT_MAX_LENGTH + 1, cc::link);
  }
  char narrow[item_length + 1] = {};
  narrow_text(wide, narrow, sizeof narrow);
  std::string link(narrow, strnlen(narrow, sizeof narrow - 1));
  if (link.empty()) return;
  if (!forget_server_link(link))
    trace_printf("info: Delete: '%s' is not among the links used - nothing deleted\n", link.c_str());
  refill_list();
  set_edit_text(u"", cc::link);
  show_server_picture({});
}

void build_window() {
  dialog_record& d = assert_in_dialog_handler();
  d.title = text16_in_language(TEXT_CONNECT_TITLE);
  set_dialog_position(60, 60);
  set_dialog_size(window_width, window_height);
  const int32_t right = window_width - 14;
  create_text(10, 10, 400, 18, cc::link_label);
  set_text_string(text16_in_language(TEXT_CONNECT_LINK_LABEL), cc::link_label);
  create_edit(10, 30, 400, 22, int32_t(link_field_size), cc::link);
  add_button(420, 30, right - 420, 22, text16_in_language(TEXT_CONNECT_BUTTON), cc::connect);
  create_text(10, 62, 400, 18, cc::known_label);
  set_text_string(text16_in_language(TEXT_CONNECT_KNOWN_LABEL), cc::known_label);
  create_combo(10, 82, 400, 22, 16, 16, item_length, 8, cc::servers);
  add_button(420, 82, right - 420, 22, text16_in_language(TEXT_CONNECT_DELETE), cc::remove);
  create_window_control(10, 116, SERVER_PICTURE_WIDTH, SERVER_PICTURE_HEIGHT,
                        SERVER_PICTURE_CONTROL);
  for (int32_t id = cc::message_first; id <= cc::message_last; ++id)
    create_text(10, 236 + 22 * (id - cc::message_first), right - 10, 20, id);
  reset_shown_server_picture_key();
  show_server_picture({});
  fill_known_server_list(cc::servers);
  put_link_field(connect_link_field);
  set_focus(cc::link);
  tell_connect_failure = tell_failure_in_window;
  trace_printf("info: Connect window at %d,%d\n", int(d.rect.left), int(d.rect.top));
}

void choose_item(int32_t item) {
  if (item < 1 || item > get_item_count(cc::servers)) return;
  item_attributes a{};
  std::u16string text(size_t(item_length) + 1, u'\0');
  get_item_text(item, text.data(), text.size(), a, cc::servers);
  set_edit_text(clamp_edit_text(text, cc::link), cc::link);
  show_server_picture(known_server_picture(item));
}

void failed_attempt() {
  if (client_state == STATE_UPGRADING) return;  // the upgrade has its own window
  set_message(0, TEXT_SERVER_DEAD);
  set_message(1, TEXT_CONNECT_CHOOSE_ANOTHER);
  set_message(2, TEXT_CONNECT_DELETE_HINT);
  show_dialog(true, CONNECT_DIALOG);
  client_state = STATE_CHOOSE_SERVER;
  trace_printf("info: Connect window shows a failed attempt\n");
}

}  // namespace

std::vector<known_server_item> known_server_items(bool adult, uint32_t now_units) {
  std::vector<known_server_item> items;
  std::vector<std::array<uint8_t, 16>> touched;
  if (inventory_database < 0) return items;
  link_walk walk{items, touched, adult};
  {
    db_transaction transaction;
    transaction.begin_or_stop(inventory_database, "fill_known_server_list()");
    int links = inventory_tables[inventory_client_url2_table::row_number];
    uint8_t row[inventory_client_url2_table::row_size] = {};
    walk_links(links, row, db_last, [](int64_t dtf) { return dtf > recent_link_above; }, walk,
               false);
    add_server_entries(inventory_tables[inventory_server_url2_table::row_number], now_units, walk);
    // The greatest key with dtf 1000: every checksum byte at its largest.
    std::memset(row, 0, sizeof row);
    std::memset(row, 0xFF, 16);
    inventory_client_url2_table::set_dtf(row, recent_link_above);
    walk_links(links, row, db_less_or_equal, [](int64_t) { return true; }, walk, true);
    transaction.commit_or_stop("fill_known_server_list()");
  }
  touch_server_pictures(touched);
  return items;
}

void fill_known_server_list(int32_t list_control_id) {
  std::vector<known_server_item> items =
      known_server_items(profile_adult(), five_minute_units(clock_read_stamp()));
  listed_pictures.clear();
  for (const known_server_item& i : items) {
    insert_item(get_item_count(list_control_id) + 1, clamp_item_text(i.text, list_control_id),
                item_attributes{}, list_control_id);
    listed_pictures.push_back(i.picture);
  }
}

std::array<uint8_t, 16> known_server_picture(int32_t item) {
  if (item < 1 || size_t(item) > listed_pictures.size()) return {};
  return listed_pictures[size_t(item - 1)];
}

bool forget_server_link(std::string_view link) {
  using namespace inventory_client_url2_table;
  if (inventory_database < 0) return false;
  std::vector<uint8_t> row(row_size, 0);
  client_link_checksum(link.substr(0, link_field_size), row.data() + checksum.offset);
  db_transaction transaction;
  transaction.begin_or_stop(inventory_database, "forget_server_link()");
  int table = inventory_tables[row_number];
  int rc = db_expect(db_retrieve(table, row, db_equal, "checksum"),
                     "forget_server_link() : db_retrieve()", db_err_no_record);
  if (rc == 0) db_expect(db_delete(table, row, "checksum"), "forget_server_link() : db_delete()");
  transaction.commit_or_stop("forget_server_link()");
  if (rc == 0) trace_printf("info: link '%.300s' deleted\n", std::string(link).c_str());
  return rc == 0;
}

void connect_window_procedure(dialog_event* event) {
  switch (event->kind) {
    case DIALOG_EVENT_CREATE:
      build_window();
      if (connect_window_starts_hidden) show_dialog(false, CONNECT_DIALOG);
      connect_window_starts_hidden = false;
      break;
    case DIALOG_EVENT_CLOSE:
      if (tell_connect_failure == tell_failure_in_window) tell_connect_failure = nullptr;
      break;
    case DIALOG_EVENT_BUTTON:
      if (event->control_id == cc::connect) connect_from_field();
      if (event->control_id == cc::remove) forget_chosen_link();
      break;
    case 14:  // the combo took an item
      if (event->control_id == cc::servers) choose_item(event->payload[2]);
      break;
    case DIALOG_EVENT_POSTED:
      switch (event->payload[1]) {
        case CONNECT_CODE_FAILED:
          failed_attempt();
          break;
        case CONNECT_CODE_SHOW:
          clear_messages();
          refill_list();
          put_link_field(connect_link_field);
          show_dialog(true, CONNECT_DIALOG);
          break;
        case CONNECT_CODE_CONNECT_NOW:
          put_link_field(connect_link_field);
          connect_from_field();
          break;
        case CONNECT_CODE_FAILURE_TEXT:
          if (ui_text t = waiting_failure.exchange(UI_TEXT_COUNT); t != UI_TEXT_COUNT)
            show_failure_here(t);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}
