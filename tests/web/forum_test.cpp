// The forum over a scratch database: stored row layouts, the numbering of
// panels, discussions, messages, texts and image links, the reference
// counts that keep authors and images alive, the rules of posting and
// moderation, and every forum page byte for byte against its fixture under
// a fixed clock (KEROVA_UPDATE_FIXTURES=1 writes the fixtures afresh).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <functional>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "forum_test_util.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "platform/clock.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/image_upload.h"
#include "web/parameters.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web/web_text.h"
#include "world/domain_forum.h"
#include "web_test_util.h"

namespace {

namespace row = web_user_row;

// 2026-12-27 10:00:00 UTC.
constexpr int64_t NOW = int64_t(1798365600) * 10000000LL + unix_epoch_stamp;
constexpr uint32_t DOMAIN = 5;
// The visitor record these tests fill: a slot the in-process service, whose
// connections take the lowest free slots, does not use.
constexpr uint32_t H = 511;

std::string fixture_path(const std::string& name) {
  return std::string(KEROVA_SOURCE_DIR) + "/tests/web/fixtures/" + name;
}

void expect_fixture(const std::string& name, const std::string& page) {
  const std::string path = fixture_path(name);
  if (std::getenv("KEROVA_UPDATE_FIXTURES")) std::ofstream(path, std::ios::binary) << page;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(page, s.str()) << name;
}

struct form {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string file;
  http_request request;
  web_server_config config;
  explicit form(std::vector<std::pair<std::string, std::string>> f) : fields(std::move(f)) {
    static int n = 0;
    file = "forum_test_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".post";
    std::string body;
    for (const auto& [name, value] : fields)
      body += "--FORUMSEPARATOR\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
              (name == "text" || name == "thefile" ? "; filename=\"blob\"" : "") + "\r\n\r\n" +
              value + "\r\n";
    body += "--FORUMSEPARATOR--\r\n";
    std::ofstream(file, std::ios::binary) << body;
    config.spool_folder = "forum_spool_" + std::to_string(getpid());
    mkdir(config.spool_folder.c_str(), 0700);
    request.kind = HTTP_MULTIPART;
    request.temp_file_name = file;
    request.config = &config;
    EXPECT_EQ(setup_part_list(file, config, request.parts), 0);
  }
  ~form() { unlink(file.c_str()); }
};

class Forum : public ::testing::Test {
 protected:
  scratch_web_database db;
  test_web_user owner, member, guest, other_guest;
  std::vector<std::u16string> log;
  // The test whose log takes the event lines; null between tests, whose
  // connections (a later suite's cabins) may still log.
  static std::atomic<Forum*> current;

  void SetUp() override {
    use_manual_clock(NOW, 1000, 0);
    current = this;
    web_server_hooks hooks;
    hooks.event_log_line = [](const std::u16string& line) {
      if (Forum* test = current.load()) test->log.push_back(line);
    };
    set_web_server_hooks(hooks);
    insert_test_domain(DOMAIN, u"Forest <5>");
    owner = insert_forum_user(1, true, u"Owner", DOMAIN, 6, 10);
    member = insert_forum_user(2, true, u"Member", DOMAIN, 1);
    guest = insert_forum_user(3, false, u"Guest_Bob");
    other_guest = insert_forum_user(4, false, u"Guest_Ann");
  }
  void TearDown() override {
    current = nullptr;
    set_clock_source(nullptr);
    rmdir(("forum_spool_" + std::to_string(getpid())).c_str());
  }

