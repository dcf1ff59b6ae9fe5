// The forum's rows and the shared checks of who sees, posts and moderates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db_expect.h"
#include "net/address.h"
#include "net/crypto/sha2.h"
#include "tables/domain5_table.h"
#include "tables/group_user_to_del_table.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/forum_access.h"
#include "web/reply.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"
#include "world/world.h"

namespace g2 = groupuser2_table;
namespace row = web_user_row;

namespace {

int table(int n) { return server_tables[n]; }

bool blank_signature(const uint8_t* s) {
  for (int i = 0; i < 16; i++)
    if (s[i] != ' ') return false;
  return true;
}

day_number today_number(date_time_record& now) {
  get_utc_date_time(now);
  return date_to_day_number(now.day, now.month, now.year);
}

}  // namespace

bool scan_forum_date(const char* dtf, int& y, int& mo, int& d, int& h, int& mi, int& s) {
  char text[FORUM_DATE_SIZE + 1] = {};
  std::memcpy(text, dtf, FORUM_DATE_SIZE);
  y = mo = d = h = mi = s = 0;
  // Fourteen digits, as every stored date is, read field by field; anything
  // else is left to the scan, which reads what it can of it.
  bool digits = true;
  for (size_t i = 0; i < FORUM_DATE_SIZE && digits; i++) digits = text[i] >= '0' && text[i] <= '9';
  if (digits && FORUM_DATE_SIZE == 14) {
    auto field = [&](size_t at, size_t width) {
      int v = 0;
      for (size_t i = at; i < at + width; i++) v = v * 10 + (text[i] - '0');
      return v;
    };
    y = field(0, 4);
    mo = field(4, 2);
    d = field(6, 2);
    h = field(8, 2);
    mi = field(10, 2);
    s = field(12, 2);
  } else if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) < 3) {
    return false;
  }
  return y >= 1901 && y <= 9999 && is_valid_date(d, mo, y);
}

bool read_topic(uint32_t domain, uint32_t topic, uint8_t r[topic_table::row_size]) {
  std::memset(r, 0, topic_table::row_size);
  topic_table::set_domain_id(r, domain);
  topic_table::set_topic_id(r, topic);
  return db_found(db_retrieve(table(server_row::TOPIC), {r, topic_table::row_size}, db_equal, "topic"),
                  "read_topic() : db_retrieve(TOPIC)");
}

bool read_discussion(uint32_t domain, uint32_t discussion, uint8_t r[discussion_table::row_size]) {
  std::memset(r, 0, discussion_table::row_size);
  discussion_table::set_domain_id(r, domain);
  discussion_table::set_discussion_id(r, discussion);
  return db_found(db_retrieve(table(server_row::DISCUSSION), {r, discussion_table::row_size},
                              db_equal, "discussion"),
                  "read_discussion() : db_retrieve(DISCUSSION)");
}

bool read_message(uint32_t domain, uint32_t discussion, uint32_t nr,
                  uint8_t r[message_table::row_size]) {
  std::memset(r, 0, message_table::row_size);
  message_table::set_domain_id(r, domain);
  message_table::set_discussion_id(r, discussion);
  message_table::set_message_nr(r, nr);
  return db_found(
      db_retrieve(table(server_row::MESSAGE), {r, message_table::row_size}, db_equal, "msg"),
      "read_message() : db_retrieve(MESSAGE)");
}

namespace {

struct remembered_web_user {
  int64_t user;
  bool found;
  uint8_t row[g2::row_size];
};
struct remembered_rank {
  uint8_t signature[16];
  uint32_t domain;
  int8_t rank;
};
// The rows read under the thread's live web_user_reads (null when none).
thread_local std::vector<remembered_web_user>* remembered_users = nullptr;
thread_local std::vector<remembered_rank>* remembered_ranks = nullptr;
// A page names few authors; past these the rows are read each time.
constexpr size_t remembered_users_max = 64;

}  // namespace

web_user_reads::web_user_reads() {
  if (remembered_users) fatal_check_failed("web_user_reads: one lives on this thread already");
  remembered_users = new std::vector<remembered_web_user>();
  remembered_users->reserve(8);
  remembered_ranks = new std::vector<remembered_rank>();
}

