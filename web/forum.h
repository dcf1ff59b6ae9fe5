// The forum of every domain: panels, discussions and numbered messages,
// reports, uploaded images and the shared checks of who sees, posts and
// moderates. Every function here runs inside the caller's database
// transaction (the search opens its own); pages are built into a string
// that the router sends once the transaction has ended.
//
// Invariants the actions keep and the pages rely on:
//  1. a discussion's messages are 1 .. message_count without gaps; rows
//     leave only with their discussion or domain;
//  2. a discussion's dtf is the posted_dtf of its last message; a panel's
//     message_count and last_message_dtf follow every new message;
//  3. every web user a forum row names exists and holds one reference per
//     naming field (author, signaled_by, deleted_by);
//  4. a message's topic and its SIGNALED row's panel are its discussion's;
//  5. a FORUM_IMAGE row set exists while its reference count is above 0.
// A missing row that these promise is a broken database and stops the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/forum_rows.h"
#include "web/http.h"
#include "tables/groupuser2_table.h"

// Rows read exactly by their keys; false when missing.
bool read_topic(uint32_t domain, uint32_t topic, uint8_t row[topic_table::row_size]);
bool read_discussion(uint32_t domain, uint32_t discussion,
                     uint8_t row[discussion_table::row_size]);
bool read_message(uint32_t domain, uint32_t discussion, uint32_t nr,
                  uint8_t row[message_table::row_size]);
bool read_web_user(int64_t user, uint8_t row[groupuser2_table::row_size]);
// While one lives on the thread, read_web_user answers a user it has read
// already from what it read then: a page showing 30 messages reads each
// author's row about eight times a message. Only for a page built inside
// one transaction that writes nothing (so every repeated read would give the
// same bytes); they do not nest.
// Member ranks (get_member_rank) are remembered alike by member_rank_read.
class web_user_reads {
 public:
  web_user_reads();
  ~web_user_reads();
  web_user_reads(const web_user_reads&) = delete;
  web_user_reads& operator=(const web_user_reads&) = delete;
};
// get_member_rank, remembered while a web_user_reads lives on the thread.
int8_t member_rank_read(const uint8_t signature[16], uint32_t domain);
// The same for rows the invariants promise: a missing one stops the process.
void need_topic(uint32_t domain, uint32_t topic, uint8_t row[topic_table::row_size]);
void need_message(uint32_t domain, uint32_t discussion, uint32_t nr,
                  uint8_t row[message_table::row_size]);
void need_web_user(int64_t user, uint8_t row[groupuser2_table::row_size]);

// The visitor's rights.
bool may_post_in_panel(uint32_t handler, uint32_t domain, uint32_t panel);
bool topic_allows_view(uint32_t handler, uint32_t domain, uint32_t panel);
bool find_single_visible_panel(uint32_t domain, uint32_t handler, uint32_t& panel);
bool domain_shows_visit_link(uint32_t domain);
bool same_group_person(int64_t a, int64_t b);
bool is_author_hidden(uint32_t handler, uint32_t domain, int64_t author);
bool is_discussion_masked(const uint8_t* discussion);
bool started_discussion_today(uint32_t domain, int64_t user);
bool is_latest_discussion_of_panel(uint32_t domain, uint32_t discussion);
bool has_reports_to_moderate(uint32_t domain, uint32_t handler);

// Dates. The now text is UTC "%04d%02d%02d%02d%02d%02d".
std::string forum_now_dtf();
// The fields of a stored date of FORUM_DATE_SIZE characters, as the scan
// "%4d%2d%2d%2d%2d%2d" reads them; false unless it read at least the day
// and the date is one of the years 1901..9999.
bool scan_forum_date(const char* dtf, int& y, int& mo, int& d, int& h, int& mi, int& s);
int32_t hours_since(const char* dtf);
int32_t days_since(const char* dtf);
// The visitor's local time of a UTC date text, 14 characters.
std::string to_local_dtf(const char* dtf, uint32_t handler);
int64_t date_to_time_stamp(int minutes, int year, int month, int day, int hour, int minute,
                           int second, int milliseconds);