  template <typename F>
  void in_transaction(F f) {
    in_forum_transaction(f);
  }
  void as(const test_web_user& u) { become_visitor(H, u); }
  void add(const char* name, int view, int post) {
    as(owner);
    form f({{"name", name}, {"view", std::to_string(view)}, {"post", std::to_string(post)}});
    in_transaction([&] { add_panel(H, DOMAIN, f.request); });
  }
  std::string post(const test_web_user& u, uint32_t p, uint32_t d, const std::string& text,
                   const std::string& subject = "", const std::string& bkcol = "#ffffff") {
    as(u);
    form f({{"subject", subject}, {"bkcol", bkcol}, {"text", text}});
    std::string reply;
    in_transaction([&] { post_message(H, DOMAIN, p, d, f.request, reply); });
    return reply;
  }
  void act(const test_web_user& u, void (*action)(uint32_t, uint32_t, const http_request&),
           std::vector<std::pair<std::string, std::string>> fields) {
    as(u);
    form f(std::move(fields));
    in_transaction([&] { action(H, DOMAIN, f.request); });
  }
  std::vector<uint8_t> stored_row(int table, std::vector<uint8_t> key, const char* index) {
    if (db_retrieve(server_tables[table], key, db_equal, index) != 0) return {};
    return key;
  }
  std::vector<uint8_t> topic(uint32_t p) {
    std::vector<uint8_t> k(topic_table::row_size, 0);
    store_u32(k.data(), DOMAIN);
    store_u32(k.data() + 4, p);
    return stored_row(server_row::TOPIC, k, "topic");
  }
  std::vector<uint8_t> discussion(uint32_t d) {
    std::vector<uint8_t> k(discussion_table::row_size, 0);
    store_u32(k.data(), DOMAIN);
    store_u32(k.data() + 4, d);
    return stored_row(server_row::DISCUSSION, k, "discussion");
  }
  std::vector<uint8_t> message(uint32_t d, uint32_t nr) {
    std::vector<uint8_t> k(message_table::row_size, 0);
    store_u32(k.data(), DOMAIN);
    store_u32(k.data() + 4, d);
    store_u32(k.data() + 8, nr);
    return stored_row(server_row::MESSAGE, k, "msg");
  }
  int32_t references(int64_t user) {
    std::vector<uint8_t> k(groupuser2_table::row_size, 0);
    groupuser2_table::set_user(k.data(), user);
    auto r = stored_row(server_row::GROUPUSER2, k, "user");
    return r.empty() ? -1 : load_i32(r.data() + row::ref_count);
  }
  int count_rows(int table) {
    std::vector<uint8_t> r(size_t(db_query_record_length(server_tables[table])), 0);
    const char* name = server_schema_rows()[size_t(table)].indexes[0].name;
    int n = 0;
    for (int mode = db_first; db_retrieve(server_tables[table], r, uint16_t(mode), name) == 0; mode = db_greater)
      n++;
    return n;
  }
  std::string page_of(void (*build)(uint32_t, std::string&)) {
    std::string page;
    in_transaction([&] { build(H, page); });
    return page;
  }
  uint64_t upload(const test_web_user& u, const std::vector<uint8_t>& image) {
    as(u);
    form f({{"thefile", std::string(image.begin(), image.end())}, {"side", "0"}});
    std::string reply;
    upload_picture(H, f.request, reply);
    size_t at = reply.find("/img/");
    if (at == std::string::npos) return 0;
    return std::stoull(reply.substr(at + 5));
  }
};
std::atomic<Forum*> Forum::current{nullptr};

std::vector<uint8_t> encoded(uint32_t width, uint32_t height, uint32_t format, uint16_t quality = 90) {
  pixel_image image;
  allocate_pixel_image(image, width, height);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      seed = seed * 1103515245 + 12345;
      image.set_pixel(x, y, make_pixel(uint8_t(x * 7 + (seed >> 24) % 32), uint8_t(y * 3), uint8_t(x ^ y)));
    }
  image_write_options o;
  o.format = format;
  o.quality = quality;
  std::vector<uint8_t> out;
  EXPECT_EQ(encode_image(image, o, out), 0);
  return out;
}

TEST_F(Forum, StoredRowLayouts) {
  EXPECT_EQ(db_query_record_length(server_tables[server_row::TOPIC]), 432);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::DISCUSSION]), 442);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::MESSAGE]), 488);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::SIGNALED]), 230);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::MSG_DATA]), 500);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::FORUM_LINK]), 117);
  EXPECT_EQ(db_query_record_length(server_tables[server_row::FORUM_IMAGE]), 32796);
  add("Général", 6, 5);
  auto t = topic(1);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(load_u16(t.data() + 12), u'G');
  EXPECT_EQ(load_u16(t.data() + 14), u'\u00e9');
  EXPECT_EQ(t[190], 6);
  EXPECT_EQ(t[191], 5);
  for (size_t i = 192; i < t.size(); i++) ASSERT_EQ(t[i], 0) << i;
  post(owner, 1, 0, "<b>hi</b>", "Hello", "#FF8000");
  auto d = discussion(1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data() + 12), 14), "20261227100000");
  EXPECT_EQ(load_u16(d.data() + 26), u'H');
  EXPECT_EQ(load_i64(d.data() + 186), 1);
  EXPECT_EQ(load_u32(d.data() + 194), 1u);
  auto m = message(1, 1);
  EXPECT_EQ(load_u32(m.data() + 12), 1u);
  EXPECT_EQ(load_i64(m.data() + 16), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data() + 24), 14), "20261227100000");
  EXPECT_EQ(load_u64(m.data() + 38), 1u);
  EXPECT_EQ(load_u32(m.data() + 238), 1u);
  EXPECT_EQ(load_u32(m.data() + 242), 0xFF8000u);
  t = topic(1);
  EXPECT_EQ(load_u32(t.data() + 172), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.data() + 176), 14), "20261227100000");
}

TEST_F(Forum, PanelNumberingAndOwnerRules) {
  add("One", 6, 6);
  add("Two", 6, 6);
  add("Three", 6, 6);
  EXPECT_EQ(load_u32(topic(3).data() + 8), 3u);
  act(owner, delete_panel, {{"panel_id", "3"}});
  EXPECT_TRUE(topic(3).empty());
  add("Again", 6, 6);
  EXPECT_EQ(load_u32(topic(3).data() + 8), 3u) << "highest topic_id + 1 again";
  add("Bad", 7, 6);
  add("Bad", 6, -1);
  EXPECT_TRUE(topic(4).empty()) << "levels outside 0..6 refuse the addition";
  as(member);
  {
    form f({{"name", "Member's"}, {"view", "6"}, {"post", "6"}});
    in_transaction([&] { add_panel(H, DOMAIN, f.request); });
  }
  EXPECT_TRUE(topic(4).empty()) << "only rank 6";
  act(owner, move_panel, {{"panel_id", "1"}, {"dir", "-1"}});
  EXPECT_EQ(load_u32(topic(1).data() + 8), 1u) << "the first cannot move up";
  act(owner, move_panel, {{"panel_id", "2"}, {"dir", "-1"}});
  EXPECT_EQ(load_u32(topic(1).data() + 8), 2u);
  EXPECT_EQ(load_u32(topic(2).data() + 8), 1u);
  act(owner, modify_panel, {{"panel_id", "2"}, {"name", ""}, {"view", "4"}, {"post", "1"}});
  EXPECT_EQ(load_u16(topic(2).data() + 12), u'.');
  EXPECT_EQ(topic(2)[190], 4);
  post(owner, 2, 0, "x", "s");
  act(owner, delete_panel, {{"panel_id", "2"}});
  EXPECT_FALSE(topic(2).empty()) << "a panel with messages stays";
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(utf16_to_utf8_string(log[0]), "GROUP USER Owner (IP=127.0.0.1:5000) : ADD PANEL 'One' DOMAIN 5 RIGHTS 6 6");
}

