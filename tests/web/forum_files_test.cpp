// The non-page answers through real requests to the in-process service:
// emoticon icons and the picker, images of image containers, site files;
// and the forum's date arithmetic under a fixed clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "forum_test_util.h"
#include "image/image.h"
#include "image/image_writer.h"
#include "platform/clock.h"
#include "tables/groupuser2_table.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/pages.h"
#include "web/visitor.h"
#include "web/web.h"
#include "web_test_util.h"
#include "world/world.h"

namespace {

std::string body_of(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::string get(const std::string& path) {
  return body_of(exchange(web_service_port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class ForumFiles : public ::testing::Test {
 protected:
  scratch_web_database db;
  void SetUp() override {
    web_server_hooks hooks;
    set_web_server_hooks(hooks);
    ASSERT_EQ(load_emoticon_sheet(), 0);
    build_emoticon_index();
  }
  template <typename F>
  void in_transaction(F f) {
    in_forum_transaction(f);
  }
};

TEST_F(ForumFiles, EmoticonIconsAndPicker) {
  const std::string icon0 = get("/icon0.gif");
  ASSERT_GT(icon0.size(), 6u);
  EXPECT_EQ(icon0.substr(0, 3), "GIF");
  EXPECT_EQ(get("/favicon.ico"), icon0);
  const int cells = emoticon_cell_count();
  EXPECT_EQ(get("/icon" + std::to_string(cells) + ".gif"), "") << "past the last cell";
  EXPECT_NE(get("/icon" + std::to_string(cells - 1) + ".gif"), "");
  EXPECT_NE(get("/icon7x.gif").find("document.location.href"), std::string::npos) << "sent home";
  // The grey 62, 62, 62 of the sheet is served transparent.
  const int n = 5;
  const uint32_t x0 = 21 * uint32_t(n % emoticon_cells_per_row()), y0 = 21 * uint32_t(n / emoticon_cells_per_row());
  emoticon_sheet.set_pixel(x0 + 3, y0 + 4, make_pixel(62, 62, 62));
  emoticon_sheet.set_pixel(x0 + 4, y0 + 4, make_pixel(62, 62, 63));
  pixel_image served;
  ASSERT_EQ(decode_image_file_to_pixels(bytes_of(get("/icon5.gif")), served), 0);
  EXPECT_EQ(served.width, 21u);
  EXPECT_EQ(served.pixel(3, 4) >> 24, 0u);
  EXPECT_EQ(served.pixel(4, 4) >> 24, 255u);
  const std::string picker = get("/emoticons.html");
  EXPECT_EQ(picker, emoticon_picker_page());
  size_t rows = 0;
  for (size_t at = 0; (at = picker.find("<tr>", at)) != std::string::npos; at++) rows++;
  EXPECT_EQ(rows, size_t((emoticon_index.count + 15) / 16));
}

TEST_F(ForumFiles, ImageContainersForTheBrowser) {
  pixel_image image;
  allocate_pixel_image(image, 8, 6);
  for (uint32_t y = 0; y < 6; y++)
    for (uint32_t x = 0; x < 8; x++) image.set_pixel(x, y, make_pixel(uint8_t(30 * x), uint8_t(40 * y), 9, 200));
  image_write_options png_options;
  png_options.format = IMAGE_FORMAT_PNG;
  png_options.alpha_mode = 2;
  std::vector<uint8_t> png, jpeg;
  ASSERT_EQ(encode_image(image, png_options, png), 0);
  image_write_options jpeg_options;
  jpeg_options.format = IMAGE_FORMAT_JPEG;
  jpeg_options.quality = 90;
  ASSERT_EQ(encode_image(image, jpeg_options, jpeg), 0);
  struct stored {
    uint8_t signature;
    std::vector<uint8_t> blob;
    std::string expect;  // "same": the file as stored, "png": a PNG made here, "": nothing
  };
  std::vector<stored> rows;
  auto blob_of = [](std::vector<uint8_t> file, uint8_t alpha) {
    std::vector<uint8_t> blob;
    make_image_file_blob(std::move(file), 8, 6, blob, 0);
    blob[6] = alpha;
    return blob;
  };
  rows.push_back({1, blob_of(png, 2), "same"});
  rows.push_back({2, blob_of(jpeg, 0), "same"});
  rows.push_back({3, blob_of(jpeg, 2), "png"});
  std::vector<uint8_t> raw(13, 0);
  raw[0] = 1;
  store_u16(raw.data() + 2, 8);
  store_u16(raw.data() + 4, 6);
  raw[6] = 2;
  raw.insert(raw.end(), image.data(), image.data() + image.byte_count());
  rows.push_back({4, raw, "png"});
  auto wrong = blob_of(png, 2);
  wrong[0] = 0x12;  // a mesh-like kind nibble
  rows.push_back({5, wrong, ""});
  auto short_raw = raw;
  short_raw.resize(40);
  rows.push_back({6, short_raw, ""});
  in_transaction([&] {
    for (const auto& r : rows) {
      uint8_t sign[16] = {};
      sign[15] = r.signature;
      (void)store_container(11, sign, 0, r.blob);
    }
  });
  for (const auto& r : rows) {
    char path[64];
    std::snprintf(path, sizeof path, "/img/%030d%02x.jpg", 0, r.signature);
    const std::string body = get(path);
    if (r.expect.empty()) {
      EXPECT_EQ(body, "") << int(r.signature);
    } else if (r.expect == "same") {
      EXPECT_EQ(bytes_of(body), std::vector<uint8_t>(r.blob.begin() + 13, r.blob.end())) << int(r.signature);
    } else {
      ASSERT_GT(body.size(), 8u) << int(r.signature);
      EXPECT_EQ(body.substr(1, 3), "PNG") << int(r.signature);
      pixel_image back;
      ASSERT_EQ(decode_image_file_to_pixels(bytes_of(body), back), 0);
      EXPECT_EQ(back.width, 8u);
      if (r.signature == 4) EXPECT_EQ(back.pixel(7, 5) >> 24, 200u) << "alpha kept";
    }
  }
  EXPECT_EQ(get("/img/000000000000000000000000000000ff.jpg"), "") << "no such container";
}

TEST_F(ForumFiles, SiteFilesInPieces) {
  std::string content(40000, 0);
  for (size_t i = 0; i < content.size(); i++) content[i] = char('a' + i % 23);
  in_transaction([&] {
    uint8_t u[wsbu_table::row_size] = {};
    std::memcpy(u, "manual/guide.html", 17);
    wsbu_table::set_nr(u, 7);
    store_u32(u + site_file_row::size, uint32_t(content.size()));
    ASSERT_EQ(db_insert(server_tables[server_row::WSBU], u), 0);
    std::vector<uint8_t> piece(wsbc_table::row_size);
    for (uint32_t p = 0; p * 8192 < content.size(); p++) {
      std::fill(piece.begin(), piece.end(), 0);
      wsbc_table::set_nr(piece.data(), 7);
      wsbc_table::set_page(piece.data(), p);
      const size_t n = std::min<size_t>(8192, content.size() - p * 8192);
      std::memcpy(piece.data() + 16, content.data() + p * 8192, n);
      ASSERT_EQ(db_insert(server_tables[server_row::WSBC], piece), 0);
    }
  });
  EXPECT_EQ(get("/kerova/manual/guide.html"), content);
  EXPECT_EQ(get("/kerova/manual/other.html"), "");
  const std::string reply = exchange(web_service_port(), "GET /kerova/manual/guide.html HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Cache-Control: max-age=86400\r\n"), std::string::npos);
}

TEST_F(ForumFiles, RouterPagesAndObservers) {
  test_web_user owner, observer;
  in_transaction([&] {
    insert_test_domain(12, u"Twelve");
    insert_test_domain(13, u"Hidden", 1);
    owner = insert_forum_user(21, true, u"Owner", 12, 6, 10);
    observer = insert_forum_user(22, true, u"Watcher");
    uint8_t r[groupuser2_table::row_size] = {};
    groupuser2_table::set_user(r, 22);
    ASSERT_EQ(db_retrieve(server_tables[server_row::GROUPUSER2], r, db_equal, "user"), 0);
    r[web_user_row::observer] = 1;
    ASSERT_EQ(db_update(server_tables[server_row::GROUPUSER2], r, "user"), 0);
  });
  auto as = [](const test_web_user& u, const std::string& path) {
    return body_of(exchange(web_service_port(),
                            "GET " + path + " HTTP/1.1\r\nCookie: " + cookie_text(u) + "\r\n\r\n"));
  };
  auto post_as = [](const test_web_user& u, const std::string& path, const std::string& body) {
    return body_of(exchange(web_service_port(),
                            "POST " + path + " HTTP/1.1\r\nCookie: " + cookie_text(u) +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
  };
  EXPECT_EQ(post_as(observer, "/domain12/addpanel.html", "name=Seen&view=6&post=6"), "");
  EXPECT_EQ(post_as(owner, "/domain12/addpanel.html", "name=General&view=6&post=6"), "");
  EXPECT_NE(as(owner, "/domain12/messages.html?a=0").find("<table class=cmd-disc>"), std::string::npos)
      << "one visible panel: its discussions";
  EXPECT_EQ(as(owner, "/domain12/messages.html?a=3"), "");
  EXPECT_EQ(as(owner, "/domain12/messages.html?a=23"), "");
  EXPECT_NE(as(owner, "/domain12/messages.html?a=2&p=1").find("id=oDiv"), std::string::npos);
  EXPECT_EQ(as(observer, "/domain12/messages.html?a=2&p=1"), "") << "observers read only";
  EXPECT_NE(as(observer, "/domain12/messages.html?a=1&p=1&d=0&s=-1").find("cmd-disc"), std::string::npos);
  const std::string home = home_redirect_page();
  EXPECT_EQ(as(owner, "/domain/group.html"), home);
  EXPECT_EQ(as(owner, "/domain123456789/group.html"), home);
  EXPECT_EQ(as(owner, "/domain12/other.html"), home);
  EXPECT_EQ(as(owner, "/domain13/group.html"), home) << "a hidden domain";
  EXPECT_NE(as(owner, "/domain12/group.html").find("<a href='/'>Groups</a></div><div class=bar-link><a href='/'>"),
            std::string::npos) << "the group frame";
  EXPECT_EQ(as(owner, "/img/17.jpg"), "") << "no such upload";
}

TEST_F(ForumFiles, ConcurrentRepliesAreNumberedWithoutGaps) {
  test_web_user owner;
  in_transaction([&] {
    insert_test_domain(14, u"Busy");
    owner = insert_forum_user(31, true, u"Owner", 14, 6, 10);
  });
  auto post_as = [&](const std::string& path, const std::string& type, const std::string& body) {
    return body_of(exchange(web_service_port(), "POST " + path + " HTTP/1.1\r\nCookie: " +
                                                    cookie_text(owner) + "\r\nContent-Type: " + type +
                                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\n\r\n" + body));
  };
  auto message_body = [](const std::string& text, const std::string& subject) {
    std::string b;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"text", text}, {"subject", subject},
                                       {"bkcol", "#ffffff"}})
      b += "--CONCURRENTPOSTS\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return b + "--CONCURRENTPOSTS--\r\n";
  };
  const std::string multipart = "multipart/form-data; boundary=CONCURRENTPOSTS";
  post_as("/domain14/addpanel.html", "application/x-www-form-urlencoded", "name=P&view=6&post=6");
  ASSERT_NE(post_as("/domain14/newmessage.html?p=1&d=0", multipart, message_body("first", "Busy")), "");
  std::vector<std::thread> threads;
  std::atomic<int> redirects{0};
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++)
        if (post_as("/domain14/newmessage.html?p=1&d=1", multipart,
                    message_body("reply " + std::to_string(t) + "/" + std::to_string(i), ""))
                .find("location.replace") != std::string::npos)
          redirects++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(redirects.load(), 80);
  in_transaction([&] {
    uint8_t d[discussion_table::row_size];
    ASSERT_TRUE(read_discussion(14, 1, d));
    EXPECT_EQ(load_u32(d + discussion_row::message_count), 81u);
    uint8_t t[topic_table::row_size];
    ASSERT_TRUE(read_topic(14, 1, t));
    EXPECT_EQ(load_u32(t + topic_row::message_count), 81u);
    for (uint32_t nr = 1; nr <= 81; nr++) {
      uint8_t m[message_table::row_size];
      EXPECT_TRUE(read_message(14, 1, nr, m)) << nr;
    }
    uint8_t m[message_table::row_size];
    EXPECT_FALSE(read_message(14, 1, 82, m));
  });
}

TEST_F(ForumFiles, DatesInHoursDaysAndLocalTime) {
  // 2026-12-27 00:30:00 UTC.
  use_manual_clock(int64_t(1798331400) * 10000000LL + unix_epoch_stamp, 1000, 0);
  EXPECT_EQ(forum_now_dtf(), "20261227003000");
  EXPECT_EQ(hours_since("20261226213059"), 3) << "across midnight, seconds ignored";
  EXPECT_EQ(hours_since("20261226213100"), 2);
  EXPECT_EQ(days_since("20261126235959"), 31);
  EXPECT_EQ(days_since("20261125000000"), 32);
  test_web_user u;
  u.user = 9;
  become_visitor(511, u);
  visitor_of(511).tz_offset = -5;
  EXPECT_EQ(to_local_dtf("20261227003000", 511), "20261226193000");
  std::string page;
  append_short_date("20261227003000", page, 511);
  EXPECT_EQ(page, "19:30") << "today in the visitor's time";
  page.clear();
  append_short_date("20260301120000", page, 511);
  EXPECT_EQ(page, "01/03");
  page.clear();
  append_short_date("20251231230000", page, 511);
  EXPECT_EQ(page, "2025");
  page.clear();
  append_full_date("20261227003000", page, 511);
  EXPECT_EQ(page, "26/12/2026 19:30:00");
  set_clock_source(nullptr);
}

}  // namespace
