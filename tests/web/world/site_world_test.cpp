// The site of a lived-in world: a real kerova_server where users, through
// the test client, rent land for a domain, name it and open its group to
// the public, add members, and, through the site as its visitors, make forum
// panels with discussions and replies; the owner builds the domain's phone
// booth in the world, whose script calls the web port and answers a line a
// web visitor types into the minichat. site_crawl.py then follows every link
// and form of the served pages, as a new visitor and as the domain's owner,
// and the server must still be running at the end, with no sanitizer report
// on its standard error.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/login_jobs.h"
#include "server/script_item.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "world/stored_containers.h"
#include "tests/net/job_builder.h"

namespace {

login_answer answer(uint8_t seed, const std::u16string& name) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 19 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(seed * 5 + i);
  return a;
}

void put_text(uint8_t* at, std::u16string_view t) {
  for (size_t i = 0; i < t.size(); i++) store_u16(at + 2 * i, uint16_t(t[i]));
}

// One HTTP exchange on loopback: the whole reply, or "" on failure.
std::string http(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, size_t(n));
  }
  close(fd);
  return out;
}

// A browser of the site: keeps the cookie the site gives it.
struct browser {
  uint16_t port;
  std::string cookie;

  std::string exchange(const std::string& method, const std::string& target,
                       const std::string& type = "", const std::string& body = "") {
    std::string r =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: en\r\n";
    if (!cookie.empty()) r += "Cookie: kerova=" + cookie + "\r\n";
    if (method == "POST")
      r += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    std::string reply = http(port, r + "\r\n" + body);
    std::smatch m;
    if (std::regex_search(reply, m, std::regex("Set-Cookie: kerova=([0-9a-f]{32})"))) cookie = m[1];
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }
  std::string get(const std::string& target) { return exchange("GET", target); }
  void post_form(const std::string& target, const std::string& fields) {
    (void)exchange("POST", target, "application/x-www-form-urlencoded", fields);
  }
  // A forum message as the editor page sends it: subject, colour and the text as a file part.
  std::string post_message(const std::string& target, const std::string& subject,
                           const std::string& text) {
    const std::string b = "crawlboundary7";
    std::string body;
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\n" + subject +
            "\r\n";
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"bkcol\"\r\n\r\n#ffffff\r\n";
    body += "--" + b +
            "\r\nContent-Disposition: form-data; name=\"text\"; filename=\"blob\"\r\n"
            "Content-Type: text/html\r\n\r\n" +
            text + "\r\n";
    body += "--" + b + "--\r\n";
    return exchange("POST", target, "multipart/form-data; boundary=" + b, body);
  }
};

// The web visitor that the in-world session of the challenge is.
uint16_t login_link(const std::vector<uint8_t>& challenge) {
  login_challenge c{};
  EXPECT_EQ(parse_login_challenge(challenge, c), 0);
  return c.counter;
}

std::vector<std::string> all_of(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex r(pattern);
  for (std::sregex_iterator i(text.begin(), text.end(), r), end; i != end; ++i)
    out.push_back((*i)[1]);
  return out;
}

