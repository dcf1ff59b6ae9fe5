// The minichat: a cabin speaking the line protocol over a real socket, pages
// polling "/jchat.html", and the CABIN thread's passes run by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/little_endian.h"
#include "web/minichat.h"
#include "web/tcp_service.h"
#include "web_test_util.h"

namespace {

std::string message(std::u16string_view text) {
  std::string m(2 + 2 * text.size(), '\0');
  store_u16(reinterpret_cast<uint8_t*>(m.data()), uint16_t(text.size()));
  for (size_t i = 0; i < text.size(); i++)
    store_u16(reinterpret_cast<uint8_t*>(m.data()) + 2 + 2 * i, text[i]);
  return m;
}

// Reads one cabin message within the deadline; empty on failure.
std::u16string read_message(int fd, int seconds) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    char b;
    struct timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(fd, &b, 1, 0);
    if (n == 0) break;
    if (n < 0) continue;
    got += b;
    if (got.size() >= 2) {
      size_t len = load_u16(reinterpret_cast<const uint8_t*>(got.data()));
      if (got.size() == 2 + 2 * len) {
        std::u16string text;
        for (size_t i = 0; i < len; i++) text += char16_t(load_u16(reinterpret_cast<const uint8_t*>(got.data()) + 2 + 2 * i));
        return text;
      }
    }
  }
  return u"";
}

bool wait_for(bool (*condition)(), int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string poll_chat(uint32_t domain, uint32_t session, int lastrcv, const std::string& line,
                      const std::string& cookie_header = "") {
  std::string body = "id=" + std::to_string(domain) + "&session=" + std::to_string(session) +
                     "&dtf=1&lastrcv=" + std::to_string(lastrcv) + "&line=" + line;
  std::string reply = exchange(web_service_port(),
                               "POST /jchat.html HTTP/1.1\r\nHost: x\r\nContent-Type: "
                               "application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n" + cookie_header + "\r\n" + body);
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "(no reply)" : reply.substr(end + 4);
}

TEST(WebMinichat, PiecesCutAtBlanksWithIcons) {
  std::u16string line;
  for (int i = 0; i < 20; i++) line += u"word ";
  line += u"end :)";
  auto pieces = web_pieces_of_line(line);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 49u) << "cut before the last blank of the first 50 items";
  EXPECT_EQ(pieces[1][0], u' ') << "the next piece starts with that blank";
  EXPECT_NE(pieces[2].find(u"<img src=/icon"), std::u16string::npos);
  auto escaped = web_pieces_of_line(u"<a href='x'>&\"");
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_EQ(escaped[0], u"&lt;a href=&#39;x&#39;&gt;&amp;&#34;");
}