TEST_F(Forum, PostingNumbersLimitsAndReferences) {
  add("Public", 6, 6);
  EXPECT_EQ(post(guest, 1, 0, "first", "Topic"),
            "<!DOCTYPE html><html><head><script>location.replace('messages.html?a=4&p=1&d=1&m1=1&m2=1#m1');"
            "</script></head></body></html>");
  EXPECT_EQ(references(guest.user), 2) << "the discussion and its message";
  EXPECT_EQ(post(guest, 1, 0, "second", "Another"), "") << "one new discussion a day below trust 10";
  post(owner, 1, 0, "owner's", "Owner topic");
  post(owner, 1, 0, "again", "Owner again");
  EXPECT_EQ(load_u32(discussion(3).data() + 4), 3u);
  EXPECT_EQ(post(guest, 1, 2, "late reply"), "") << "not the latest discussion nor the guest's own";
  manual_clock_set_stamp(NOW + 60 * 10000000LL);
  EXPECT_NE(post(guest, 1, 1, "own reply"), "");
  EXPECT_NE(post(other_guest, 1, 1, "latest reply"), "") << "discussion 1 became the latest";
  EXPECT_EQ(load_u32(discussion(1).data() + 194), 3u);
  EXPECT_EQ(load_u32(topic(1).data() + 172), 5u);
  std::string long_text(1500, 'a');
  for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = char('a' + i % 26);
  EXPECT_NE(post(owner, 1, 1, long_text), "");
  auto m = message(1, 4);
  in_transaction([&] { EXPECT_EQ(load_message_text(load_u64(m.data() + 38)), long_text); });
  EXPECT_EQ(count_rows(server_row::MSG_DATA), 6 + 3) << "1500 bytes take pages 0..3";
  EXPECT_NE(post(owner, 1, 1, "<script></script>"), "");
  EXPECT_EQ(load_u64(message(1, 5).data() + 38), 0u) << "an empty kept text has no pages";
  // A closed discussion takes no reply.
  act(owner, [](uint32_t h, uint32_t d, const http_request& r) { set_discussion_closed(h, d, r, 1); },
      {{"discussion_id", "1"}});
  EXPECT_EQ(post(owner, 1, 1, "closed"), "");
  std::string near(10485760, 'x');
  EXPECT_NE(post(owner, 1, 3, near), "") << "exactly 10 MB";
  near += 'x';
  EXPECT_EQ(post(owner, 1, 3, near), "") << "one byte more";
  for (int i = 2; i <= 150; i++) post(owner, 1, 2, "m");
  EXPECT_EQ(post(owner, 1, 2, "m"),
            "<!DOCTYPE html><html><head><script>location.replace('messages.html?a=4&p=1&d=2&m1=52&m2=151#m151');"
            "</script></head></body></html>");
}

TEST_F(Forum, ModerationKeepsCountsAndReferences) {
  add("Public", 6, 6);
  post(guest, 1, 0, "guest text", "Guest topic");
  auto a = encoded(40, 30, IMAGE_FORMAT_PNG);
  uint64_t img = upload(guest, a);
  ASSERT_GT(img, 0u);
  post(guest, 1, 1, "<img src=/img/" + std::to_string(img) + ".jpg>");
  post(owner, 1, 1, "reply");
  EXPECT_EQ(count_rows(server_row::FORUM_LINK), 2) << "the upload and the message's own link";
  // Reports: members may report guests, not themselves nor members.
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "3"}});
  EXPECT_EQ(message(1, 3)[46], 0) << "the owner is a member";
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "1"}});
  EXPECT_EQ(message(1, 1)[46], 1);
  EXPECT_EQ(load_i64(message(1, 1).data() + 47), 2);
  EXPECT_EQ(references(member.user), 1);
  EXPECT_EQ(count_rows(server_row::SIGNALED), 1);
  act(guest, designal_message, {{"discussion_id", "1"}, {"message_nr", "1"}});
  EXPECT_EQ(message(1, 1)[46], 1) << "the author may not withdraw it";
  act(member, designal_message, {{"discussion_id", "1"}, {"message_nr", "1"}});
  EXPECT_EQ(message(1, 1)[46], 0);
  EXPECT_EQ(references(member.user), 0);
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "2"}});
  act(owner, delete_message, {{"discussion_id", "1"}, {"message_nr", "2"}});
  auto m2 = message(1, 2);
  EXPECT_EQ(m2[229], 1);
  EXPECT_EQ(m2[46], 0) << "deleting withdraws the report";
  EXPECT_EQ(count_rows(server_row::SIGNALED), 0);
  EXPECT_EQ(load_i64(m2.data() + 230), 1);
  // Bans: only guests, by rank 4 or more.
  act(member, [](uint32_t h, uint32_t d, const http_request& r) { set_user_ban(h, d, r, 1); },
      {{"user_id", "3"}});
  act(owner, [](uint32_t h, uint32_t d, const http_request& r) { set_user_ban(h, d, r, 1); },
      {{"user_id", "2"}});
  std::vector<uint8_t> k(groupuser2_table::row_size, 0);
  groupuser2_table::set_user(k.data(), 3);
  EXPECT_EQ(stored_row(server_row::GROUPUSER2, k, "user")[row::forum_banned], 0);
  act(owner, [](uint32_t h, uint32_t d, const http_request& r) { set_user_ban(h, d, r, 1); },
      {{"user_id", "3"}});
  EXPECT_EQ(stored_row(server_row::GROUPUSER2, k, "user")[row::forum_banned], 1);
  // The guest's discussion has replies: only a moderator deletes it, and
  // everything it held goes with it.
  act(guest, delete_discussion, {{"discussion_id", "1"}});
  EXPECT_FALSE(discussion(1).empty());
  act(owner, delete_discussion, {{"discussion_id", "1"}});
  EXPECT_TRUE(discussion(1).empty());
  EXPECT_TRUE(message(1, 1).empty());
  EXPECT_EQ(count_rows(server_row::MSG_DATA), 0);
  EXPECT_EQ(count_rows(server_row::FORUM_LINK), 2)
      << "the unattached upload stays, and a marker keeps the highest number used";
  EXPECT_EQ(load_u32(topic(1).data() + 172), 0u);
  EXPECT_EQ(references(guest.user), 0);
  EXPECT_EQ(references(owner.user), 0);
  EXPECT_EQ(references(member.user), 0);
  const std::string line = utf16_to_utf8_string(log.back());
  EXPECT_NE(line.find("DELETE DISCUSSION=5/1 SUBJECT 'Guest topic'"), std::string::npos) << line;
  // A one-message discussion may be deleted by its author.
  post(member, 1, 0, "alone", "Mine");
  act(member, delete_discussion, {{"discussion_id", "2"}});
  EXPECT_TRUE(discussion(2).empty());
}

