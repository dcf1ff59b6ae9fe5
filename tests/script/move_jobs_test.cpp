// Move job buffers: the bytes the move built-ins write, and validation with
// its messages, target state, summary and crossed areas, against a world of
// areas kept in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/move_jobs.h"
#include "tests/script/machine_test_util.h"

namespace {

struct buffer_builder {
  std::vector<uint8_t> b;
  buffer_builder() {
    b.assign(32, 0);
    store_u32(b.data(), 2);
  }
  buffer_builder& job(bool repeating = false, bool sync = false, int32_t delay = 0) {
    if (b.size() > 32) u32(0);
    b.push_back(repeating);
    b.push_back(sync);
    u32(uint32_t(delay));
    return *this;
  }
  buffer_builder& u32(uint32_t v) {
    uint8_t x[4];
    store_u32(x, v);
    b.insert(b.end(), x, x + 4);
    return *this;
  }
  buffer_builder& wait(uint32_t ms) { return u32(1).u32(ms); }
  buffer_builder& mesh(uint32_t code, uint8_t nr, std::vector<uint8_t> value) {
    u32(code);
    b.push_back(nr);
    b.insert(b.end(), value.begin(), value.end());
    return *this;
  }
  buffer_builder& color(uint8_t nr, uint8_t r) { return mesh(5, nr, {r, 0, 0}); }
  buffer_builder& position(uint32_t x, uint32_t y, uint32_t z) { return u32(9).u32(x).u32(y).u32(z); }
  buffer_builder& rotation(uint8_t fill) {
    u32(10);
    b.insert(b.end(), 8, fill);
    return *this;
  }
};

constexpr uint32_t at(int area, int mm) { return uint32_t(area) << 16 | uint32_t(mm); }

struct area_world : move_area_rules {
  uint8_t own_x = 10, own_y = 10;
  std::map<std::pair<int, int>, uint32_t> domains;
  std::set<std::pair<int, int>> reserved, full;
  std::map<uint32_t, int> ranks;
  int lookups = 0;
  void object_area(uint8_t& x, uint8_t& y) override {
    x = own_x;
    y = own_y;
  }
  void area_domain(uint8_t x, uint8_t y, uint32_t& domain, bool& r) override {
    ++lookups;
    auto it = domains.find({x, y});
    domain = it == domains.end() ? 0 : it->second;
    r = reserved.count({x, y}) != 0;
  }
  int owner_rank(uint32_t domain) override { return ranks.count(domain) ? ranks[domain] : 0; }
  bool area_has_room(uint8_t x, uint8_t y) override { return full.count({x, y}) == 0; }
};

struct validation {
  script_run_context context;
  move_summary summary;
  uint8_t target[move_target_state_size] = {};
  std::vector<crossed_area_entry> crossed;
  area_world world;
  validation() {
    target[0] = target[1] = 10;  // area 10,10 at 1000, 0, 2000 mm
    store_u16(target + 2, 1000);
    store_u16(target + 6, 2000);
    target[17] = 4;
  }
  int run(const buffer_builder& b, bool rights = true) {
    return validate_move_jobs(b.b, summary, target, crossed, world, rights, context);
  }
  std::string message() const {
    std::string s;
    for (char16_t c : context.error_text) {
      if (c == 0) break;
      s.push_back(char(c));
    }
    return s;
  }
  const uint8_t* options(int mesh) const { return target + 18 + (mesh - 1) * 62 + 30; }
};

struct rule_case {
  const char* name;
  buffer_builder buffer;
  int result;
  const char* message;
};

TEST(MoveValidation, EveryRuleMessageVerbatim) {
  std::vector<rule_case> cases = {
      {"empty job", buffer_builder().job(), 0, ""},
      {"header only", buffer_builder(), -99, "error: at least 1 job required\n"},
      {"repeating without wait", buffer_builder().job(true).color(1, 5), -99,
       "error: at least one command wait duration expected\n"},
      {"ends with a wait", buffer_builder().job().color(1, 1).wait(100), -99,
       "error: command wait_duration is not allowed at the end of non-repeating job 1\n"},
      {"second job ends with a wait", buffer_builder().job().color(1, 1).job().color(2, 1).wait(50),
       -99, "error: command wait_duration is not allowed at the end of non-repeating job 2\n"},
      {"two waits", buffer_builder().job().color(1, 1).wait(20).wait(20).color(1, 2), -99,
       "error: duplicate command wait_duration in job 1\n"},
      {"repeating starts and ends with a wait", buffer_builder().job(true).wait(20).color(1, 1).wait(20),
       -99, "error: duplicate command wait_duration in job 1\n"},
      {"colour twice in a step", buffer_builder().job().color(3, 1).color(3, 2), -99,
       "error: duplicate MOVE_ACTION_MESH_COLOR for mesh 3 in job 1\n"},
      {"colour around a wait", buffer_builder().job().color(3, 1).wait(20).color(3, 2), 0, ""},
      {"repeating last step meets first", buffer_builder().job(true).color(3, 1).wait(20).color(3, 2),
       -99, "error: duplicate MOVE_ACTION_MESH_COLOR for mesh 3 in job 1\n"},
      {"rotation twice", buffer_builder().job().rotation(1).rotation(2), -99,
       "error: duplicate MOVE_ACTION_OBJECT_ROTATION in job 1\n"},
      {"position twice", buffer_builder().job().position(at(10, 1), at(10, 1), 0).position(at(10, 2), at(10, 2), 0),
       -99, "error: duplicate MOVE_ACTION_OBJECT_POSITION in job 1\n"},
      {"light forms share a slot", buffer_builder().job().mesh(7, 2, {1, 2, 3, 4, 5, 6}).mesh(11, 2, {0, 1, 2, 3, 4, 5, 6}),
       -99, "error: duplicate MOVE_ACTION_MESH_LIGHT for mesh 2 in job 1\n"},
      {"texture of mesh 32", buffer_builder().job().mesh(14, 32, std::vector<uint8_t>(16, 7)).mesh(14, 32, std::vector<uint8_t>(16, 8)),
       -99, "error: duplicate MOVE_ACTION_MESH_TEXTURE for mesh 32 in job 1\n"},
      {"position in second job", buffer_builder().job().color(1, 1).job().position(at(10, 5), at(10, 5), 0),
       -99, "error: set_object_world_position() is only allowed in first job\n"},
      {"sync delay equal to duration", buffer_builder().job(true, true, 100).color(1, 1).wait(100), 0, ""},
      {"sync delay one past", buffer_builder().job(true, true, 101).color(1, 1).wait(100), -99,
       "error: sync_delay out of job duration range\n"},
      {"sync delay below", buffer_builder().job(true, true, -101).color(1, 1).wait(100), -99,
       "error: sync_delay out of job duration range\n"},
      {"too long", buffer_builder().job().color(1, 1).wait(0x7FFFFFFF).color(1, 2).wait(1).color(1, 3),
       -99, "error: duration exceeds limit\n"},
      {"repeating too short", buffer_builder().job(true).color(1, 1).wait(15), -99,
       "error: duration must be at least 16 msecs\n"},
      {"repeating of 16", buffer_builder().job(true).color(1, 1).wait(16), 0, ""},
      {"code past the table", buffer_builder().job().u32(15), -99, "error: bad move command 15 in job 1\n"},
      {"huge code", buffer_builder().job().color(1, 1).u32(0xFFFFFFFF), -99,
       "error: bad move command 4294967295 in job 1\n"},
      {"mesh 0", buffer_builder().job().color(0, 1), -99, "error: bad mesh nr 0 in job 1\n"},
      {"mesh 33", buffer_builder().job().color(33, 1), -99, "error: bad mesh nr 33 in job 1\n"},
      {"cut payload", buffer_builder().job().u32(9).u32(1), -99, "error: truncated move command in job 1\n"},
      {"zero waits only", buffer_builder().job(true).wait(0).color(1, 1).wait(0), -99,
       "error: at least one command wait duration expected\n"},
      {"zero total repeating", buffer_builder().job(true).color(1, 1).wait(0), -99,
       "error: at least one command wait duration expected\n"},
      {"negative wait is a huge one", buffer_builder().job().color(1, 1).wait(0xFFFFFFF0).color(1, 2), -99,
       "error: duration exceeds limit\n"},
  };
  for (rule_case& c : cases) {
    validation v;
    EXPECT_EQ(v.run(c.buffer), c.result) << c.name;
    EXPECT_EQ(v.message(), c.message) << c.name;
  }
}

TEST(MoveValidation, DamagedHeaderHasNoMessage) {
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>(31, 0), std::vector<uint8_t>(40, 0)}) {
    if (bytes.size() == 40) bytes[0] = 3;
    buffer_builder b;
    b.b = bytes;
    validation v;
    EXPECT_EQ(v.run(b), -99);
    EXPECT_EQ(v.message(), "");
  }
  // A job header cut short.
  buffer_builder b;
  b.b.push_back(0);
  validation v;
  EXPECT_EQ(v.run(b), -99);
}