web_user_reads::~web_user_reads() {
  delete remembered_users;
  remembered_users = nullptr;
  delete remembered_ranks;
  remembered_ranks = nullptr;
}

int8_t member_rank_read(const uint8_t signature[16], uint32_t domain) {
  if (remembered_ranks)
    for (const remembered_rank& r : *remembered_ranks)
      if (r.domain == domain && std::memcmp(r.signature, signature, 16) == 0) return r.rank;
  const int8_t rank = get_member_rank(signature, domain);
  if (remembered_ranks && remembered_ranks->size() < remembered_users_max) {
    remembered_ranks->push_back({{}, domain, rank});
    std::memcpy(remembered_ranks->back().signature, signature, 16);
  }
  return rank;
}

bool read_web_user(int64_t user, uint8_t r[g2::row_size]) {
  if (remembered_users)
    for (const remembered_web_user& u : *remembered_users)
      if (u.user == user) {
        std::memcpy(r, u.row, g2::row_size);
        return u.found;
      }
  std::memset(r, 0, g2::row_size);
  g2::set_user(r, user);
  const bool found =
      db_found(db_retrieve(table(server_row::GROUPUSER2), {r, g2::row_size}, db_equal, "user"),
               "read_web_user() : db_retrieve(GROUPUSER2)");
  if (remembered_users && remembered_users->size() < remembered_users_max) {
    remembered_users->push_back({user, found, {}});
    std::memcpy(remembered_users->back().row, r, g2::row_size);
  }
  return found;
}

void need_topic(uint32_t domain, uint32_t topic, uint8_t r[topic_table::row_size]) {
  if (!read_topic(domain, topic, r)) fatal_check_failed("forum: a panel named by a row is missing");
}

void need_message(uint32_t domain, uint32_t discussion, uint32_t nr,
                  uint8_t r[message_table::row_size]) {
  if (!read_message(domain, discussion, nr, r))
    fatal_check_failed("forum: a message within its discussion's count is missing");
}

void need_web_user(int64_t user, uint8_t r[g2::row_size]) {
  if (!read_web_user(user, r)) fatal_check_failed("forum: a web user named by a row is missing");
}

bool may_post_in_panel(uint32_t handler, uint32_t domain, uint32_t panel) {
  uint8_t t[topic_table::row_size];
  need_topic(domain, panel, t);
  return forum_access_allows(handler, domain, int8_t(t[topic_row::post_level]));
}

bool topic_allows_view(uint32_t handler, uint32_t domain, uint32_t panel) {
  uint8_t t[topic_table::row_size];
  need_topic(domain, panel, t);
  return forum_access_allows(handler, domain, int8_t(t[topic_row::view_level]));
}

bool find_single_visible_panel(uint32_t domain, uint32_t handler, uint32_t& panel) {
  uint8_t r[topic_table::row_size] = {};
  topic_table::set_domain_id(r, domain);
  int found = 0;
  while (found < 2 && db_found(db_retrieve(table(server_row::TOPIC), r, db_greater, "topic"),
                               "find_single_visible_panel() : db_retrieve(TOPIC)")) {
    if (topic_table::domain_id_of(r) != domain) break;
    if (forum_access_allows(handler, domain, int8_t(r[topic_row::view_level]))) {
      if (found == 0) panel = topic_table::topic_id_of(r);
      found++;
    }
  }
  return found == 1;
}

bool domain_shows_visit_link(uint32_t domain) {
  uint8_t r[domain5_table::row_size];
  if (!read_domain_row(domain, r)) return false;
  return (r[domain5_table::listed] & r[domain5_table::has_landing]) != 0;
}

bool same_group_person(int64_t a, int64_t b) {
  if (a == b) return true;
  uint8_t ra[g2::row_size], rb[g2::row_size];
  if (!read_web_user(a, ra) || !read_web_user(b, rb)) return false;
  return ra[row::logged_in] && rb[row::logged_in] &&
         std::memcmp(ra + row::signature, rb + row::signature, 16) == 0 &&
         !blank_signature(ra + row::signature);
}

bool is_author_hidden(uint32_t handler, uint32_t domain, int64_t author) {
  const web_visitor& v = visitor_of(handler);
  if (same_group_person(v.group_user, author)) return false;
  if (v.logged_in) return false;
  uint8_t r[g2::row_size];
  need_web_user(author, r);
  if (!r[row::logged_in]) return true;
  return member_rank_read(r + row::signature, domain) <= 0;
}