TEST_F(Forum, ADeletedDomainTakesItsWholeForumAlong) {
  add("Public", 6, 6);
  add("Second", 6, 6);
  post(guest, 1, 0, "guest text", "Guest topic");
  post(owner, 1, 1, "reply");
  post(member, 2, 0, std::string(70000, 'x'), "Long");
  auto png = encoded(40, 30, IMAGE_FORMAT_PNG);
  uint64_t img = upload(owner, png);
  ASSERT_GT(img, 0u);
  post(owner, 2, 2, "<img src=/img/" + std::to_string(img) + ".jpg>");
  ASSERT_GT(count_rows(server_row::MSG_DATA), 0);
  ASSERT_GT(references(member.user), 0);
  set_domain_forum_remover(remove_domain_forum);
  in_transaction([&] { EXPECT_TRUE(delete_domain_forum(DOMAIN)); });
  set_domain_forum_remover(nullptr);
  for (int t : {server_row::TOPIC, server_row::DISCUSSION, server_row::MESSAGE,
                server_row::MSG_DATA})
    EXPECT_EQ(count_rows(t), 0) << "table " << t;
  EXPECT_EQ(references(guest.user), 0);
  EXPECT_EQ(references(owner.user), 0);
  EXPECT_EQ(references(member.user), 0);
}