TEST(MoveValidation, SummaryAndTargetState) {
  validation v;
  buffer_builder b;
  b.job(true, true, -30).mesh(4, 2, {0}).wait(100).mesh(4, 2, {1}).rotation(9).wait(60);
  b.job().mesh(2, 1, {1, 0, 2, 0, 3, 0}).wait(500).mesh(13, 1, {0xC0}).mesh(7, 3, {1, 2, 3, 4, 5, 6});
  std::memset(v.target + 18 + 30, 0x15, 1);  // mesh 1 flags with other option bits
  ASSERT_EQ(v.run(b), 0) << v.message();
  EXPECT_EQ(v.summary.any_repeating, 1);
  EXPECT_EQ(v.summary.sync, 1);
  EXPECT_EQ(v.summary.sync_phase, 130u);  // (-30 + 160) mod 160
  EXPECT_EQ(v.summary.first_duration, 160u);
  EXPECT_EQ(v.summary.longest_duration, 500u);
  // Repeating job: only its first step holds at the end of pass 2.
  EXPECT_EQ(v.options(2)[11], 0);
  uint8_t nines[8];
  std::memset(nines, 9, 8);
  EXPECT_EQ(std::memcmp(v.target + 8, nines, 8), 0) << "later steps stay as pass 1 left them";
  EXPECT_EQ(load_u16(v.target + 18), 1);
  EXPECT_EQ(load_u16(v.target + 20), 2);
  EXPECT_EQ(load_u16(v.target + 22), 3);
  EXPECT_EQ(v.options(1)[0], 0xD5) << "lighting bits replaced, others kept";
  const uint8_t light[7] = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(v.options(3) + 16, light, 7), 0) << "first light form converted";
}

