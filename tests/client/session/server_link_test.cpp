// Link repair and acceptance, the login request, the web address, the known
// links keyed by MD5 (OpenSSL as the oracle) and the desktop's link scheme.
#include "client/session/server_link.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/user_port.h"
#include "core/os_services.h"
#include "net/job_types.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/schema_client.h"
#include "tests/client/started_client_test.h"
#include "tests/db/schema_test_util.h"

TEST(server_link_test, repair_attempts) {
  struct repair_case {
    const char* field;
    const char* attempts[4];
  } cases[] = {
      {"example,net",
       {"kerova://example.net", "kerova://net", "kerova://example.net", "kerova://net"}},
      {"  kerova://my host:14000 ",
       {"kerova://kerova://my.host:14000", "kerova://my.host:14000",
        "kerova://kerova://myhost:14000", "kerova://myhost:14000"}},
      {"a..b;;c#x y,z",
       {"kerova://a.b.c#x y,z", "kerova://b.c#x y,z", "kerova://a.b.c#x y,z",
        "kerova://b.c#x y,z"}},
      {"[::1]:5", {"kerova://[::1]:5", "kerova://[::1]:5", "kerova://[::1]:5", "kerova://[::1]:5"}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(repair_link_attempt(c.field, i), c.attempts[i]) << c.field << " " << i;
  }
}

TEST(server_link_test, accepted_links_and_their_defaults) {
  struct accept_case {
    const char* field;
    int result;
    const char* host;
    uint32_t port;
    const char* login_path;
  } cases[] = {
      {"example,net", 0, "example.net", 13000, "/"},
      {"kerova://127.0.0.1:14001", 0, "127.0.0.1", 14001, "/"},
      {"kerova://Host.Example:80/world#Garden", 0, "host.example", 80, "/world"},
      {"kerova://h/a-path-of-more-than-16", 0, "h", 13000, ""},
      {"my host", 0, "my.host", 13000, "/"},
      {"", URL_BAD_SYNTAX, "", 0, ""},
      {"::://", URL_BAD_SYNTAX, "", 0, ""},
  };
  for (const auto& c : cases) {
    server_link link;
    ASSERT_EQ(accept_server_link(c.field, link), c.result) << c.field;
    if (c.result != 0) continue;
    EXPECT_EQ(url_field_text(link.parts.host), c.host) << c.field;
    EXPECT_EQ(link.parts.port, c.port) << c.field;
    EXPECT_EQ(std::string(link.login_path, strnlen(link.login_path, 16)), c.login_path) << c.field;
  }
  server_link link;
  ASSERT_EQ(accept_server_link("kerova://somewhere", link), 0);
  EXPECT_EQ(rebuild_server_link(link.parts, "127.0.0.1"), "kerova://127.0.0.1/");
  ASSERT_EQ(accept_server_link("kerova://somewhere:14000", link), 0);
  EXPECT_EQ(rebuild_server_link(link.parts, "::1"), "kerova://::1:14000/");
  EXPECT_EQ(format_server_web_url(link.parts), u"http://somewhere:14000");
  ASSERT_EQ(accept_server_link("kerova://somewhere", link), 0);
  EXPECT_EQ(format_server_web_url(link.parts), u"http://somewhere");
  url_parts none{};
  EXPECT_TRUE(format_server_web_url(none).empty());
}

TEST(server_link_test, client_login_request_layout) {
  uint8_t signature[16];
  for (int i = 0; i < 16; ++i) signature[i] = uint8_t(0xA0 + i);
  uint8_t job[client_login_job_size];
  build_client_login_job(signature, job);
  EXPECT_EQ(load_u32(job), 2000010u);
  EXPECT_EQ(load_u16(job + 4), 305u);
  EXPECT_EQ(std::memcmp(job + 6, signature, 16), 0);
}

TEST(server_link_test, third_slash) {
  EXPECT_EQ(link_up_to_third_slash("kerova://h:1/x/y"), "kerova://h:1/");
  EXPECT_EQ(link_up_to_third_slash("kerova://h"), "kerova://h");
}

namespace {

class known_link_test : public started_client_test {};

}  // namespace

TEST_F(known_link_test, links_keyed_by_md5_of_their_padded_field) {
  const std::string link = "kerova://127.0.0.1:14001/";
  ASSERT_EQ(remember_server_url(link, 5000, true), 0);
  ASSERT_EQ(remember_server_url(link, 6000, false), 0);
  uint8_t field[300] = {};
  std::memcpy(field, link.data(), link.size());
  uint8_t md5[16];
  unsigned n = 0;
  EVP_Digest(field, sizeof field, md5, &n, EVP_md5(), nullptr);
  auto rows = all_rows(inventory_tables[inventory_row::CLIENT_URL2], 1024, "checksum");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::memcmp(rows[0].data(), md5, 16), 0);
  EXPECT_EQ(inventory_client_url2_table::dtf_of(rows[0].data()), 5000)
      << "update off keeps the time";
  EXPECT_EQ(std::memcmp(rows[0].data() + 24, field, 300), 0);
  ASSERT_EQ(remember_server_url(link, 7000, true), 0);
  rows = all_rows(inventory_tables[inventory_row::CLIENT_URL2], 1024, "checksum");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(inventory_client_url2_table::dtf_of(rows[0].data()), 7000);
  ASSERT_EQ(remember_server_url("kerova://other/", 1, true), 0);
  EXPECT_EQ(all_rows(inventory_tables[inventory_row::CLIENT_URL2], 1024, "checksum").size(), 2u);
}