TEST_F(Forum, ImagesStoredOncePerContentAndLinkNumbersNeverReused) {
  auto png = encoded(64, 64, IMAGE_FORMAT_PNG);
  uint64_t a = upload(guest, png), b = upload(member, png);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(count_rows(server_row::FORUM_IMAGE), 1) << "one row set for both";
  std::vector<uint8_t> page0(forum_image_table::row_size, 0);
  in_transaction([&] {
    uint8_t link[forum_link_table::row_size];
    as(guest);
    ASSERT_TRUE(forum_link_usable(H, a, link));
    as(member);
    EXPECT_FALSE(forum_link_usable(H, a, link)) << "an unattached upload is its uploader's";
    ASSERT_TRUE(forum_link_usable(H, b, link));
    std::memcpy(page0.data(), link + forum_link_row::signature, 16);
    ASSERT_EQ(db_retrieve(server_tables[server_row::FORUM_IMAGE], page0, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(load_u32(page0.data() + 20), 2u);
    EXPECT_EQ(load_u32(page0.data() + 24), png.size());
    EXPECT_EQ(read_forum_image(link + forum_link_row::signature), png) << "kept as uploaded";
    delete_forum_link(link);
  });
  EXPECT_EQ(upload(member, encoded(30, 30, IMAGE_FORMAT_PNG)), 3u) << "a marker keeps number 2 used";
  // A large image spans pages of 32768 bytes and leaves with its last reference.
  auto big = encoded(300, 300, IMAGE_FORMAT_PNG);
  ASSERT_GT(big.size(), 65536u);
  ASSERT_LE(big.size(), UPLOAD_KEPT_PNG_BYTES);
  const int before = count_rows(server_row::FORUM_IMAGE);
  uint64_t c = upload(member, big);
  EXPECT_EQ(count_rows(server_row::FORUM_IMAGE), before + int((big.size() + 32767) / 32768));
  in_transaction([&] {
    uint8_t link[forum_link_table::row_size];
    ASSERT_TRUE(forum_link_usable(H, c, link));
    delete_forum_link(link);
  });
  EXPECT_EQ(count_rows(server_row::FORUM_IMAGE), before);
  // An upload older than a day is purged by the next upload.
  manual_clock_set_stamp(NOW + STALE_UPLOAD_UNITS + 10000000);
  upload(member, encoded(20, 20, IMAGE_FORMAT_PNG));
  in_transaction([&] {
    uint8_t link[forum_link_table::row_size];
    as(guest);
    EXPECT_FALSE(forum_link_usable(H, a, link)) << "the oldest stale upload went";
  });
}

TEST_F(Forum, UploadedPicturesFitAndKeepTheirFormatWithinTheRules) {
  struct rule {
    uint32_t w, h, format;
    bool kept;
    uint32_t out_w, out_h;
  } rules[] = {
      {3000, 1000, IMAGE_FORMAT_JPEG, false, 2500, 833},
      {1000, 3000, IMAGE_FORMAT_JPEG, false, 667, 2000},
      {400, 300, IMAGE_FORMAT_PNG, true, 400, 300},
      {120, 80, IMAGE_FORMAT_GIF, true, 120, 80},
  };
  for (const auto& r : rules) {
    auto file = encoded(r.w, r.h, r.format, 95);
    auto prepared = file;
    ASSERT_TRUE(prepare_uploaded_image(prepared));
    EXPECT_EQ(prepared == file, r.kept) << r.w << "x" << r.h;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(read_image_size(prepared, w, h));
    if (!r.kept) {
      EXPECT_EQ(w, r.out_w);
      EXPECT_EQ(h, r.out_h);
    }
  }
  // A PNG above 512 KB becomes the JPEG when that is smaller.
  auto png = encoded(900, 600, IMAGE_FORMAT_PNG);
  ASSERT_GT(png.size(), UPLOAD_KEPT_PNG_BYTES);
  auto prepared = png;
  ASSERT_TRUE(prepare_uploaded_image(prepared));
  EXPECT_EQ(prepared[0], 0xFF);
  EXPECT_EQ(prepared[1], 0xD8);
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  EXPECT_FALSE(prepare_uploaded_image(text));
  // A PNG whose header announces 100000 x 100000 pixels is refused from
  // its header, before anything is decoded.
  auto small = encoded(4, 4, IMAGE_FORMAT_PNG);
  store_u32(small.data() + 16, __builtin_bswap32(100000));
  store_u32(small.data() + 20, __builtin_bswap32(100000));
  uint32_t crc = 0;
  crc32_update(crc, {small.data() + 12, 17});
  store_u32(small.data() + 29, __builtin_bswap32(crc));
  EXPECT_FALSE(prepare_uploaded_image(small));
  as(guest);
  form f({{"thefile", "not an image at all"}, {"side", "0"}});
  std::string reply;
  upload_picture(H, f.request, reply);
  EXPECT_EQ(reply, "<html><head><title>ERROR</title></head><body><h1>illegal image</h1></body></html>");
  form big({{"thefile", std::string(UPLOAD_MAX_BYTES + 1, 'x')}, {"side", "0"}});
  upload_picture(H, big.request, reply);
  EXPECT_EQ(reply, "<html><head><title>ERROR</title></head><body><h1>too large</h1></body></html>");
}

// The resident memory of this process, in bytes.
uint64_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Eight pictures uploaded at once share one decode budget: with room for
// two decodes they wait for each other and all are stored; one whose decode
// the whole budget cannot hold gets the upload's "too large" page and
// nothing stored before is lost. KEROVA_UPLOAD_MPIXELS (scripts/soak: 40)
// makes the pictures larger and keeps the default budget.
TEST_F(Forum, UploadDecodesShareOneBudget) {
  const char* env = std::getenv("KEROVA_UPLOAD_MPIXELS");
  const uint32_t mpixels = env ? uint32_t(std::atoi(env)) : 0;
  const uint32_t w = mpixels ? 8000 * mpixels / 40 : 1600, h = mpixels ? 5000 : 1200;
  const auto picture = encoded(w, h, IMAGE_FORMAT_JPEG, 80);
  const uint64_t one = upload_decode_estimate(w, h, picture.size());
  set_upload_decode_budget_for_tests(mpixels ? 0 : 2 * one + one / 2);
  std::vector<std::unique_ptr<form>> forms;
  for (uint32_t i = 0; i < 8; i++) {
    become_visitor(H - 1 - i, guest);
    forms.push_back(std::make_unique<form>(std::vector<std::pair<std::string, std::string>>{
        {"thefile", std::string(picture.begin(), picture.end())}, {"side", "0"}}));
  }
  const uint64_t before = resident_bytes();
  std::atomic<uint64_t> most{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      uint64_t r = resident_bytes();
      if (r > most) most = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> replies(8);
  std::vector<std::thread> uploads;
  for (uint32_t i = 0; i < 8; i++)
    uploads.emplace_back([&, i] { upload_picture(H - 1 - i, forms[i]->request, replies[i]); });
  for (auto& t : uploads) t.join();
  done = true;
  sampler.join();
  for (const auto& r : replies) EXPECT_NE(r.find("/img/"), std::string::npos) << r;
  std::printf("  8 uploads of %ux%u: estimate %.1f MB each, peak of estimates in flight %.1f MB, "
              "resident memory rose by %.1f MB\n",
              w, h, one / 1048576.0, upload_decode_peak_for_tests() / 1048576.0,
              (most - before) / 1048576.0);
  if (!mpixels) {
    EXPECT_LE(upload_decode_peak_for_tests(), 2 * one + one / 2);
    EXPECT_GE(upload_decode_peak_for_tests(), one);
    // Larger than the whole budget: refused with the upload's error.
    auto big = encoded(4000, 3000, IMAGE_FORMAT_JPEG, 50);
    as(guest);
    form f({{"thefile", std::string(big.begin(), big.end())}, {"side", "0"}});
    std::string reply;
    upload_picture(H, f.request, reply);
    EXPECT_EQ(reply, "<html><head><title>ERROR</title></head><body><h1>too large</h1></body></html>");
  }
  EXPECT_EQ(count_rows(server_row::FORUM_LINK), 8) << "every upload before is kept";
  set_upload_decode_budget_for_tests(0);
}

// The uploaded part is read where the spooled body holds it: nothing else
// is written to disk for it, also for a part above the limit.
TEST_F(Forum, UploadTakesTheSpooledBodyOnlyOnce) {
  as(guest);
  const auto picture = encoded(300, 200, IMAGE_FORMAT_JPEG, 90);
  // KEROVA_UPLOAD_SPOOL_MB (scripts/soak: 300) for the part above the limit.
  const char* env = std::getenv("KEROVA_UPLOAD_SPOOL_MB");
  const size_t over = env ? size_t(std::atoi(env)) << 20 : size_t(UPLOAD_MAX_BYTES) + 4096;
  for (size_t size : {picture.size(), over}) {
    std::string part = size == picture.size() ? std::string(picture.begin(), picture.end()) : std::string(size, 'x');
    form f({{"thefile", part}, {"side", "0"}});
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread watcher([&] {
      while (!done) {
        for (const auto& e : std::filesystem::directory_iterator(f.config.spool_folder)) {
          (void)e;
          seen++;
        }
        std::this_thread::yield();
      }
    });
    std::string reply;
    upload_picture(H, f.request, reply);
    done = true;
    watcher.join();
    EXPECT_EQ(seen.load(), 0) << "no second copy of the part, size " << size;
    if (size == picture.size())
      EXPECT_NE(reply.find("/img/"), std::string::npos);
    else
      EXPECT_EQ(reply, "<html><head><title>ERROR</title></head><body><h1>too large</h1></body></html>");
  }
}

// A message's text is read where it lies in the spooled body, as an upload
// is; one above the limit is refused without a copy.
TEST_F(Forum, PostedTextTakesTheSpooledBodyOnlyOnce) {
  add("Spool", 6, 6);
  const std::string over(size_t(10485760) + 1, 'x');
  for (const std::string& text : {std::string("<p>kept once</p>"), over}) {
    as(owner);
    form f({{"subject", "Spool"}, {"bkcol", "#ffffff"}, {"text", text}});
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread watcher([&] {
      while (!done) {
        for (const auto& e : std::filesystem::directory_iterator(f.config.spool_folder)) {
          (void)e;
          seen++;
        }
        std::this_thread::yield();
      }
    });
    std::string reply;
    in_transaction([&] { post_message(H, DOMAIN, 1, 0, f.request, reply); });
    done = true;
    watcher.join();
    EXPECT_EQ(seen.load(), 0) << "no second copy of the text, size " << text.size();
  }
  EXPECT_EQ(load_u32(topic(1).data() + topic_row::message_count), 1u) << "the small post only";
}

TEST_F(Forum, SearchKeywordsAndPlainText) {
  struct plain_case {
    const char* html;
    const char* text;
  } cases[] = {
      {"a<b>c</b>", "ac"},
      {"one  <br> two", "one two"},
      {"x<script>var secret=1;</script>y", "xy"},
      {"x<style>.a{}</style>y", "xy"},
      {"x<!-- hidden -->y", "xy"},
      {"&eacute;cole &amp; caf&#233;", "\xc3\xa9" "cole & caf\xc3\xa9"},
      {"&Eacute;&EACUTE;&nbsp;end", "\xc3\x89&EACUTE; end"},
      {"&#10;lead &bogus; &#99999;", "&#10;lead &bogus; &#99999;"},
      {"&#32;x&#233;", "x\xc3\xa9"},
      {"<a href='x>y'>link</a>", "link"},
  };
  for (const auto& c : cases) {
    std::string t = c.html;
    html_to_text(t);
    EXPECT_EQ(t, c.text) << c.html;
  }
  EXPECT_EQ(parse_keywords("   "), -1);
  EXPECT_EQ(parse_keywords(""), -1);
  EXPECT_EQ(parse_keywords("ECOLE"), 0);
  EXPECT_EQ(normalise_text("\xc3\xa9" "cole"), u"ECOLE");
  EXPECT_NE(normalise_text("Stra\xc3\x9f" "e"), normalise_text("Strasse")) << "one letter folds to one";
}

TEST_F(Forum, PagesMatchTheirFixtures) {
  build_emoticon_index();
  add("General <news>", 6, 6);
  add("Staff", 2, 2);
  post(guest, 1, 0, "<b>Hello</b> from a guest", "Guest & friends");
  post(owner, 1, 0, "Welcome <i>all</i>", "Welcome");
  post(member, 1, 2, "<font color=red>Thanks</font>");
  manual_clock_set_stamp(NOW + 3600LL * 10000000LL);
  post(owner, 1, 2, "Later on");
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "1"}});
  struct page_case {
    const char* name;
    test_web_user* who;
    std::function<void(std::string&)> build;
  };
  std::vector<page_case> pages = {
      {"panel_list_owner.html", &owner, [](std::string& p) { show_panel_list(H, DOMAIN, false, p); }},
      {"group_entry_guest.html", &guest, [](std::string& p) { show_forum_entry(H, DOMAIN, true, p); }},
      {"discussions_owner.html", &owner,
       [](std::string& p) { show_discussion_list(H, DOMAIN, 1, 0, -1, false, p); }},
      {"discussions_all_member.html", &member,
       [](std::string& p) { show_discussion_list(H, DOMAIN, 0, 0, -1, false, p); }},
      {"discussion_owner.html", &owner,
       [](std::string& p) { show_discussion(H, DOMAIN, 1, 2, 1, 3, p); }},
      {"discussion_member.html", &member,
       [](std::string& p) { show_discussion(H, DOMAIN, 1, 1, 1, 1, p); }},
      {"discussion_guest.html", &guest,
       [](std::string& p) { show_discussion(H, DOMAIN, 0, 1, 1, 1, p); }},
      {"editor_new.html", &owner, [](std::string& p) { show_editor_page(H, DOMAIN, 1, 0, p); }},
      {"editor_reply.html", &member, [](std::string& p) { show_editor_page(H, DOMAIN, 1, 2, p); }},
      {"reports_owner.html", &owner, [](std::string& p) { show_reports_page(H, DOMAIN, p); }},
      {"panels_admin.html", &owner, [](std::string& p) { show_panels_admin(H, DOMAIN, p); }},
      {"add_panel.html", &owner, [](std::string& p) { show_add_panel_form(H, DOMAIN, p); }},
      {"modify_panel.html", &owner, [](std::string& p) { show_modify_panel_form(H, DOMAIN, 2, p); }},
  };
  for (const auto& pc : pages) {
    as(*pc.who);
    std::string page;
    in_transaction([&] { pc.build(page); });
    expect_fixture(pc.name, page);
  }
  struct two_step_case {
    const char* name;
    test_web_user* who;
    uint32_t p, d;
    int m1, m2;
  };
  for (const two_step_case& tc : {two_step_case{"discussion_owner.html", &owner, 1, 2, 1, 3},
                                  two_step_case{"discussion_member.html", &member, 1, 1, 1, 1},
                                  two_step_case{"discussion_guest.html", &guest, 0, 1, 1, 1}}) {
    as(*tc.who);
    std::string page;
    discussion_page_rows rows;
    in_transaction([&] { read_discussion_page(H, DOMAIN, tc.p, tc.d, tc.m1, tc.m2, page, rows); });
    write_discussion_page(H, rows, page);
    expect_fixture(tc.name, page);
  }
  for (const auto& [name, who, p] : {std::tuple{"discussions_owner.html", &owner, 1u},
                                     std::tuple{"discussions_all_member.html", &member, 0u}}) {
    as(*who);
    std::string page;
    discussion_list_rows list;
    in_transaction([&] { read_discussion_list(H, DOMAIN, p, 0, -1, false, page, list); });
    write_discussion_list(H, list, page);
    expect_fixture(name, page);
  }
  // Refusals send nothing.
  as(guest);
  std::string page;
  in_transaction([&] { show_discussion_list(H, DOMAIN, 1, 0, 0, false, page); });
  EXPECT_EQ(page, "") << "s=0";
  in_transaction([&] { show_discussion_list(H, DOMAIN, 2, 0, -1, false, page); });
  EXPECT_EQ(page, "") << "a panel the guest may not see";
  in_transaction([&] { show_editor_page(H, DOMAIN, 2, 0, page); });
  EXPECT_EQ(page, "");
  in_transaction([&] { show_reports_page(H, DOMAIN, page); });
  EXPECT_EQ(page, "");
  as(member);
  in_transaction([&] { show_panels_admin(H, DOMAIN, page); });
  EXPECT_EQ(page.find("sendRequestMove"), std::string::npos) << "an empty framed page";
  expect_fixture("emoticon_picker.html", emoticon_picker_page());
}

