// Scripts in a real server process: a script compiled by our compiler and
// stored as a script item runs its restart and timer events in the world
// tick, a touch from a test client reaches it, and the lag information the
// client asks for counts its events, byte for byte. Its globals survive a
// restart through the saved-run containers; a malformed trigger job ends
// only the session that sent it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "server/script_item.h"
#include "script_fixture.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "world/stored_containers.h"

namespace {

using namespace std::chrono_literals;
namespace si = script_item;

const char* const counting_script =
    "int n; int touched;\n"
    "event server_restart() { start_timer(1, 0.2); }\n"
    "event timer(int nr) { n++; if (n % 3 != 0) start_timer(1, 0.2); }\n"
    "event touch() { touched++; }\n";

login_answer answer_for(int k, const std::u16string& name) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x50 + k * 7 + i);
  a.machine_identifier[0] = uint8_t(k);
  a.machine_identifier[2] = 0xC1;
  return a;
}

std::unique_ptr<test_client> log_in_client(const server_world& w, int k, const std::u16string& name) {
  auto c = std::make_unique<test_client>();
  if (!c->connect(w.port)) return nullptr;
  if (!c->log_in(test_key(k), answer_for(k, name))) return nullptr;
  return c;
}

std::vector<uint8_t> lag_request(uint8_t x, uint8_t y, uint8_t scope) {
  std::vector<uint8_t> j(7);
  store_u32(j.data(), REQUEST_TYPE_GET_LAG_INFO);
  j[4] = x;
  j[5] = y;
  j[6] = scope;
  return j;
}