bool is_discussion_masked(const uint8_t* d) {
  uint8_t r[g2::row_size];
  need_web_user(load_i64(d + discussion_row::author), r);
  if (r[row::logged_in]) return false;
  if (r[row::forum_banned]) return true;
  uint8_t m[message_table::row_size];
  need_message(discussion_table::domain_id_of(d), discussion_table::discussion_id_of(d), 1, m);
  if (m[message_row::deleted]) return true;
  return m[message_row::signaled] &&
         hours_since(reinterpret_cast<const char*>(m + message_row::signaled_dtf)) >= 3;
}

bool started_discussion_today(uint32_t domain, int64_t user) {
  std::string today = utc_date_text();
  uint8_t r[discussion_table::row_size] = {};
  discussion_table::set_domain_id(r, domain);
  r[discussion_row::dtf] = 'A';
  while (db_found(db_retrieve(table(server_row::DISCUSSION), r, db_less, "all"),
                  "started_discussion_today() : db_retrieve(DISCUSSION)")) {
    if (discussion_table::domain_id_of(r) != domain) return false;
    if (std::memcmp(r + discussion_row::dtf, today.data(), 8) != 0) return false;
    if (same_group_person(load_i64(r + discussion_row::author), user)) return true;
  }
  return false;
}

bool is_latest_discussion_of_panel(uint32_t domain, uint32_t discussion) {
  uint8_t r[discussion_table::row_size];
  if (!read_discussion(domain, discussion, r))
    fatal_check_failed("is_latest_discussion_of_panel() : no such discussion");
  uint32_t panel = discussion_table::topic_id_of(r);
  if (!db_found(db_retrieve(table(server_row::DISCUSSION), r, db_greater, "last"),
                "is_latest_discussion_of_panel() : db_retrieve(DISCUSSION)"))
    return true;
  return discussion_table::domain_id_of(r) != domain || discussion_table::topic_id_of(r) != panel;
}

bool has_reports_to_moderate(uint32_t domain, uint32_t handler) {
  uint8_t r[signaled_table::row_size] = {};
  signaled_table::set_domain_id(r, domain);
  while (db_found(db_retrieve(table(server_row::SIGNALED), r, db_greater, "msg"),
                  "has_reports_to_moderate() : db_retrieve(SIGNALED)")) {
    if (signaled_table::domain_id_of(r) != domain) return false;
    // A report outliving its panel (a domain number removed by the world and
    // given out again) is passed over.
    uint8_t t[topic_table::row_size];
    if (read_topic(domain, load_u32(r + signaled_row::topic_id), t) &&
        forum_access_allows(handler, domain, int8_t(t[topic_row::post_level])))
      return true;
  }
  return false;
}

std::string forum_now_dtf() {
  date_time_record now{};
  get_utc_date_time(now);
  return date_digits(now.year, now.month, now.day, now.hour, now.minute, now.second)
      .substr(0, FORUM_DATE_SIZE);
}

int32_t hours_since(const char* dtf) {
  int y, mo, d, h, mi, s;
  if (!scan_forum_date(dtf, y, mo, d, h, mi, s)) return 0;
  date_time_record now{};
  day_number today = today_number(now);
  int64_t minutes = int64_t(today - date_to_day_number(d, mo, y)) * 1440 +
                    (now.hour * 60 + now.minute) - (h * 60 + mi);
  return int32_t(minutes / 60);
}

int32_t days_since(const char* dtf) {
  int y, mo, d, h, mi, s;
  if (!scan_forum_date(dtf, y, mo, d, h, mi, s)) return 0;
  date_time_record now{};
  return today_number(now) - date_to_day_number(d, mo, y);
}

int64_t date_to_time_stamp(int minutes, int year, int month, int day, int hour, int minute,
                           int second, int milliseconds) {
  int64_t ms = int64_t(date_to_day_number(day, month, year)) * 86400000 + int64_t(hour) * 3600000 +
               int64_t(minute - minutes) * 60000 + int64_t(second) * 1000 + milliseconds;
  return (ms + 9467020800000LL) * 10000;
}

