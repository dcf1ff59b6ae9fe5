// The site's own resources and default site files: the 3D icon in any
// letter case, a resource the program lacks answered with an empty body and
// a trace line, the install pages a new database starts with, which never
// replace an operator's files, and the login forms' answer to a browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/resources.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/web.h"
#include "web/pages.h"
#include "web_test_util.h"

namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string body_of(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::string resource_text(int id) {
  const embedded_resource* r = find_resource(id, RESOURCE_TYPE_OWN);
  return r ? std::string(reinterpret_cast<const char*>(r->data), r->size) : std::string();
}

std::string site_file(const std::string& name) {
  std::vector<uint8_t> bytes;
  if (!read_site_file(name, bytes)) return "(none)";
  return std::string(bytes.begin(), bytes.end());
}

void put_file(const std::string& name, int64_t nr, const std::string& content) {
  uint8_t url[80] = {};
  std::memcpy(url, name.data(), name.size());
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  insert_site_file(url, nr, stamp,
                   {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
  ASSERT_EQ(t.commit(), 0);
}

int64_t highest() {
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  int64_t n = highest_site_file_nr();
  EXPECT_EQ(t.commit(), 0);
  return n;
}

TEST(SiteResources, TheIconIsServedInAnyLetterCase) {
  scratch_web_database db;
  const std::string icon = resource_text(7100);
  ASSERT_GT(icon.size(), 100u);
  for (const char* path : {"/icon3d.jpg", "/ICON3D.JPG", "/Icon3D.jpg"}) {
    const std::string reply =
        exchange(web_service_port(), std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n", 0), 0u) << path;
    EXPECT_EQ(body_of(reply), icon) << path;
  }
}

TEST(SiteResources, AResourceTheProgramLacksIsAnEmptyAnswerAndATraceLine) {
  const std::string name = "site_resources_" + std::to_string(getpid()) + ".tra";
  trace_reset_for_tests();
  trace_open(name.c_str(), 1 << 20, false, false, false);
  std::string_view bytes = "x";
  EXPECT_FALSE(web_resource_bytes(7099, bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(web_resource_bytes(7000, bytes));
  EXPECT_EQ(std::string(bytes), resource_text(7000));
  trace_reset_for_tests();
  EXPECT_NE(read_file(name).find("error: web_get_router() : the program holds no resource 7099"),
            std::string::npos);
  unlink(name.c_str());
}

TEST(SiteResources, DefaultSiteFilesAreThePagesOfTheProgram) {
  scratch_web_database db;
  EXPECT_EQ(site_file("en.html"), "(none)");
  store_default_site_files();
  const struct {
    const char* name;
    int resource;
    const char* words;
  } files[] = {{"en.html", 7201, "Get the program on Linux"},
               {"fr.html", 7202, "Obtenir le logiciel sous Linux"},
               {"de.html", 7203, "Das Programm unter Linux erhalten"}};
  for (const auto& f : files) {
    const std::string text = site_file(f.name);
    EXPECT_EQ(text, resource_text(f.resource)) << f.name;
    EXPECT_NE(text.find("id=\"tutorials\""), std::string::npos) << f.name;
    EXPECT_NE(text.find(f.words), std::string::npos) << f.name;
    EXPECT_NE(text.find("scripts/run-server"), std::string::npos) << f.name;
    EXPECT_NE(text.find("kerova://"), std::string::npos) << f.name;
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u) << f.name;
  }
  // Below the mirrored sequence: the first page put after them is number 1.
  EXPECT_EQ(highest(), 0);
  put_file("other.html", 1, "<p>other</p>");
  EXPECT_EQ(highest(), 1);
  // A second store changes nothing.
  store_default_site_files();
  EXPECT_EQ(site_file("en.html"), resource_text(7201));
  EXPECT_EQ(highest(), 1);
}

TEST(SiteResources, AnOperatorsFileIsNeverReplaced) {
  scratch_web_database db;
  const std::string own(9000, 'k');  // two pieces
  put_file("fr.html", 1, own);
  store_default_site_files();
  EXPECT_EQ(site_file("fr.html"), own);
  EXPECT_EQ(site_file("en.html"), resource_text(7201));
  EXPECT_EQ(site_file("de.html"), resource_text(7203));
  EXPECT_EQ(highest(), 1);
}

TEST(SiteResources, TheDefaultsAreServedUnderKerova) {
  scratch_web_database db;
  store_default_site_files();
  const std::string reply = exchange(web_service_port(), "GET /kerova/de.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(reply), resource_text(7203));
}

TEST(SiteResources, TheLoginFormsSendABrowserHome) {
  scratch_web_database db;
  for (const char* path : {"/login1.html", "/login2.html"}) {
    const std::string body = "userid=Crawler&gender=h&code=AX3TY5";
    const std::string reply = exchange(
        web_service_port(), std::string("POST ") + path +
                                " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
    EXPECT_EQ(body_of(reply), home_redirect_page()) << path;
  }
}

}  // namespace
