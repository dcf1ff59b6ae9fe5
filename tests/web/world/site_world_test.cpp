// The site of a lived-in world: a real kerova_server where users, through
// the test client, rent land for a domain, name it and open its group to
// the public, add members, and, through the site as its visitors, make forum
// panels with discussions and replies; a phone booth of the domain is
// connected to the web port. site_crawl.py then follows every link and form
// of the served pages, as a new visitor and as the domain's owner, and the
// server must still be running at the end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/login_jobs.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "test_client.h"

namespace {

std::vector<uint8_t> job_of(uint32_t type, size_t size) {
  std::vector<uint8_t> j(size, 0);
  store_u32(j.data(), type);
  return j;
}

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

// A phone booth of the domain on the web port: the cabin line protocol.
int connect_booth(uint16_t port, uint32_t domain) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const std::string id = std::to_string(domain);
  std::vector<uint8_t> m(2 + 2 * id.size());
  store_u16(m.data(), uint16_t(id.size()));
  for (size_t i = 0; i < id.size(); i++) store_u16(m.data() + 2 + 2 * i, uint8_t(id[i]));
  if (send(fd, m.data(), m.size(), MSG_NOSIGNAL) != ssize_t(m.size())) return -1;
  return fd;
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

  // The domain's phone booth connects; its minichat page then shows the chat.
  const int booth = connect_booth(w.port, domain);
  ASSERT_GE(booth, 0);
  browser guest{w.port, ""};
  ASSERT_TRUE(eventually([&] {
    return guest.get("/default.html?id=" + std::to_string(domain)).find("chat-div") !=
           std::string::npos;
  }));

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
  close(booth);
}

}  // namespace