namespace {

// The last dates to_local_dtf gave on this thread: a page shows each
// message's date twice and the time now beside each.
struct local_date_memo {
  char dtf[FORUM_DATE_SIZE];
  int32_t tz_offset;
  std::string local;
};
thread_local local_date_memo local_dates[4];
thread_local unsigned local_dates_next = 0;
thread_local unsigned local_dates_used = 0;

}  // namespace

std::string to_local_dtf(const char* dtf, uint32_t handler) {
  const int32_t tz_offset = visitor_of(handler).tz_offset;
  for (unsigned i = 0; i < local_dates_used; i++)
    if (local_dates[i].tz_offset == tz_offset &&
        std::memcmp(local_dates[i].dtf, dtf, FORUM_DATE_SIZE) == 0)
      return local_dates[i].local;
  int y, mo, d, h, mi, s;
  std::string local_text(FORUM_DATE_SIZE, '0');
  if (scan_forum_date(dtf, y, mo, d, h, mi, s)) {
    date_time_record local{};
    time_stamp_to_date_time(date_to_time_stamp(0, y, mo, d, h, mi, s, 0), tz_offset * 60, local);
    local_text = date_digits(local.year, local.month, local.day, local.hour, local.minute,
                             local.second)
                     .substr(0, FORUM_DATE_SIZE);
  }
  local_date_memo& m = local_dates[local_dates_next];
  local_dates_next = (local_dates_next + 1) % 4;
  if (local_dates_used < 4) local_dates_used++;
  std::memcpy(m.dtf, dtf, FORUM_DATE_SIZE);
  m.tz_offset = tz_offset;
  m.local = local_text;
  return local_text;
}

std::string load_message_text(uint64_t msg_id) {
  std::string text;
  if (msg_id == 0) return text;
  int t = table(server_row::MSG_DATA);
  uint8_t r[msg_data_table::row_size] = {};
  uint32_t length = 0;
  for (uint32_t page = 0;; page++) {
    std::memset(r, 0, sizeof r);
    msg_data_table::set_msg_id(r, msg_id);
    msg_data_table::set_page(r, page);
    if (!db_found(db_retrieve(t, r, db_equal, "PRIMARY"), "load_message_text() : db_retrieve(MSG_DATA)"))
      fatal_check_failed("load_message_text() : a page of a stored text is missing");
    if (page == 0) {
      length = load_u32(r + msg_data_row::text_length);
      text.reserve(length);
    }
    size_t n = std::min<size_t>(msg_data_row::text_page, length - text.size());
    text.append(reinterpret_cast<const char*>(r + msg_data_row::text), n);
    if (text.size() >= length) return text;
  }
}

uint64_t store_message_text(std::string_view text) {
  if (text.empty()) return 0;
  int t = table(server_row::MSG_DATA);
  uint8_t r[msg_data_table::row_size] = {};
  uint64_t id = 1;
  if (db_found(db_retrieve(t, r, db_last, "PRIMARY"), "store_message_text() : db_retrieve(MSG_DATA)"))
    id = msg_data_table::msg_id_of(r) + 1;
  for (uint32_t page = 0; size_t(page) * msg_data_row::text_page < text.size(); page++) {
    std::memset(r, 0, sizeof r);
    msg_data_table::set_msg_id(r, id);
    msg_data_table::set_page(r, page);
    store_u32(r + msg_data_row::text_length, uint32_t(text.size()));
    size_t at = size_t(page) * msg_data_row::text_page;
    size_t n = std::min<size_t>(msg_data_row::text_page, text.size() - at);
    std::memcpy(r + msg_data_row::text, text.data() + at, n);
    db_expect(db_insert(t, r), "store_message_text() : db_insert(MSG_DATA)");
  }
  return id;
}

void delete_message_text(uint64_t msg_id) {
  if (msg_id == 0) return;
  int t = table(server_row::MSG_DATA);
  for (uint32_t page = 0;; page++) {
    uint8_t r[msg_data_table::row_size] = {};
    msg_data_table::set_msg_id(r, msg_id);
    msg_data_table::set_page(r, page);
    if (!db_found(db_retrieve(t, r, db_equal, "PRIMARY"), "delete_message_text() : db_retrieve(MSG_DATA)"))
      return;
    db_expect(db_delete(t, r, "PRIMARY"), "delete_message_text() : db_delete(MSG_DATA)");
  }
}

