// The forum through a live web service: the Python client of
// forum_browser_test.py posts an XSS corpus, uploads images and, with
// Chromium, uses the editor, the confirmations of moderation and the search.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "forum_test_util.h"
#include "tables/schema_server.h"
#include "web/web.h"
#include "web_test_util.h"

namespace {

TEST(ForumSite, BrowserAndXssCorpus) {
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  scratch_web_database db;
  web_server_hooks hooks;
  set_web_server_hooks(hooks);
  ASSERT_EQ(load_emoticon_sheet(), 0);
  build_emoticon_index();
  test_web_user owner, member, guest;
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    insert_test_domain(5, u"Forest");
    owner = insert_forum_user(101, true, u"Owner", 5, 6, 10);
    member = insert_forum_user(102, true, u"Member", 5, 1);
    guest = insert_forum_user(103, false, u"Guest_Bob");
    ASSERT_EQ(t.commit(), 0);
  }
  const uint16_t port = web_service_port();
  const std::string script = std::string(KEROVA_SOURCE_DIR) + "/tests/web/forum_browser_test.py";
  const std::string port_text = std::to_string(port);
  const std::string c1 = cookie_text(owner), c2 = cookie_text(member), c3 = cookie_text(guest);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp(python, python, script.c_str(), port_text.c_str(), c1.c_str(), c2.c_str(), c3.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(child, SIGKILL);
    (void)waitpid(child, &status, 0);
    FAIL() << "the forum client did not finish in 8 minutes";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the client's lines above";
}

}  // namespace