// The router reads a discussion's rows in its transaction and writes the
// HTML after it: the page is the one built in one piece, byte for byte.
TEST_F(Forum, DiscussionWrittenAfterItsTransactionMatchesItsFixture) {
  add("Public", 6, 6);
  post(member, 1, 0, "first <i>one</i>", "Moderated");
  post(member, 1, 1, "deleted by its author");
  post(guest, 1, 1, "deleted by the owner");
  post(guest, 1, 1, "reported long ago");
  post(owner, 1, 1, "<b>owner</b> text", "", "#123456");
  act(member, delete_message, {{"discussion_id", "1"}, {"message_nr", "2"}});
  act(owner, delete_message, {{"discussion_id", "1"}, {"message_nr", "3"}});
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "4"}});
  manual_clock_set_stamp(NOW + 4 * 3600LL * 10000000LL);
  post(guest, 1, 1, "reported just now");
  act(member, signal_message, {{"discussion_id", "1"}, {"message_nr", "6"}});
  post(member, 1, 0, "second", "Another");
  struct page_case {
    const char* name;
    test_web_user* who;
    uint32_t p, d;
    int m1, m2;
  };
  const page_case cases[] = {
      {"discussion_moderated_owner.html", &owner, 1, 1, 1, 6},
      {"discussion_moderated_member.html", &member, 1, 1, 2, 6},
      {"discussion_moderated_guest.html", &guest, 0, 1, 1, 6},
      {"discussion_moderated_range.html", &owner, 1, 1, 7, 9},
      {"discussion_moderated_missing.html", &owner, 1, 9, 1, 1},
  };
  for (const page_case& pc : cases) {
    as(*pc.who);
    std::string whole;
    in_transaction([&] { show_discussion(H, DOMAIN, pc.p, pc.d, pc.m1, pc.m2, whole); });
    expect_fixture(pc.name, whole);
    std::string page;
    discussion_page_rows rows;
    in_transaction([&] { read_discussion_page(H, DOMAIN, pc.p, pc.d, pc.m1, pc.m2, page, rows); });
    write_discussion_page(H, rows, page);
    EXPECT_EQ(page, whole) << pc.name;
  }
}