TEST(WebMinichat, CabinAndPagesExchangeLines) {
  scratch_web_database db;
  clear_minichat_for_tests();
  accept_cabins_from_anywhere_for_tests(false);
  insert_test_domain(7, u"Seven");
  insert_test_domain(8, u"Hidden", 1);
  uint16_t port = web_service_port();

  // Nothing without a cabin.
  EXPECT_EQ(poll_chat(7, 5, -1, ""), "");

  int cabin = connect_loopback(port);
  ASSERT_GE(cabin, 0);
  ASSERT_TRUE(send_all(cabin, message(u"7")));
  ASSERT_TRUE(wait_for([] { return domain_has_cabin(7); }, 20));
  // A second cabin for the same domain is refused.
  int second = connect_loopback(port);
  send_all(second, message(u"7"));
  bool timed_out = true;
  read_until_closed(second, 20, &timed_out);
  EXPECT_FALSE(timed_out) << "closed at once";
  close(second);

  EXPECT_EQ(poll_chat(7, 0, -1, ""), "") << "no session number";
  std::string first = poll_chat(7, 5, -1, "");
  EXPECT_EQ(first, "0000000000Guest_00001 joins");
  // The same visitor in a second tab: no second join line.
  EXPECT_EQ(poll_chat(7, 6, -1, ""), "");

  // One pass: "A"; five: active, and the queued join line goes out.
  cabin_thread_pass();
  EXPECT_EQ(read_message(cabin, 20), u"A");
  for (int i = 0; i < 4; i++) cabin_thread_pass();
  EXPECT_EQ(read_message(cabin, 20), u"LGuest_00001 joins");

  // A line typed on the page reaches the cabin and every page of the domain.
  std::string typed = poll_chat(7, 5, 0, "hello+%3Cthere%3E");
  EXPECT_EQ(typed, "0000000001Guest_00001 : hello &lt;there&gt;");
  EXPECT_EQ(read_message(cabin, 20), u"LGuest_00001 : hello <there>");

  // A cabin line, with an emoticon, for the web.
  ASSERT_TRUE(send_all(cabin, message(u"Lwelcome :)")));
  std::string from_cabin;
  for (int i = 0; i < 2000 && from_cabin.find("welcome") == std::string::npos; i++) {
    from_cabin = poll_chat(7, 5, 1, "");
    if (from_cabin.find("welcome") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(from_cabin.substr(0, 10), "0000000002");
  EXPECT_NE(from_cabin.find("welcome <img src=/icon"), std::string::npos) << from_cabin;
  // An old lastrcv gives the same line again.
  EXPECT_EQ(poll_chat(7, 5, 1, "").substr(0, 10), "0000000002");

  // A hidden domain takes no callers.
  EXPECT_EQ(poll_chat(8, 5, -1, ""), "");

  close(cabin);
  ASSERT_TRUE(wait_for([] { return !domain_has_cabin(7); }, 20));
}

TEST(WebMinichat, CabinsOnlyFromLoopbackOrOwnAddresses) {
  uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  uint8_t v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t outside[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 77};
  EXPECT_TRUE(cabin_address_allowed(loopback));
  EXPECT_TRUE(cabin_address_allowed(v6_loopback));
  EXPECT_FALSE(cabin_address_allowed(outside));
}

TEST(WebMinichat, CabinWithABadFirstMessageIsClosed) {
  scratch_web_database db;
  clear_minichat_for_tests();
  int cabin = connect_loopback(web_service_port());
  ASSERT_GE(cabin, 0);
  send_all(cabin, message(u"x"));
  bool timed_out = true;
  read_until_closed(cabin, 20, &timed_out);
  EXPECT_FALSE(timed_out) << "a first message that is no number closes the cabin";
  close(cabin);
  EXPECT_FALSE(domain_has_cabin(0));
}

}  // namespace

namespace {

// The page's own script, run by node against the in-process site: its
// FormData posts are multipart bodies, as a browser sends them.
TEST(WebMinichat, PageScriptTalksWithACabin) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  scratch_web_database db;
  clear_minichat_for_tests();
  insert_test_domain(9, u"Nine");
  uint16_t port = web_service_port();
  int cabin = connect_loopback(port);
  ASSERT_GE(cabin, 0);
  ASSERT_TRUE(send_all(cabin, message(u"9")));
  ASSERT_TRUE(wait_for([] { return domain_has_cabin(9); }, 20));

  std::string output;
  std::thread browser([&] {
    std::string command = "node " + std::string(KEROVA_SOURCE_DIR) + "/tests/web/minichat_page.js http://127.0.0.1:" +
                          std::to_string(port) + " 9 'hello from the page' 12";
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) output += buf;
    if (p) pclose(p);
  });
  // Passes of the CABIN thread until the page's session has made the cabin
  // active; the typed line waits for that, then goes out.
  std::u16string said;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find(u"hello from the page") == std::u16string::npos && std::chrono::steady_clock::now() < end) {
    uint32_t active = 0, counter = 0;
    if (minichat_cabin_state(9, active, counter) && !active) cabin_thread_pass();
    std::u16string m = read_message(cabin, 1);
    if (!m.empty() && m[0] == u'L') said += m + u"\n";
  }
  browser.join();
  EXPECT_NE(said.find(u"LGuest_00001 : hello from the page"), std::u16string::npos);
  EXPECT_NE(output.find("Welcome to the Mini-Chat !"), std::string::npos) << output;
  EXPECT_NE(output.find("Guest_00001 joins"), std::string::npos) << output;
  EXPECT_NE(output.find("Guest_00001 : hello from the page"), std::string::npos) << output;
  close(cabin);
}

}  // namespace
