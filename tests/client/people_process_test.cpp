// End to end on loopback against our server: three avatars in one place, a
// full client on a display of the test's own (Xvfb) with its People window,
// a second full client and a test client whose positions the test sets.
// People in the first lists the other two with their names and distances;
// the second client leaves and People lists one; the test client steps
// across the world's wrap and its distance follows. The window's refreshes
// are read from the client's trace ("info: people: n avatars" and a line a
// row); a screenshot is kept (KEROVA_RENDER_PICTURES=folder keeps a copy).
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/client/world_builder.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

using steady = std::chrono::steady_clock;

struct people_line {
  unsigned id;
  std::string text;
};

// The last complete refresh in the trace; false when there is none.
bool last_people_list(const std::string& t, std::vector<people_line>& out) {
  const std::string head = "info: people: ";
  for (size_t at = t.rfind(head); at != std::string::npos; at = at ? t.rfind(head, at - 1) : std::string::npos) {
    unsigned n = 0;
    char word[16] = {};
    if (std::sscanf(t.c_str() + at + head.size(), "%u %15s", &n, word) != 2 || std::strcmp(word, "avatars") != 0)
      continue;
    std::vector<people_line> rows;
    size_t p = t.find('\n', at);
    for (unsigned i = 0; i < n && p != std::string::npos; ++i) {
      size_t row = t.find("info: people:   ", p);
      if (row == std::string::npos) break;
      size_t end = t.find('\n', row);
      if (end == std::string::npos) break;
      std::string line = t.substr(row + 16, end - row - 16);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      people_line l{};
      l.id = unsigned(std::strtoul(line.c_str(), nullptr, 10));
      l.text = line.substr(line.find(' ') + 1);
      rows.push_back(l);
      p = end;
    }
    if (rows.size() != n) continue;  // the block is still being written
    out = rows;
    return true;
  }
  return false;
}

std::string describe(const std::vector<people_line>& rows) {
  std::string s = std::to_string(rows.size()) + " rows:";
  for (const people_line& r : rows) s += " [" + std::to_string(r.id) + " " + r.text + "]";
  return s;
}

// The last world-report line of an avatar: packed x, z, y words.
bool reported_position(const std::string& t, unsigned id, uint32_t out[3]) {
  const std::string head = "info: avatar " + std::to_string(id) + " at ";
  size_t at = t.rfind(head);
  if (at == std::string::npos) return false;
  return std::sscanf(t.c_str() + at + head.size(), "%u %u %u", &out[0], &out[1], &out[2]) == 3;
}

// Whole metres between two packed positions: x and z the short way round
// the 2^24 mm ring, y plain.
int metres_between(const uint32_t a[3], const uint32_t b[3]) {
  auto ring = [](uint32_t p, uint32_t q) {
    uint32_t d = ((p >> 8) - (q >> 8)) & 0xFFFFFF;
    return double(d > 0x800000 ? 0x1000000 - d : d);
  };
  double dy = double((int32_t(a[2]) >> 8) - (int32_t(b[2]) >> 8));
  double cm = std::trunc(std::sqrt(ring(a[0], b[0]) * ring(a[0], b[0]) + dy * dy +
                                   ring(a[1], b[1]) * ring(a[1], b[1])) * 0.1);
  return int(cm) / 100;
}