// Stored texts and images.
std::string load_message_text(uint64_t msg_id);
uint64_t store_message_text(std::string_view text);
void delete_message_text(uint64_t msg_id);
void release_forum_image(const uint8_t signature[16]);
void add_image_reference(const uint8_t signature[16]);
std::vector<uint8_t> read_forum_image(const uint8_t signature[16]);
// Stores an image once per content; its 16-byte signature.
void store_forum_image(const std::vector<uint8_t>& bytes, uint8_t signature[16]);
void insert_link_marker(uint64_t seq);
uint64_t last_forum_link_seq();
// Gives the row the next seq and inserts it; the seq.
uint64_t insert_forum_link(uint8_t row[forum_link_table::row_size]);
void delete_forum_link(const uint8_t row[forum_link_table::row_size]);
void purge_stale_upload();
// A link the visitor may use: its own upload (typ 0) or an image of a
// message in a panel the visitor sees (typ 2).
bool forum_link_usable(uint32_t handler, uint64_t seq, uint8_t row[forum_link_table::row_size]);

// Author references of GROUPUSER2 (user 0: nothing).
void adjust_author_references(int64_t user, int32_t delta);
// Removes a message for good with its report, text, references and links.
void purge_message(uint32_t domain, uint32_t discussion, uint32_t nr);
void delete_signal(uint32_t domain, uint32_t discussion, uint32_t nr);

// An event-log line "GROUP USER name (IP=address:port) : " + the text.
void log_forum_event(uint32_t handler, std::u16string_view text);

// Page pieces.
void append_local(std::string& page, uint32_t language, const char* french, const char* english,
                  const char* german);
// A text in its three languages.
struct local_text {
  const char* french;
  const char* english;
  const char* german;
};
// "<th>" and the text for each heading, the first without its "<th>"
// (the caller has written it with the table's opening).
void append_headings(std::string& page, uint32_t language, std::initializer_list<local_text> heads);
void append_author(bool masked, int64_t user, std::string& page);
// The same from the user's row read already: it reads nothing.
void append_author_row(bool masked, int64_t user, const uint8_t row[groupuser2_table::row_size],
                       std::string& page);
void append_full_date(const char* dtf, std::string& page, uint32_t handler);
void append_short_date(const char* dtf, std::string& page, uint32_t handler);
std::string redirect_page(uint32_t handler, const std::string& url);

// Pages (a page left empty sends nothing).
void show_forum_entry(uint32_t handler, uint32_t domain, bool group, std::string& page);
void show_panel_list(uint32_t handler, uint32_t domain, bool group, std::string& page);
void show_discussion_list(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int s,
                          bool group, std::string& page);
// The same in two steps, as for a discussion below.
struct discussion_list_entry {
  uint8_t discussion[discussion_table::row_size];
  bool masked;
  uint8_t author[groupuser2_table::row_size];
};
struct discussion_list_rows {
  bool done = true;  // the page is whole already (nothing to send)
  uint32_t p = 0;
  uint32_t language = 0;
  std::string bar;
  std::vector<discussion_list_entry> entries;
};
void read_discussion_list(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int s,
                          bool group, std::string& page, discussion_list_rows& list);
void write_discussion_list(uint32_t handler, const discussion_list_rows& list, std::string& page);
void show_discussion(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int m1, int m2,
                     std::string& page);
// The same in two steps, so that the transaction ends before the HTML is
// written: read_discussion_page reads inside the caller's transaction every
// row the page shows and writes the page's opening; write_discussion_page
// then writes the rest from those rows alone, reading nothing.
struct discussion_message_rows {
  int nr;
  uint8_t message[message_table::row_size];
  uint8_t writer[groupuser2_table::row_size];
  // The deleting or reporting user the moderator's note names.
  uint8_t named[groupuser2_table::row_size];
  bool report_masked, is_writer, writer_may_be_reported, may_withdraw, deleted_by_writer;
  std::string text;
};
struct discussion_page_rows {
  bool done = true;  // the page is whole already (a redirect or nothing)
  uint32_t p = 0, d = 0, panel = 0;
  int m1 = 0, m2 = 0, n = 0;
  uint32_t language = 0;
  int8_t rank = 0;
  bool moderator = false, closed = false, masked = false, may_reply = false, may_delete = false;
  bool up_found = false, down_found = false;
  uint32_t up_id = 0, up_count = 0, down_id = 0, down_count = 0;
  uint8_t topic[topic_table::row_size];
  uint8_t discussion[discussion_table::row_size];
  std::vector<discussion_message_rows> messages;
};
void read_discussion_page(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d, int m1, int m2,
                          std::string& page, discussion_page_rows& rows);