namespace {

bool read_image_page(const uint8_t signature[16], uint32_t page, uint8_t* r) {
  std::memset(r, 0, forum_image_table::row_size);
  std::memcpy(r, signature, 16);
  store_u32(r + forum_image_row::page, page);
  return db_found(db_retrieve(table(server_row::FORUM_IMAGE), {r, forum_image_table::row_size},
                              db_equal, "PRIMARY"),
                  "forum image : db_retrieve(FORUM_IMAGE)");
}

}  // namespace

void release_forum_image(const uint8_t signature[16]) {
  std::vector<uint8_t> r(forum_image_table::row_size);
  if (!read_image_page(signature, 0, r.data()))
    fatal_check_failed("release_forum_image() : page 0 of a linked image is missing");
  uint32_t count = load_u32(r.data() + forum_image_row::reference_count);
  if (count > 1) {
    store_u32(r.data() + forum_image_row::reference_count, count - 1);
    db_expect(db_update(table(server_row::FORUM_IMAGE), r, "PRIMARY"),
              "release_forum_image() : db_update(FORUM_IMAGE)");
    return;
  }
  uint32_t size = load_u32(r.data() + forum_image_row::image_size);
  uint32_t pages = size == 0 ? 1 : (size + forum_image_row::data_page - 1) / forum_image_row::data_page;
  for (uint32_t p = 0; p < pages; p++) {
    if (!read_image_page(signature, p, r.data()))
      fatal_check_failed("release_forum_image() : a page of an image is missing");
    db_expect(db_delete(table(server_row::FORUM_IMAGE), r, "PRIMARY"),
              "release_forum_image() : db_delete(FORUM_IMAGE)");
  }
}

void add_image_reference(const uint8_t signature[16]) {
  std::vector<uint8_t> r(forum_image_table::row_size);
  if (!read_image_page(signature, 0, r.data()))
    fatal_check_failed("add_image_reference() : page 0 of a linked image is missing");
  store_u32(r.data() + forum_image_row::reference_count,
            load_u32(r.data() + forum_image_row::reference_count) + 1);
  db_expect(db_update(table(server_row::FORUM_IMAGE), r, "PRIMARY"),
            "add_image_reference() : db_update(FORUM_IMAGE)");
}

std::vector<uint8_t> read_forum_image(const uint8_t signature[16]) {
  std::vector<uint8_t> r(forum_image_table::row_size);
  std::vector<uint8_t> out;
  if (!read_image_page(signature, 0, r.data()))
    fatal_check_failed("read_forum_image() : page 0 of a linked image is missing");
  uint32_t size = load_u32(r.data() + forum_image_row::image_size);
  out.reserve(size);
  for (uint32_t p = 0; out.size() < size; p++) {
    if (p > 0 && !read_image_page(signature, p, r.data()))
      fatal_check_failed("read_forum_image() : a page of an image is missing");
    size_t n = std::min<size_t>(forum_image_row::data_page, size - out.size());
    out.insert(out.end(), r.begin() + forum_image_row::data, r.begin() + forum_image_row::data + n);
  }
  return out;
}

void store_forum_image(const std::vector<uint8_t>& bytes, uint8_t signature[16]) {
  sha256_of_buffer(bytes, signature);
  int t = table(server_row::FORUM_IMAGE);
  std::vector<uint8_t> r(forum_image_table::row_size);
  for (uint32_t p = 0; p == 0 || size_t(p) * forum_image_row::data_page < bytes.size(); p++) {
    std::fill(r.begin(), r.end(), 0);
    std::memcpy(r.data(), signature, 16);
    store_u32(r.data() + forum_image_row::page, p);
    store_u32(r.data() + forum_image_row::reference_count, 1);
    store_u32(r.data() + forum_image_row::image_size, uint32_t(bytes.size()));
    size_t at = size_t(p) * forum_image_row::data_page;
    size_t n = std::min<size_t>(forum_image_row::data_page, bytes.size() - at);
    if (n) std::memcpy(r.data() + forum_image_row::data, bytes.data() + at, n);
    int result = db_expect(db_insert(t, r), "store_forum_image() : db_insert(FORUM_IMAGE)",
                           p == 0 ? db_err_duplicate : 0);
    if (result == db_err_duplicate) {
      add_image_reference(signature);
      return;
    }
  }
}