template <typename Test>
bool wait_for_people(const chat_process& c, Test test, std::vector<people_line>& rows,
                     int seconds = 90) {
  auto until = steady::now() + std::chrono::seconds(seconds);
  while (steady::now() < until) {
    if (last_people_list(c.trace(), rows) && test(rows)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<uint8_t> move_request(const uint8_t state[36]) {
  std::vector<uint8_t> j(52, 0);
  store_u32(j.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  std::memcpy(j.data() + 4, state, 36);
  std::memcpy(j.data() + 40, state, 12);
  return j;
}

std::string row_of(const std::vector<people_line>& rows, unsigned id) {
  for (const people_line& r : rows)
    if (r.id == id) return r.text;
  return "";
}

TEST(people_process_test, people_lists_the_others_as_they_come_and_go_with_their_distances) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(640, 480));
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);

  // The walker arrives first, where every new user arrives.
  test_client walker;
  ASSERT_TRUE(walker.connect(w.port));
  std::vector<uint8_t> challenge, proceed;
  login_answer a = answer(9);
  a.wanted_name = u"Walker";
  a.machine_identifier[0] = 0x77;
  ASSERT_TRUE(walker.log_in(test_key(2), a, &challenge, &proceed)) << w.trace();
  const unsigned walker_id = load_u16(challenge.data() + 260);
  uint8_t state[36] = {};
  std::memcpy(state, proceed.data() + 108, 14);

  std::string folders[2] = {make_chat_folder("kerova"), make_chat_folder("kerova")};
  chat_process anna(folders[0], "kerova"), bert(folders[1], "kerova");
  // Anna has her name already: on a display she goes straight to Connect.
  ASSERT_TRUE(prepare_named_client(folders[0], "Anna"));
  anna.extra_environment = {"DISPLAY=" + x.display, "LIBGL_ALWAYS_SOFTWARE=1",
                            "GALLIUM_DRIVER=llvmpipe", "LP_NUM_THREADS=2"};
  anna.start(link, "");
  bert.start(link, "Bert\n");
  ASSERT_TRUE(anna.wait_for_trace("info: state IN_WORLD", 1, 90)) << anna.trace() << w.trace();
  ASSERT_TRUE(bert.wait_for_trace("info: state IN_WORLD", 1, 90)) << bert.trace() << w.trace();

  // Anna arrives where every new user arrives, as the walker did, and falls
  // to the ground of level 0 (her centre 900 mm above it); the walker, who
  // has no physics, goes down to her: People shows him at 0 m.
  uint32_t anna_at[3] = {load_u32(proceed.data() + 108), load_u32(proceed.data() + 112),
                         load_u32(proceed.data() + 116)};
  ASSERT_EQ(anna_at[2] >> 24, 0u) << "the arrival is on level 0";
  anna_at[2] = 900u << 8;
  auto walk_to = [&](int32_t dx_mm, int32_t dz_mm) {
    store_u32(state, anna_at[0] + uint32_t(dx_mm * 256));
    store_u32(state + 4, anna_at[1] + uint32_t(dz_mm * 256));
    store_u32(state + 8, anna_at[2]);
    walker.send(0, move_request(state));
  };
  walk_to(0, 0);
  std::vector<people_line> rows;
  ASSERT_TRUE(wait_for_people(anna, [&](const std::vector<people_line>& r) {
    return row_of(r, walker_id) == "Walker  0 m";
  }, rows)) << "walker " << walker_id << ", " << describe(rows);

  // The walker steps from there, at Anna's height, farther than Bert, who
  // stays at the arrival 7.3 m above her (a chat client has no physics).
  walk_to(6000, 8000);
  const uint32_t walker_at[3] = {load_u32(state), load_u32(state + 4), load_u32(state + 8)};
  const int walker_m = metres_between(anna_at, walker_at);
  ASSERT_EQ(walker_m, 10);

  // Anna's People: Bert and the walker, by name, nearest first.
  ASSERT_TRUE(wait_for_people(anna, [&](const std::vector<people_line>& r) {
    return r.size() == 2 && row_of(r, walker_id) == "Walker  " + std::to_string(walker_m) + " m" &&
           row_of(r, r[0].id).rfind("Bert", 0) == 0;
  }, rows)) << "walker " << walker_id << ", " << describe(rows);
  const unsigned bert_id = rows[0].id;
  {
    uint32_t bert_at[3];
    // The world report names him at its next round (once a second).
    bool reported = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !reported && std::chrono::steady_clock::now() < until;) {
      reported = reported_position(anna.trace(), bert_id, bert_at);
      if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reported) << anna.trace();
    EXPECT_EQ(rows[0].text, "Bert  " + std::to_string(metres_between(anna_at, bert_at)) + " m");
  }
  EXPECT_EQ(rows[1].id, walker_id);

  std::string png = folders[0] + "/people.png";
  ASSERT_EQ(x.run({"import", "-window", "root", png}), 0);
  if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
    std::filesystem::copy_file(png, std::string(keep) + "/people_three_clients.png",
                               std::filesystem::copy_options::overwrite_existing);

  // Bert leaves, once his world entry is over: People lists the walker alone.
  ASSERT_TRUE(bert.wait_for_trace("info: in-world frames 100", 1, 90)) << bert.trace();
  kill(bert.pid, SIGTERM);
  ASSERT_TRUE(bert.wait_end(60));
  ASSERT_TRUE(wait_for_people(anna, [&](const std::vector<people_line>& r) {
    return r.size() == 1 && r[0].id == walker_id;
  }, rows)) << describe(rows) << "\n" << anna.trace() << "\nserver:\n" << w.trace();

  // The walker steps 40.5 m west of Anna, past the grid's edge at x = 0
  // (new users arrive 32.768 m from it): the distance is the short way.
  walk_to(-40500, 0);
  const uint32_t across[3] = {load_u32(state), load_u32(state + 4), load_u32(state + 8)};
  ASSERT_EQ(across[0] >> 24, 255u) << "the walker is not across the edge";
  ASSERT_EQ(metres_between(anna_at, across), 40);
  ASSERT_TRUE(wait_for_people(anna, [&](const std::vector<people_line>& r) {
    return r.size() == 1 && r[0].text == "Walker  40 m";
  }, rows)) << describe(rows) << "\n" << anna.trace();

  kill(anna.pid, SIGTERM);
  ASSERT_TRUE(anna.wait_end(60));
  EXPECT_NE(anna.trace().find("info: client ends (0)"), std::string::npos);
  ASSERT_TRUE(walker.leave(w));
  for (const std::string& f : folders) std::filesystem::remove_all(f);
}

}  // namespace