void write_discussion_page(uint32_t handler, const discussion_page_rows& rows, std::string& page);
void show_editor_page(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d,
                      std::string& page);
void show_reports_page(uint32_t handler, uint32_t domain, std::string& page);
void show_panels_admin(uint32_t handler, uint32_t domain, std::string& page);
void show_add_panel_form(uint32_t handler, uint32_t domain, std::string& page);
void show_modify_panel_form(uint32_t handler, uint32_t domain, uint32_t p, std::string& page);
// Opens its own transactions and sends as it goes.
void show_search_page(uint32_t handler, connection_context& c, uint32_t domain,
                      const http_request& request);

// Search pieces.
int parse_keywords(std::string_view query);
void html_to_text(std::string& text);
std::u16string normalise_text(std::string_view utf8);

// Actions of the POST router (each in the router's transaction).
void add_panel(uint32_t handler, uint32_t domain, const http_request& request);
void move_panel(uint32_t handler, uint32_t domain, const http_request& request);
void delete_panel(uint32_t handler, uint32_t domain, const http_request& request);
void modify_panel(uint32_t handler, uint32_t domain, const http_request& request);
// The redirect page, or nothing.
void post_message(uint32_t handler, uint32_t domain, uint32_t p, uint32_t d,
                  const http_request& request, std::string& reply);
void delete_discussion(uint32_t handler, uint32_t domain, const http_request& request);
void set_discussion_closed(uint32_t handler, uint32_t domain, const http_request& request,
                           uint8_t flag);
void delete_message(uint32_t handler, uint32_t domain, const http_request& request);
void signal_message(uint32_t handler, uint32_t domain, const http_request& request);
void designal_message(uint32_t handler, uint32_t domain, const http_request& request);
void set_user_ban(uint32_t handler, uint32_t domain, const http_request& request, uint8_t flag);
// Opens its own transaction around the database work; the reply page.
void upload_picture(uint32_t handler, const http_request& request, std::string& reply);


// Images.
constexpr uint32_t UPLOAD_MAX_BYTES = 16777216;
constexpr uint32_t UPLOAD_MAX_WIDTH = 2500, UPLOAD_MAX_HEIGHT = 2000;
constexpr uint32_t UPLOAD_KEPT_GIF_BYTES = 3145728, UPLOAD_KEPT_PNG_BYTES = 524288;
constexpr int64_t STALE_UPLOAD_UNITS = 864000000000LL;
// false for a file that is not an image (or one that announces more pixels
// than the decoder may hold).
bool prepare_uploaded_image(std::vector<uint8_t>& bytes);
bool read_image_size(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);
void fit_image_size(uint32_t width, uint32_t height, uint32_t& out_width, uint32_t& out_height);

// Non-page answers of the GET router.
std::string emoticon_picker_page();
std::vector<uint8_t> emoticon_icon_gif(uint32_t n);
bool container_image_for_web(const std::vector<uint8_t>& content, std::vector<uint8_t>& out);
// In its own transaction; empty when refused.
std::vector<uint8_t> forum_image_for_visitor(uint64_t n, uint32_t handler);
// In its own transaction; false when no such file.
bool read_site_file(std::string_view name, std::vector<uint8_t>& out);
// "en.html", "fr.html" and "de.html" of the program, each stored unless a
// file of that name is; in its own transaction. For a database made by this run.
void store_default_site_files();
// The bytes of an own resource the site serves; false, after a trace line,
// when the program holds no such resource (the request gets an empty body).
bool web_resource_bytes(int id, std::string_view& out);