TEST_F(Forum, BackgroundsFromColourOrOwnUpload) {
  add("Public", 6, 6);
  const uint64_t mine = upload(guest, encoded(50, 40, IMAGE_FORMAT_PNG));
  const uint64_t theirs = upload(member, encoded(60, 40, IMAGE_FORMAT_PNG));
  post(guest, 1, 0, "a", "Backgrounds", "#FFffFF");
  post(guest, 1, 1, "b", "", std::to_string(theirs));
  post(guest, 1, 1, "c", "", std::to_string(mine));
  post(guest, 1, 1, "d", "", "#00ff80");
  post(guest, 1, 1, "e", "", "nothing");
  EXPECT_EQ(load_u32(message(1, 1).data() + 238), 0u) << "#FFFFFF in any case: none";
  EXPECT_EQ(load_u32(message(1, 2).data() + 238), 0u) << "another visitor's upload";
  auto m = message(1, 3);
  ASSERT_EQ(load_u32(m.data() + 238), 2u);
  const int64_t seq = load_i64(m.data() + 246);
  EXPECT_GT(uint64_t(seq), theirs) << "the message gets a link of its own";
  EXPECT_EQ(load_u32(message(1, 4).data() + 238), 1u);
  EXPECT_EQ(load_u32(message(1, 4).data() + 242), 0x00FF80u);
  EXPECT_EQ(load_u32(message(1, 5).data() + 238), 0u);
  as(other_guest);
  std::string page;
  in_transaction([&] { show_discussion(H, DOMAIN, 1, 1, 1, 5, page); });
  EXPECT_EQ(page, "") << "anonymous visitors see only what members wrote, and their own";
  as(member);
  in_transaction([&] { show_discussion(H, DOMAIN, 1, 1, 1, 5, page); });
  EXPECT_NE(page.find("<table class=msgb style='background-image:url(/img/" + std::to_string(seq) +
                      ".jpg)'><tr><td><div>c</div></table>"),
            std::string::npos);
  EXPECT_NE(page.find("<table class=msgb style='background-color:#00ff80'><tr><td><div>d</div></table>"),
            std::string::npos);
  EXPECT_EQ(forum_image_for_visitor(uint64_t(seq), H).size(), encoded(50, 40, IMAGE_FORMAT_PNG).size())
      << "anyone who sees the panel sees the background";
}