TEST(MoveValidation, RepeatingPathHoldsFirstPosition) {
  validation v;
  buffer_builder b;
  b.job(true).position(at(10, 3000), at(10, 3000), 5).wait(100).position(at(10, 9000), at(10, 9000), 7).wait(100);
  ASSERT_EQ(v.run(b), 0) << v.message();
  EXPECT_EQ(load_u16(v.target + 2), 3000);
  EXPECT_EQ(load_u16(v.target + 6), 3000);
  EXPECT_EQ(load_u16(v.target + 4), 5);
  ASSERT_EQ(v.crossed.size(), 1u);
}

TEST(MoveValidation, CrossedAreasAlongThePath) {
  validation v;
  // From area 10,10 at (1000, 2000) east to area 13,10 in 3000 ms, back in job's second step.
  buffer_builder b;
  b.job().wait(3000).position(at(13, 1000), at(10, 2000), 0).wait(1000).position(at(12, 0), at(10, 2000), 0);
  ASSERT_EQ(v.run(b), 0) << v.message();
  ASSERT_EQ(v.crossed.size(), 5u);
  int areas[5] = {10, 11, 12, 13, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v.crossed[i].position[0] >> 16, uint32_t(areas[i])) << i;
    EXPECT_EQ(v.crossed[i].position[1] >> 16, 10u) << i;
  }
  EXPECT_EQ(v.crossed[0].time_ms, 0u);
  EXPECT_EQ(v.crossed[0].periodic, 0);
  // 3 areas of 65536 mm in 3000 ms: area 11 entered about 64465 mm in.
  EXPECT_NEAR(double(v.crossed[1].time_ms), 3000.0 * 64536 / 196608, 20.0);
  EXPECT_LE(v.crossed[1].time_ms, v.crossed[2].time_ms);
  EXPECT_LE(v.crossed[3].time_ms, 3000u);
  EXPECT_EQ(v.crossed[3].periodic, 0);
  EXPECT_GT(v.crossed[4].time_ms, 3000u);
  EXPECT_EQ(v.crossed[4].periodic, 1) << "second position of the job";
  uint8_t entry[17];
  write_crossed_area_entry(v.crossed[4], entry);
  EXPECT_EQ(load_u32(entry), v.crossed[4].time_ms);
  EXPECT_EQ(load_u32(entry + 4), v.crossed[4].position[0]);
  EXPECT_EQ(entry[16], 1);
}