std::vector<uint8_t> touch_job(uint32_t object, size_t size = 33) {
  std::vector<uint8_t> j(size, 0);
  store_u32(j.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(j.data() + 4, object);
  return j;
}

// Asks until the object's activity reaches at least `least` (or time runs out);
// returns the last reply.
std::vector<uint8_t> lag_info_when(test_client& c, float least, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<uint8_t> reply;
  while (std::chrono::steady_clock::now() < until) {
    c.send(7, lag_request(3, 4, 0));
    reply = c.receive_type(7, EVENT_TYPE_GET_LAG_INFO, 5000);
    if (reply.size() == 8 + 74 && load_f32(reply.data() + 78) >= least) return reply;
    std::this_thread::sleep_for(100ms);  // a pause between polls, as in wait_until_stopped
  }
  return reply;
}

// The reply as the Part lays it out, made independently of the server.
std::vector<uint8_t> expected_reply(float activity) {
  std::vector<uint8_t> e(8 + 74, 0);
  store_u32(e.data(), 7005401);
  store_u32(e.data() + 4, 1);
  uint8_t* p = e.data() + 8;
  store_u32(p, 100);
  std::memcpy(p + 4, "box", 3);
  p[36] = 3;
  p[37] = 4;
  const char16_t name[] = u"Owner";
  for (int i = 0; i < 5; ++i) store_u16(p + 38 + 2 * i, name[i]);
  store_f32(p + 70, activity);
  return e;
}

int hour_now() {
  time_t t = time(nullptr);
  return int(t / 3600);
}

int32_t saved_global(uint32_t offset) {
  std::vector<uint8_t> row = read_item_row(100, 1);
  if (row.empty() || signature_is_zero(si::field(row.data(), si::globals))) return -1;
  std::vector<uint8_t> g = retrieve_container(CONTAINER_DATA, si::field(row.data(), si::globals), 0);
  return g.size() >= offset + 4 ? int32_t(load_u32(g.data() + offset)) : -1;
}

TEST(ScriptProcess, CompiledScriptRunsInTheWorldTickAndShowsInLagInformation) {
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = counting_script;
  spec.owner_name = "Owner";
  ASSERT_TRUE(install_script_item(spec));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  int first_hour = hour_now();

  ASSERT_TRUE(w.start()) << w.trace();
  auto ann = log_in_client(w, 0, u"Ann");
  ASSERT_TRUE(ann) << w.trace();
  // Three timers, one after the other, each counted by the activity value.
  std::vector<uint8_t> r = lag_info_when(*ann, 2.9f);
  ASSERT_EQ(r.size(), 82u) << w.trace();
  ann->send(2, touch_job(100));
  r = lag_info_when(*ann, 3.9f);
  ASSERT_EQ(r.size(), 82u);
  if (hour_now() == first_hour) {
    EXPECT_EQ(r, expected_reply(4.0f));
  } else {  // an hour began meanwhile: the value decayed a little
    std::vector<uint8_t> e = expected_reply(load_f32(r.data() + 78));
    EXPECT_EQ(r, e);
    EXPECT_NEAR(load_f32(r.data() + 78), 4.0f, 0.2f);
  }
  // The whole world: the same object, listed since its activity is at least 1.
  ann->send(7, lag_request(0, 0, 1));
  std::vector<uint8_t> world = ann->receive_type(7, EVENT_TYPE_GET_LAG_INFO, 5000);
  ASSERT_EQ(world.size(), 82u);
  EXPECT_TRUE(std::equal(world.begin(), world.begin() + 78, r.begin()));
  EXPECT_GT(load_f32(world.data() + 78), load_f32(r.data() + 78) * 0.97f);

  // A touch one byte short ends Bob's session only; nothing reaches the script.
  auto bob = log_in_client(w, 1, u"Bob");
  ASSERT_TRUE(bob) << w.trace();
  bob->send(2, touch_job(100, 32));
  EXPECT_TRUE(bob->wait_ended(15000) || bob->confirm_ended(w)) << w.trace();
  ann->send(7, lag_request(3, 4, 0));
  std::vector<uint8_t> after = ann->receive_type(7, EVENT_TYPE_GET_LAG_INFO, 5000);
  ASSERT_EQ(after.size(), 82u);
  // The same bytes; the activity only as far as a new hour may have decayed it.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 78, r.begin()));
  EXPECT_LE(load_f32(after.data() + 78), load_f32(r.data() + 78));
  EXPECT_GT(load_f32(after.data() + 78), load_f32(r.data() + 78) * 0.97f);
  EXPECT_EQ(w.count_in_trace("stopped"), 0u) << w.trace();

  // A restart: the slot comes back with the saved globals and counts on.
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(saved_global(0), 3);
  EXPECT_EQ(saved_global(4), 1);
  EXPECT_EQ(si::state_of(read_item_row(100, 1).data()), si::running);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();
  auto cid = log_in_client(w, 2, u"Cid");
  ASSERT_TRUE(cid) << w.trace();
  r = lag_info_when(*cid, 6.5f);
  ASSERT_EQ(r.size(), 82u) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(saved_global(0), 6);
  EXPECT_EQ(saved_global(4), 1);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace

namespace {

// A long run is killed with the server while it is suspended; the next
// start resumes it from its saved run, locals included, before the new
// restart event runs. The second run ends in a division by zero, so that
// the client sees the end as a stopped script (-1.0).
const char* const long_run_script =
    "int runs; int first_finished; int total; int zero;\n"
    "event server_restart() { int mine, i, s; runs++; mine = runs; s = 0;\n"
    "  for (i = 0; i < 30000; i++) { s = s + i % 3; }\n"
    "  if (mine == 1) { total = s; first_finished = 1; } else { total = 1 / zero; } }\n";

// Asks until the object's only script shows as stopped.
bool wait_until_stopped(test_client& c, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    c.send(7, lag_request(3, 4, 0));
    std::vector<uint8_t> r = c.receive_type(7, EVENT_TYPE_GET_LAG_INFO, 5000);
    if (r.size() == 82 && load_f32(r.data() + 78) == -1.0f) return true;
    // Each request takes the database, and the script loop gives way to it:
    // asking without a pause would starve the run being waited for.
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(ScriptProcess, ASuspendedRunSurvivesTheServersRestart) {
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = long_run_script;
  spec.owner_name = "Owner";
  ASSERT_TRUE(install_script_item(spec));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();
  // Let it run some slices (their commits carry the saved run), then stop
  // the process mid-run.
  auto ann = log_in_client(w, 0, u"Ann");
  ASSERT_TRUE(ann) << w.trace();
  std::vector<uint8_t> r = lag_info_when(*ann, 20.0f, 60);
  ASSERT_EQ(r.size(), 82u) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  std::vector<uint8_t> row = read_item_row(100, 1);
  bool suspended = !signature_is_zero(si::field(row.data(), si::work));
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(suspended) << "the run ended before the kill: make its loop longer";
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(q[0].continuation);

  ASSERT_TRUE(w.start()) << w.trace();
  auto bob = log_in_client(w, 1, u"Bob");
  ASSERT_TRUE(bob) << w.trace();
  ASSERT_TRUE(wait_until_stopped(*bob, 600)) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  int32_t expected = 0;
  for (int i = 0; i < 30000; ++i) expected += i % 3;
  EXPECT_EQ(saved_global(0), 2);  // the resumed run and the new restart event
  EXPECT_EQ(saved_global(4), 1);  // the first run finished, its local intact
  EXPECT_EQ(saved_global(8), expected);
  EXPECT_TRUE(queued_events(100, 1).empty());
  std::vector<uint8_t> end = read_item_row(100, 1);
  EXPECT_EQ(si::state_of(end.data()), si::stopped);
  EXPECT_FALSE(signature_is_zero(si::field(end.data(), si::report)));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

// The statistics page counts what the server's script tables hold: two items
// running one image and a third with its own, each with its globals.
TEST(ScriptProcess, TheStatisticsPageCountsTheLoadedAndRunningScripts) {
  const char* const shared_source = "int a[1000]; event touch() { a[0]++; }\n";
  const char* const own_source = "int b[1500]; event touch() { b[1]++; }\n";
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  for (uint32_t object : {100u, 101u, 102u}) {
    script_item_spec spec;
    spec.object_id = object;
    spec.source = object == 102 ? own_source : shared_source;
    ASSERT_TRUE(install_script_item(spec)) << spec.source;
  }
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  std::string page;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (bool first = true;
       page.find("</html>") == std::string::npos && std::chrono::steady_clock::now() < deadline;
       first = false) {
    if (!first) std::this_thread::sleep_for(100ms);  // the web thread may still open its port
    std::string command = "curl -s --max-time 20 -H 'Accept-Language: en' http://127.0.0.1:" +
                          std::to_string(w.port) + "/statistics.html";
    page.clear();
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) page.append(buffer, n);
    pclose(p);
  }
  ASSERT_NE(page.find("</html>"), std::string::npos) << page << w.trace();
  EXPECT_NE(page.find("Number of different scripts loaded<td>2<tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("Number of running scripts<td>3<tr>"), std::string::npos) << page;
  // Globals: 4000 bytes twice and 6000 once, at least 13 Kbytes in all; the
  // two images hold no more than a few hundred bytes of code each.
  auto kbytes_after = [&](const std::string& label) {
    size_t at = page.find(label + "<td>");
    if (at == std::string::npos) return -1L;
    return std::strtol(page.c_str() + at + label.size() + 4, nullptr, 10);
  };
  long own = kbytes_after("Bss Memory (non-shared)");
  EXPECT_GE(own, 13) << page;
  EXPECT_LE(own, 14) << page;
  long shared = kbytes_after("Code+Data Memory (Shared between scripts)");
  EXPECT_GE(shared, 0) << page;
  EXPECT_LE(shared, 8) << page;
}

}  // namespace