TEST_F(Forum, SearchPageFindsWordsInOrder) {
  add("Public", 6, 6);
  add("Hidden", 1, 1);
  post(owner, 1, 0, "Premier jour d'<b>\xc3\xa9</b>cole pour tous", "\xc3\x89" "cole d'hiver");
  post(owner, 1, 1, "rien ici");
  post(owner, 1, 1, "<b>ec</b>ole joined");
  post(owner, 1, 1, std::string(60, 'x') + " avant ecole et " + std::string(150, 'y') + " apres");
  post(owner, 1, 1, "ecole effacee");
  act(owner, delete_message, {{"discussion_id", "1"}, {"message_nr", "5"}});
  post(owner, 2, 0, "ecole secrete", "Staff");
  post(guest, 1, 0, "ecole du guest", "Question");
  const std::string request = "GET /domain5/search.html?s=ecole+pour HTTP/1.1\r\nCookie: " +
                              cookie_text(member) + "\r\nAccept-Language: fr\r\n\r\n";
  std::string reply = exchange(web_service_port(), request);
  std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
  expect_fixture("search_member.html", body);
  EXPECT_NE(body.find("<div class=keyw>Search: ecole pour</div>"), std::string::npos)
      << "the member's stored language";
  EXPECT_NE(body.find("<div class=queryresults>1 result</div>"), std::string::npos) << body;
  reply = exchange(web_service_port(), "GET /domain5/search.html?s=ecole HTTP/1.1\r\nCookie: " +
                                           cookie_text(member) + "\r\n\r\n");
  body = reply.substr(reply.find("\r\n\r\n") + 4);
  expect_fixture("search_ecole.html", body);
  EXPECT_NE(body.find("<div class=queryresults>5 results</div>"), std::string::npos)
      << "the guest's question, then the subject and messages 1, 3 and 4 of discussion 1";
  EXPECT_EQ(body.find("secrete"), std::string::npos) << "a panel the member may not see";
  EXPECT_EQ(body.find("effacee"), std::string::npos) << "a deleted message";
  EXPECT_NE(body.find("<br>ecole joined</div>"), std::string::npos) << "a tag between letters joins them";
  EXPECT_NE(body.find("<br>avant ecole et</div>"), std::string::npos)
      << "the excerpt starts after the blank before p - 25 and ends at its last blank";
  reply = exchange(web_service_port(), "GET /domain5/search.html?s=+++ HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("<div class=queryresults>no keywords</div>"), std::string::npos);
}

}  // namespace