TEST_F(known_link_test, desktop_knows_the_link_scheme) {
  std::string data = (folder / "data").string(), config = (folder / "config").string();
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  std::string old_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string old_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  register_link_scheme();
  std::string command = "XDG_DATA_HOME='" + data + "' XDG_CONFIG_HOME='" + config +
                        "' xdg-mime query default x-scheme-handler/kerova 2>/dev/null";
  std::string answer;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) answer += buf;
    pclose(p);
  }
  EXPECT_EQ(answer, "kerova.desktop\n");
  std::ifstream entry(data + "/applications/kerova.desktop");
  std::stringstream s;
  s << entry.rdbuf();
  EXPECT_NE(s.str().find("MimeType=x-scheme-handler/kerova;"), std::string::npos) << s.str();
  if (old_data.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", old_data.c_str(), 1);
  if (old_config.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
}

TEST(server_link_test, the_server_side_parser_reads_what_the_client_builds) {
  uint8_t signature[16];
  for (int i = 0; i < 16; ++i) signature[i] = uint8_t(i * 7);
  uint8_t job[client_login_job_size];
  build_client_login_job(signature, job);
  client_login_request r{};
  ASSERT_EQ(parse_client_login(job, r), 0);
  EXPECT_EQ(r.type, REQUEST_TYPE_CLIENT_LOGIN);
  EXPECT_EQ(r.version, LOGIN_CLIENT_VERSION);
  EXPECT_EQ(std::memcmp(r.user_signature, signature, 16), 0);
  // A job of any other size is refused before a byte is read.
  for (size_t n : {size_t(0), size_t(4), size_t(21), size_t(23)}) {
    std::vector<uint8_t> other(n, 0);
    EXPECT_EQ(parse_client_login(other, r), -1) << n;
    EXPECT_EQ(parse_public_key_request(other, *std::make_unique<public_key_request>()), -1) << n;
  }
}

TEST(server_link_test, challenge_layout_round_trip_and_refusals) {
  login_challenge c{};
  for (int i = 0; i < 256; ++i) c.sealed_secret[i] = uint8_t(i);
  c.counter = 0x1234;
  for (int i = 0; i < 48; ++i) c.tokens[i] = uint8_t(200 - i);
  c.server_time = 0x0102030405060708ull;
  uint8_t job[CHALLENGE_SIZE];
  build_login_challenge(c, job);
  EXPECT_EQ(load_u32(job), REPLY_TYPE_CHALLENGE);
  EXPECT_EQ(load_u16(job + 260), 0x1234);
  EXPECT_EQ(load_u64(job + 310), 0x0102030405060708ull);
  login_challenge back{};
  ASSERT_EQ(parse_login_challenge(job, back), 0);
  EXPECT_EQ(std::memcmp(&back.sealed_secret, &c.sealed_secret, 256), 0);
  EXPECT_EQ(std::memcmp(&back.tokens, &c.tokens, 48), 0);
  EXPECT_EQ(back.counter, c.counter);
  EXPECT_EQ(back.server_time, c.server_time);
  // Short, long and mistyped jobs are refused.
  EXPECT_EQ(parse_login_challenge(std::span<const uint8_t>(job, CHALLENGE_SIZE - 1), back), -1);
  std::vector<uint8_t> longer(job, job + CHALLENGE_SIZE);
  longer.push_back(0);
  EXPECT_EQ(parse_login_challenge(longer, back), -1);
  store_u32(job, REPLY_TYPE_PROCEED);
  EXPECT_EQ(parse_login_challenge(job, back), -1);
}