void insert_link_marker(uint64_t seq) {
  uint8_t r[forum_link_table::row_size] = {};
  forum_link_table::set_seq(r, seq);
  forum_link_table::set_typ(r, forum_link_row::MARKER);
  db_expect(db_insert(table(server_row::FORUM_LINK), r), "insert_link_marker() : db_insert(FORUM_LINK)");
}

uint64_t last_forum_link_seq() {
  uint8_t r[forum_link_table::row_size] = {};
  int t = table(server_row::FORUM_LINK);
  if (!db_found(db_retrieve(t, r, db_last, "seq"), "last_forum_link_seq() : db_retrieve(FORUM_LINK)"))
    return 0;
  if (forum_link_table::typ_of(r) == forum_link_row::MARKER)
    db_expect(db_delete(t, r, "seq"), "last_forum_link_seq() : db_delete(FORUM_LINK)");
  return forum_link_table::seq_of(r);
}

uint64_t insert_forum_link(uint8_t r[forum_link_table::row_size]) {
  uint64_t seq = last_forum_link_seq() + 1;
  forum_link_table::set_seq(r, seq);
  db_expect(db_insert(table(server_row::FORUM_LINK), {r, forum_link_table::row_size}),
            "insert_forum_link() : db_insert(FORUM_LINK)");
  return seq;
}

void delete_forum_link(const uint8_t row_in[forum_link_table::row_size]) {
  uint8_t r[forum_link_table::row_size];
  std::memcpy(r, row_in, sizeof r);
  uint64_t last = last_forum_link_seq();
  release_forum_image(r + forum_link_row::signature);
  db_expect(db_delete(table(server_row::FORUM_LINK), r, "seq"), "delete_forum_link() : db_delete(FORUM_LINK)");
  if (forum_link_table::seq_of(r) == last) insert_link_marker(last);
}

void purge_stale_upload() {
  uint8_t r[forum_link_table::row_size] = {};
  if (!db_found(db_retrieve(table(server_row::FORUM_LINK), r, db_first, "link"),
                "purge_stale_upload() : db_retrieve(FORUM_LINK)"))
    return;
  if (forum_link_table::typ_of(r) != forum_link_row::UPLOADED) return;
  if (get_unique_time_stamp() - load_i64(r + forum_link_row::upload_time) > STALE_UPLOAD_UNITS)
    delete_forum_link(r);
}

bool forum_link_usable(uint32_t handler, uint64_t seq, uint8_t r[forum_link_table::row_size]) {
  std::memset(r, 0, forum_link_table::row_size);
  forum_link_table::set_seq(r, seq);
  if (!db_found(db_retrieve(table(server_row::FORUM_LINK), {r, forum_link_table::row_size},
                            db_equal, "seq"),
                "forum_link_usable() : db_retrieve(FORUM_LINK)"))
    return false;
  uint8_t typ = forum_link_table::typ_of(r);
  if (typ == forum_link_row::UPLOADED)
    return load_i64(r + forum_link_row::uploader) == visitor_of(handler).group_user;
  if (typ != forum_link_row::IN_MESSAGE) return false;
  // A domain removed by the world leaves its links behind without their
  // panel: such an image is shown to nobody.
  const uint32_t domain = load_u32(r + forum_link_row::link_domain);
  uint8_t t[topic_table::row_size];
  if (!read_topic(domain, load_u32(r + forum_link_row::panel), t)) return false;
  return forum_access_allows(handler, domain, int8_t(t[topic_row::view_level]));
}

void adjust_author_references(int64_t user, int32_t delta) {
  if (user == 0) return;
  uint8_t r[g2::row_size];
  need_web_user(user, r);
  adjust_web_user_references(r, delta);
  db_expect(db_update(table(server_row::GROUPUSER2), r, "user"),
            "adjust_author_references() : db_update(GROUPUSER2)");
}