std::vector<uint8_t> utf16(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

// The phone booth's script: it calls the site's minichat on this server's
// web port, names its domain, keeps the line alive, and answers every line a
// web visitor types with what it heard.
const char* const booth_script =
    "event start() {\n"
    "  tcp_open(\"127.0.0.1\", server_tcp_port());\n"
    "  tcp_send(itos(domain_id()));\n"
    "  start_timer(1, 100.0);\n"
    "}\n"
    "event timer(int nr) { tcp_send(\"K\"); start_timer(1, 100.0); }\n"
    "event tcp_received(string s) {\n"
    "  int at = pos(s, \" : \");\n"
    "  if (left(s, 1) == \"L\" && at > 0) {\n"
    "    tcp_send(\"Lthe booth heard \" + mid(s, at + 3));\n"
    "  }\n"
    "}\n"
    "event tcp_disconnected() { say(\"the booth lost its line\"); }\n";

// One poll of the minichat as the page's chat script sends it (a FormData
// post); the reply body.
std::string chat_post(browser& b, uint32_t domain, uint32_t session, int lastrcv,
                      const std::string& line) {
  const std::string boundary = "chatboundary3";
  std::string body;
  const std::pair<const char*, std::string> fields[] = {{"id", std::to_string(domain)},
                                                        {"session", std::to_string(session)},
                                                        {"dtf", "1798000000000"},
                                                        {"lastrcv", std::to_string(lastrcv)},
                                                        {"line", line}};
  for (const auto& [name, value] : fields)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  body += "--" + boundary + "--\r\n";
  return b.exchange("POST", "/jchat.html", "multipart/form-data; boundary=" + boundary, body);
}

template <typename F>
bool eventually(F f, int seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

TEST(SiteWorld, EveryLinkOfALivedInWorldLeadsSomewhere) {
  server_world w;
  w.error_file = w.here.path + "/stderr.txt";  // where a sanitizer of the server reports
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  ASSERT_TRUE(w.wait_for_trace("info: 3 default site files stored")) << w.trace();
  // Where the new world has land for rent (what a user finds on the map).
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  uint8_t x = 0, y = 0;
  {
    const int t = server_tables[server_row::AREA_QUOTAS];
    std::vector<uint8_t> a(area_quotas_table::row_size, 0);
    ASSERT_EQ(db_begin_transaction(server_database), 0);
    bool found = false;
    for (int rc = db_retrieve(t, a, db_first, "area"); rc >= 0 && !found;
         rc = db_retrieve(t, a, db_greater, "area"))
      if (area_quotas_table::domain_id_of(a.data()) == 0 &&
          area_quotas_table::rentable_of(a.data())) {
        x = a[0], y = a[1];
        found = true;
      }
    ASSERT_EQ(db_end_transaction(server_database), 0);
    ASSERT_TRUE(found);
  }
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  // The owner rents the land for a new domain, names it and opens its group.
  test_client owner;
  ASSERT_TRUE(owner.connect(w.port));
  std::vector<uint8_t> challenge;
  ASSERT_TRUE(owner.log_in(test_key(70), answer(70, u"Olga"), &challenge));
  const uint16_t owner_link = login_link(challenge);
  auto rent = job_of(REQUEST_TYPE_RENT_AREA, 10);
  rent[4] = x, rent[5] = y;
  owner.send(2, rent);
  auto rented = owner.receive_type(2, EVENT_TYPE_RENT_AREA);
  ASSERT_EQ(rented.size(), 8u);
  ASSERT_EQ(load_u32(rented.data() + 4), 0u) << "rented";
  auto roles = job_of(REQUEST_TYPE_GET_MY_ROLES, 8);
  store_u32(roles.data() + 4, 1);
  owner.send(4, roles);
  auto r = owner.receive_type(4, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_GE(r.size(), 20u + 370u);
  const uint32_t domain = load_u32(r.data() + 20 + 8);
  ASSERT_NE(domain, 0u);
  auto info = job_of(REQUEST_TYPE_PUT_DOMAIN_INFO, 376);
  store_u32(info.data() + 4, domain);
  store_u32(info.data() + 8, 0x01 | 0x02 | 0x08 | 0x20);  // name, lines, listed, settings
  put_text(info.data() + 12, u"Crawl Garden");
  put_text(info.data() + 76, u"Flowers & <friends>");
  put_text(info.data() + 76 + 64, u"A quiet place");
  info[364] = 1;
  info[365 + 6] = 6;    // the group: public on the Internet
  owner.send(2, info);  // channel 2 keeps its order: done before the members below

  // Two members, residents of the domain.
  test_client ann, ben;
  std::vector<uint8_t> ann_challenge;
  ASSERT_TRUE(ann.connect(w.port));
  ASSERT_TRUE(ann.log_in(test_key(71), answer(71, u"Ann"), &ann_challenge));
  ASSERT_TRUE(ben.connect(w.port));
  ASSERT_TRUE(ben.log_in(test_key(72), answer(72, u"Ben")));
  for (int k : {71, 72}) {
    auto add = job_of(REQUEST_TYPE_ADD_MEMBER, 28);
    store_u32(add.data() + 4, domain);
    std::memcpy(add.data() + 8, test_key(k).signature, 16);
    owner.send(2, add);
    ASSERT_EQ(owner.receive_type(2, EVENT_TYPE_MEMBER_ADDED).size(), 141u) << k;
    auto resident = job_of(REQUEST_TYPE_CHANGE_MEMBER_RANK, 25);
    store_u32(resident.data() + 4, domain);
    std::memcpy(resident.data() + 8, test_key(k).signature, 16);
    resident[24] = 1;
    owner.send(2, resident);
  }
  // Asking for the rented area again: its answer comes after the rank changes.
  owner.send(2, rent);
  rented = owner.receive_type(2, EVENT_TYPE_RENT_AREA);
  ASSERT_EQ(rented.size(), 8u);
  EXPECT_EQ(load_u32(rented.data() + 4), 2u) << "rented already";

  // On the site: the owner makes two panels (anyone of the world may post), starts a discussion; a
  // member starts another and answers the first.
  const std::string d = "/domain" + std::to_string(domain);
  browser olga{w.port, ""}, anna{w.port, ""};
  (void)olga.get("/default.html?login=" + std::to_string(owner_link));
  (void)anna.get("/default.html?login=" + std::to_string(login_link(ann_challenge)));
  olga.post_form(d + "/addpanel.html", "name=Garden+news&view=6&post=5");
  olga.post_form(d + "/addpanel.html", "name=Chat+%26+tea&view=6&post=5");
  std::vector<std::string> panels;
  ASSERT_TRUE(eventually([&] {
    panels = all_of(olga.get(d + "/group.html"), "(?:[?&;])p=([1-9]\\d*)");
    return panels.size() >= 2;
  })) << olga.get(d + "/group.html");
  (void)olga.post_message(d + "/newmessage.html?p=" + panels[0] + "&d=0", "First bloom",
                          "<p>The <b>roses</b> are out.</p>");
  (void)anna.post_message(d + "/newmessage.html?p=" + panels.back() + "&d=0", "Tea at five",
                          "<p>Who comes?</p>");
  std::vector<std::string> discussions = all_of(
      olga.get(d + "/messages.html?a=1&p=" + panels[0] + "&d=0&s=-1"), "(?:[?&;])d=([1-9]\\d*)");
  ASSERT_FALSE(discussions.empty())
      << olga.get(d + "/messages.html?a=1&p=" + panels[0] + "&d=0&s=-1");
  (void)anna.post_message(d + "/newmessage.html?p=" + panels[0] + "&d=" + discussions[0], "",
                          "<p>Lovely!</p>");
  EXPECT_NE(olga.get(d + "/group.html").find("<td>2<td>"), std::string::npos)
      << "the first panel's two messages";

  // The owner builds the domain's phone booth: an object on the rented land
  // with the booth's script as its item; the server compiles and starts it,
  // and the script calls the web port.
  auto enter = job_of(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, 18);
  store_u32(enter.data() + 4, 1);
  enter[8] = x, enter[9] = y;
  owner.send(6, enter);
  ASSERT_EQ(owner.receive_type(6, EVENT_TYPE_AREAS_ENTERED).size(), 18u) << w.trace();
  auto create = job_of(REQUEST_TYPE_CREATE_OBJECT, 21);
  create[4] = x, create[5] = y;
  store_u16(create.data() + 6, 1000);
  owner.send(6, create);
  auto fixed = owner.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 12u) << w.trace();
  const uint32_t booth = load_u32(fixed.data() + 8);
  const std::vector<uint8_t> source = utf16(booth_script);
  uint8_t sign[16];
  sha256_of_buffer(source, sign);
  auto put = job_of(REQUEST_TYPE_PUT_CONTAINER, 4);
  put.push_back(CONTAINER_SCRIPT);
  put.insert(put.end(), source.begin(), source.end());
  owner.send(6, put);
  auto add = job_of(REQUEST_TYPE_ADD_OBJECT_ITEM, 8 + 69);
  store_u32(add.data() + 4, booth);
  add[8] = 4;  // a script
  std::memcpy(add.data() + 9, "phone booth", 11);
  std::memcpy(add.data() + 8 + 33, sign, 16);
  owner.send(6, add);
  auto added = owner.receive_type(6, EVENT_TYPE_OBJECT_ITEM_ADDED);
  ASSERT_EQ(added.size(), 88u) << w.trace();
  ASSERT_EQ(added[13], script_item::running) << w.trace();

  // Once the booth's call is in, the minichat page shows the chat.
  browser guest{w.port, ""};
  ASSERT_TRUE(eventually([&] {
    return guest.get("/default.html?id=" + std::to_string(domain)).find("chat-div") !=
           std::string::npos;
  })) << w.trace();

  // The owner on the site types a line into the minichat and polls as the
  // page does: the booth hears it once the web side has been present a few
  // seconds, and its answer comes back to the page.
  const uint32_t chat_session = 1234567;
  int lastrcv = -1;
  std::string typed = "hello booth";
  std::vector<std::string> shown;
  const auto answered = [&] {
    for (const std::string& l : shown)
      if (l == "the booth heard hello booth") return true;
    return false;
  };
  EXPECT_TRUE(eventually(
      [&] {
        const std::string t = chat_post(olga, domain, chat_session, lastrcv, typed);
        typed.clear();
        if (t.size() > 10 && std::all_of(t.begin(), t.begin() + 10,
                                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
          const int n = std::stoi(t.substr(0, 10));
          if (n != lastrcv) {
            lastrcv = n;
            shown.push_back(t.substr(10));
          }
        }
        return answered();
      },
      60))
      << ::testing::PrintToString(shown) << w.trace();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Olga : hello booth"), shown.end())
      << ::testing::PrintToString(shown);

  // The crawl, as a new visitor and as the owner.
  const std::string command = std::string(KEROVA_PYTHON) + " " + KEROVA_SOURCE_DIR +
                              "/tests/web/site_crawl.py --port " + std::to_string(w.port) +
                              " --login " + std::to_string(owner_link) + " --pid " +
                              std::to_string(w.pid) +
                              " --expect 'Crawl Garden' --expect 'Tea at five' --expect 'Lovely!'"
                              " --expect 'Flowers &amp; &lt;friends&gt;' --expect chat-div"
                              " --expect 'id=\"tutorials\"'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  EXPECT_EQ(kill(w.pid, 0), 0) << "the server still runs";
  EXPECT_EQ(waitpid(w.pid, nullptr, WNOHANG), 0) << "the server still runs";
  w.kill_now();
  std::ifstream errors(w.error_file);
  const std::string said((std::istreambuf_iterator<char>(errors)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  EXPECT_EQ(said.find("runtime error:"), std::string::npos) << said;
}

}  // namespace