TEST(MoveValidation, WorldEdgeWrapsAround) {
  validation v;
  v.target[0] = 255;
  v.world.own_x = 255;
  buffer_builder b;
  b.job().wait(100).position(at(0, 500), at(10, 2000), 0);
  ASSERT_EQ(v.run(b), 0) << v.message();
  ASSERT_EQ(v.crossed.size(), 2u);
  EXPECT_EQ(v.crossed[1].position[0], at(0, v.crossed[1].position[0] & 0xFFFF));
  EXPECT_EQ(v.world.lookups, 2) << "areas looked up only when entered";
}

TEST(MoveValidation, RightsAndRoomOfEnteredAreas) {
  {  // A 5 km path through another domain's area where the owner has no rank.
    validation v;
    v.world.domains[{20, 10}] = 7;
    v.world.domains[{90, 10}] = 8;
    v.world.ranks[8] = 3;
    buffer_builder b;
    b.job().wait(1000).position(at(90, 0), at(10, 2000), 0);
    EXPECT_EQ(v.run(b), -1);
    EXPECT_EQ(v.message(), "error: no rezz rights on area 20,10\n");
    validation allowed;
    allowed.world = v.world;
    allowed.world.ranks[7] = 1;
    EXPECT_EQ(allowed.run(b), 0) << allowed.message();
    validation unchecked;
    unchecked.world = v.world;
    EXPECT_EQ(unchecked.run(b, false), 0) << "the empty move of stop_move checks no rights";
  }
  {  // A reserved area without a domain needs a rank too (0 for domain 0).
    validation v;
    v.world.reserved.insert({11, 10});
    buffer_builder b;
    b.job().wait(100).position(at(11, 0), at(10, 2000), 0);
    EXPECT_EQ(v.run(b), -1);
    EXPECT_EQ(v.message(), "error: no rezz rights on area 11,10\n");
  }
  {  // A full area on the way, and a full own area that is never checked.
    validation v;
    v.world.full.insert({10, 11});
    v.world.full.insert({10, 10});
    buffer_builder b;
    b.job().wait(100).position(at(10, 3), at(11, 3), 0);
    EXPECT_EQ(v.run(b), -1);
    EXPECT_EQ(v.message(), "error: move: area 10,11 is FULL\n");
    validation home;
    home.world = v.world;
    buffer_builder back;
    back.job().wait(100).position(at(10, 60000), at(10, 60000), 0);
    EXPECT_EQ(home.run(back), 0) << home.message();
  }
  {  // The starting area needs no rights, and a path inside it none either.
    validation v;
    v.world.domains[{10, 10}] = 7;
    buffer_builder b;
    b.job().wait(100).position(at(10, 5000), at(10, 2000), 0);
    EXPECT_EQ(v.run(b), 0) << v.message();
  }
  {  // The starting area is checked for room only when it is not the record's.
    validation v;
    v.world.own_x = 9;
    v.world.full.insert({10, 10});
    EXPECT_EQ(v.run(buffer_builder().job()), -1);
    EXPECT_EQ(v.message(), "error: move: area 10,10 is FULL\n");
  }
}

TEST(MoveValidation, HostileBuffersEndQuickly) {
  // A repeating job of 2,000 maximal waits and positions across the world.
  buffer_builder b;
  b.job(true);
  for (int i = 0; i < 2000; ++i) {
    b.wait(0x7FFFFFFF);
    b.position(at((i * 97) & 255, 0), at((i * 131) & 255, 0), 0);
  }
  validation v;
  EXPECT_EQ(v.run(b), -99);
  EXPECT_EQ(v.message(), "error: duration exceeds limit\n");
  // The same path with waits of 16 ms is valid and walks every area it crosses.
  buffer_builder ok;
  ok.job(true);
  for (int i = 0; i < 2000; ++i) {
    ok.wait(16);
    ok.position(at((i * 97) & 255, 0), at((i * 131) & 255, 0), 0);
  }
  validation w;
  EXPECT_EQ(w.run(ok, false), 0) << w.message();
  EXPECT_GT(w.crossed.size(), 2000u);
}

// ---- The buffer as the built-ins write it ---------------------------------

struct move_world {
  script_world_services services;
  std::vector<std::vector<uint8_t>> queued;
  int answer = 0;
  move_world() {
    services.user = this;
    services.queue_object_move = [](void* u, script_run_context& c, std::span<const uint8_t> b,
                                    bool rights) {
      move_world& w = *static_cast<move_world*>(u);
      w.queued.emplace_back(b.begin(), b.end());
      EXPECT_TRUE(rights);
      if (w.answer < 0) set_builtin_error(c, "error: refused\n");
      return w.answer;
    };
    services.nb_queued_moves = [](void* u, uint32_t) {
      return int(static_cast<move_world*>(u)->queued.size());
    };
  }
};