void delete_signal(uint32_t domain, uint32_t discussion, uint32_t nr) {
  uint8_t r[signaled_table::row_size] = {};
  signaled_table::set_domain_id(r, domain);
  signaled_table::set_discussion_id(r, discussion);
  signaled_table::set_message_nr(r, nr);
  int t = table(server_row::SIGNALED);
  if (!db_found(db_retrieve(t, r, db_equal, "msg"), "delete_signal() : db_retrieve(SIGNALED)"))
    fatal_check_failed("delete_signal() : the report of a reported message is missing");
  db_expect(db_delete(t, r, "msg"), "delete_signal() : db_delete(SIGNALED)");
}

void purge_message(uint32_t domain, uint32_t discussion, uint32_t nr) {
  uint8_t m[message_table::row_size];
  need_message(domain, discussion, nr, m);
  if (m[message_row::signaled]) delete_signal(domain, discussion, nr);
  adjust_author_references(load_i64(m + message_row::author), -1);
  adjust_author_references(load_i64(m + message_row::signaled_by), -1);
  adjust_author_references(load_i64(m + message_row::deleted_by), -1);
  delete_message_text(load_u64(m + message_row::msg_id));
  db_expect(db_delete(table(server_row::MESSAGE), m, "msg"), "purge_message() : db_delete(MESSAGE)");
  int t = table(server_row::FORUM_LINK);
  for (;;) {
    uint8_t r[forum_link_table::row_size] = {};
    forum_link_table::set_typ(r, forum_link_row::IN_MESSAGE);
    store_u32(r + forum_link_row::link_domain, domain);
    store_u32(r + forum_link_row::link_discussion, discussion);
    store_u32(r + forum_link_row::link_message, nr);
    uint8_t key[12];
    std::memcpy(key, r + forum_link_row::link_domain, 12);
    if (!db_found(db_retrieve(t, r, db_greater_or_equal, "link"),
                  "purge_message() : db_retrieve(FORUM_LINK)"))
      return;
    if (forum_link_table::typ_of(r) != forum_link_row::IN_MESSAGE ||
        std::memcmp(r + forum_link_row::link_domain, key, 12) != 0)
      return;
    delete_forum_link(r);
  }
}

void remove_domain_forum(uint32_t domain) {
  {
    int t = table(server_row::TOPIC);
    for (;;) {
      uint8_t r[topic_table::row_size] = {};
      topic_table::set_domain_id(r, domain);
      if (!db_found(db_retrieve(t, r, db_greater_or_equal, "topic"), "remove_domain_forum() : TOPIC") ||
          topic_table::domain_id_of(r) != domain)
        break;
      db_expect(db_delete(t, r, "topic"), "remove_domain_forum() : db_delete(TOPIC)");
    }
  }
  {
    int t = table(server_row::DISCUSSION);
    for (;;) {
      uint8_t r[discussion_table::row_size] = {};
      discussion_table::set_domain_id(r, domain);
      if (!db_found(db_retrieve(t, r, db_greater_or_equal, "discussion"),
                    "remove_domain_forum() : DISCUSSION") ||
          discussion_table::domain_id_of(r) != domain)
        break;
      adjust_author_references(load_i64(r + discussion_row::author), -1);
      db_expect(db_delete(t, r, "discussion"), "remove_domain_forum() : db_delete(DISCUSSION)");
    }
  }
  {
    int t = table(server_row::MESSAGE);
    for (;;) {
      uint8_t r[message_table::row_size] = {};
      message_table::set_domain_id(r, domain);
      if (!db_found(db_retrieve(t, r, db_greater_or_equal, "msg"), "remove_domain_forum() : MESSAGE") ||
          message_table::domain_id_of(r) != domain)
        break;
      purge_message(domain, message_table::discussion_id_of(r), message_table::message_nr_of(r));
    }
  }
}

void log_forum_event(uint32_t handler, std::u16string_view text) {
  const web_visitor& v = visitor_of(handler);
  std::u16string line = u"GROUP USER ";
  size_t n = 0;
  while (n < 34 && v.display_name[n]) n++;
  line.append(v.display_name, n);
  line += utf8_to_utf16_string(" (IP=" + address_text(v.address) + ":" + std::to_string(v.port) +
                               ") : ");
  if (line.size() > 800) line.resize(800);
  line += text;
  if (web_hooks().event_log_line) web_hooks().event_log_line(line);
}