int run_moves(move_world& world, const std::string& body, test_machine& t, uint32_t object = 5) {
  t.context.world = &world.services;
  t.context.object_id = object;
  EXPECT_TRUE(t.load("int r; event start() { " + body + " }")) << t.error;
  return t.run_event(0);
}

TEST(MoveBuiltins, BuffersByteExact) {
  move_world world;
  test_machine t;
  ASSERT_EQ(run_moves(world,
                      "begin_move(); move_job(); move_job(true); job_duration(250); "
                      "move_job(true, true, -7); job_duration(16); end_move(); r = nb_queued_moves();",
                      t),
            0)
      << t.error_text();
  ASSERT_EQ(world.queued.size(), 1u);
  buffer_builder expected;
  expected.job().job(true).wait(250).job(true, true, -7).wait(16);
  EXPECT_EQ(world.queued[0], expected.b);
  EXPECT_EQ(t.global(0), 1);
  EXPECT_FALSE(t.context.move_buffer_open);
  // Validation of that very buffer: a repeating job of one wait meets itself.
  validation v;
  buffer_builder got;
  got.b = world.queued[0];
  EXPECT_EQ(v.run(got), -99);
  EXPECT_EQ(v.message(), "error: duplicate command wait_duration in job 2\n");
}

struct builtin_case {
  const char* body;
  uint32_t object;
  int result;
  const char* message;
};

TEST(MoveBuiltins, RefusalsAndTheirCodes) {
  const builtin_case cases[] = {
      {"begin_move(); begin_move();", 5, E_MISSING_END_MOVE, "error: begin_move() called twice\n"},
      {"begin_move();", 0x80000003u, E_MISSING_END_MOVE, "error: not allowed for worn object\n"},
      {"move_job();", 5, E_BAD_SEQUENCE, "error: missing begin_job()\n"},
      {"job_duration(20);", 5, E_BAD_SEQUENCE, "error: missing begin_job()\n"},
      {"begin_move(); job_duration(20);", 5, E_BAD_SEQUENCE, "error: missing move_job()\n"},
      {"begin_move(); move_job(); job_duration(15);", 5, E_BAD_SEQUENCE,
       "error: minimum duration is 16 msec\n"},
      {"begin_move(); move_job(false, true);", 5, E_BAD_SEQUENCE,
       "error: option sync only allowed for repeating\n"},
      {"begin_move(); move_job(true, false, 5);", 5, E_BAD_SEQUENCE,
       "error: option sync_delay only allowed if sync\n"},
      {"end_move();", 5, E_BAD_SEQUENCE, "error: missing begin_job()\n"},
      {"r = end_move2();", 5, E_BAD_SEQUENCE, "error: missing begin_job()\n"},
      {"begin_move(); stop_move();", 5, E_BAD_SEQUENCE,
       "error: stop_move() not allowed between begin_job() and end_job()\n"},
      {"stop_move();", 0x80000003u, E_BAD_SEQUENCE, "error: not allowed for worn object\n"},
  };
  for (const builtin_case& c : cases) {
    move_world world;
    test_machine t;
    EXPECT_EQ(run_moves(world, c.body, t, c.object), c.result) << c.body;
    EXPECT_EQ(t.error_text(), c.message) << c.body;
  }
}

TEST(MoveBuiltins, EndMoveAndEndMove2Results) {
  for (int answer : {0, -1, -99}) {
    move_world world;
    world.answer = answer;
    test_machine t;
    int r = run_moves(world, "begin_move(); move_job(); end_move();", t);
    EXPECT_EQ(r, answer == 0 ? 0 : E_BAD_SEQUENCE) << answer;
    EXPECT_FALSE(t.context.move_buffer_open);
    move_world world2;
    world2.answer = answer;
    test_machine t2;
    r = run_moves(world2, "r = 7; begin_move(); move_job(); r = end_move2(); begin_move(); move_job(); end_move();", t2);
    if (answer == -99) {
      EXPECT_EQ(r, E_BAD_ARGUMENT);
    } else {
      EXPECT_EQ(r, answer == 0 ? 0 : E_BAD_SEQUENCE);
      EXPECT_EQ(t2.global(0), answer);
      EXPECT_EQ(world2.queued.size(), 2u) << "the buffer was closed after end_move2";
    }
  }
}

}  // namespace
