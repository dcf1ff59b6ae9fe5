// The run context as built-ins see it: re-execution of a built-in that must
// wait, the count byte of optional parameters, timers through the world's
// table, the runtime-error report and the rule for acting on avatars.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/builtin_call.h"
#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

// A wear built-in as its family will give it: the first call finds the
// clothes not loaded and asks to run again; later calls take the arguments.
int wear_calls = 0;
std::u16string worn_name;
int32_t worn_permanent = -1;
int test_wear_object(pcode_machine& m) {
  ++wear_calls;
  if (wear_calls == 1) {
    m.retry_code = E_WAITING_FOR_CLOTHES;
    (void)m.pop_int();  // popped, yet the instruction starts over
    return builtin_retry;
  }
  worn_permanent = m.count_ints >= 1 ? m.pop_int() : 0;
  m.read_string(m.pop_address(), worn_name);
  (void)m.pop_address();
  return 0;
}

TEST(Reexecution, WaitingBuiltinRunsAgainWithItsArguments) {
  static const builtin_binding bindings[] = {{u"wear_object", test_wear_object}};
  bind_world_builtins();  // first, so that the test's own handler stays bound
  bind_builtin_handlers(bindings);
  test_machine t;
  ASSERT_TRUE(t.load(
      "int r; event start() { key k; clear k; r = 1; wear_object(k, \"hat\", true); r = 2; }"))
      << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), E_WAITING_FOR_CLOTHES);
  pcode_registers r = read_registers(t.shared);
  EXPECT_EQ(t.script.image[r.pc], P_EXTENDED_FUNCTION);  // pc back at the opcode
  EXPECT_EQ(r.int_sp, 1u);
  EXPECT_EQ(r.address_sp, 2u);
  EXPECT_EQ(t.global(0), 1);
  ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), 0);
  EXPECT_EQ(wear_calls, 2);
  EXPECT_EQ(worn_name, u"hat");
  EXPECT_EQ(worn_permanent, 1);
  EXPECT_EQ(t.global(0), 2);
}

TEST(CountByte, OptionalArgumentsArriveAsCounted) {
  test_machine t;
  ASSERT_TRUE(
      t.load("int a; int b; int c; string(20) s; event start() { a = min(5, 3); b = min(9, 8, 7, "
             "6, 5, 4, 3, 2); "
             "c = max(1, 2, 3); s = itos(7, 3, \"0\") + itos(8, 2) + itos(9); }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  EXPECT_EQ(t.global(0), 3);
  EXPECT_EQ(t.global(4), 2);
  EXPECT_EQ(t.global(8), 3);
  EXPECT_EQ(narrow(t.global_string(12)), "007 89");
}

struct fake_world {
  script_world_services services;
  int64_t clock = 1000;
  std::map<uint32_t, int64_t> timers;
  std::map<std::string, int> sessions;  // key bytes -> session
  uint8_t owner[16] = {};
  uint8_t object_area[2] = {10, 10};
  std::map<int, std::array<uint8_t, 2>> session_areas;
  std::map<int, uint32_t> domains;  // area x*256+y -> domain
  int owner_rank = 0;

  fake_world() {
    services.user = this;
    services.script_clock_now = [](void* u) { return static_cast<fake_world*>(u)->clock; };
    services.set_timer = [](void* u, const uint8_t*, uint32_t nr, int64_t timeout) {
      static_cast<fake_world*>(u)->timers[nr] = timeout;
      return 0;
    };
    services.find_avatar_session = [](void* u, const uint8_t key[16]) {
      auto& s = static_cast<fake_world*>(u)->sessions;
      auto it = s.find(std::string(reinterpret_cast<const char*>(key), 16));
      return it == s.end() ? -1 : it->second;
    };
    services.current_object_owner = [](void* u, uint8_t key[16]) {
      std::memcpy(key, static_cast<fake_world*>(u)->owner, 16);
    };
    services.current_object_area = [](void* u, uint8_t area[2]) {
      std::memcpy(area, static_cast<fake_world*>(u)->object_area, 2);
    };
    services.session_area = [](void* u, int session, uint8_t area[2]) {
      auto a = static_cast<fake_world*>(u)->session_areas[session];
      area[0] = a[0];
      area[1] = a[1];
    };
    services.area_domain = [](void* u, const uint8_t area[2]) {
      auto& d = static_cast<fake_world*>(u)->domains;
      auto it = d.find(area[0] * 256 + area[1]);
      return it == d.end() ? 0u : it->second;
    };
    services.member_rank = [](void* u, uint32_t, const uint8_t*) {
      return static_cast<fake_world*>(u)->owner_rank;
    };
  }
};

TEST(Timers, StartTimerWritesItsRowThroughTheWorld) {
  fake_world w;
  test_machine t;
  t.context.world = &w.services;
  ASSERT_TRUE(
      t.load("event start() { start_timer(3, 10.0); start_timer(3, 2.5); start_timer(0, -1.0); }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  ASSERT_EQ(w.timers.size(), 2u);
  EXPECT_EQ(w.timers[3], 1000 + 25000000);
  EXPECT_EQ(w.timers[0], 1000 - 10000000);
}

std::string key_of(int n) {
  std::string k(16, '\0');
  k[0] = char(n);
  return k;
}

TEST(MayActOnAvatar, FollowsItsRule) {
  struct rule_case {
    const char* name;
    bool online;
    bool is_event_avatar;
    bool is_owner;
    int rank;
    std::array<uint8_t, 2> avatar_area;
    uint32_t avatar_domain, object_domain;
    bool expected;
  };
  const rule_case cases[] = {
      {"offline owner", false, false, true, 5, {10, 10}, 1, 1, false},
      {"offline event avatar", false, true, false, 5, {10, 10}, 1, 1, false},
      {"event avatar", true, true, false, 0, {200, 200}, 0, 0, true},
      {"owner", true, false, true, 0, {200, 200}, 0, 0, true},
      {"rank 3 near", true, false, false, 3, {14, 6}, 7, 0, true},
      {"rank 3 five away", true, false, false, 3, {15, 10}, 7, 0, false},
      {"rank 3 same domain far", true, false, false, 3, {100, 100}, 7, 7, true},
      {"rank 2 near", true, false, false, 2, {10, 10}, 7, 7, false},
      {"stranger", true, false, false, 0, {10, 11}, 0, 0, false},
  };
  for (const rule_case& c : cases) {
    fake_world w;
    script_run_context context;
    context.world = &w.services;
    std::string avatar = key_of(42);
    if (c.online) w.sessions[avatar] = 3;
    w.session_areas[3] = c.avatar_area;
    if (c.is_event_avatar) std::memcpy(context.event_data.data(), avatar.data(), 16);
    std::string owner = c.is_owner ? avatar : key_of(9);
    std::memcpy(w.owner, owner.data(), 16);
    w.owner_rank = c.rank;
    if (c.avatar_domain != 0)
      w.domains[c.avatar_area[0] * 256 + c.avatar_area[1]] = c.avatar_domain;
    if (c.object_domain != 0) w.domains[10 * 256 + 10] = c.object_domain;
    EXPECT_EQ(may_act_on_avatar(context, reinterpret_cast<const uint8_t*>(avatar.data())),
              c.expected)
        << c.name;
  }
}

TEST(RuntimeReport, NamesTheErrorAndStartsWithTheBuiltinText) {
  std::string text = "int g = 4;\nevent start() {\n  int zero = 0;\n  g = g / zero;\n}\n";
  test_machine t;
  ASSERT_TRUE(t.load(text)) << t.error;
  ASSERT_EQ(t.run_event(0), E_DIVISION_BY_ZERO);
  std::u16string source = to_source(text);
  std::string report =
      narrow(make_runtime_report(source, t.script, t.shared, t.context, E_DIVISION_BY_ZERO));
  EXPECT_NE(report.find("*** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("line 4 : *** SCRIPT EXECUTION RUNTIME ERROR"), std::string::npos)
      << report;
  EXPECT_NE(report.find("line 3 : zero = 0"), std::string::npos) << report;

  test_machine b;
  ASSERT_TRUE(b.load("string(10) s; event start() { s = left(\"abc\", 4); }"));
  ASSERT_EQ(b.run_event(0), E_BAD_ARGUMENT);
  std::string bad =
      narrow(make_runtime_report(to_source("string(10) s; event start() { s = left(\"abc\", 4); }"),
                                 b.script, b.shared, b.context, E_BAD_ARGUMENT));
  EXPECT_EQ(bad.substr(0, 7), "error: ") << bad;
  EXPECT_NE(bad.find("E_BAD_ARGUMENT"), std::string::npos);
}

TEST(RuntimeReport, PositionsNameEachActiveCall) {
  test_machine t;
  ASSERT_TRUE(t.load("int f(int x) { int z = 0; return x / z; } event start() { int v = f(3); }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), E_DIVISION_BY_ZERO);
  std::vector<uint32_t> positions = runtime_error_positions(t.script, t.shared);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(t.script.image[positions[0]], P_CALL);
  EXPECT_EQ(t.script.image[positions[1]], P_DIV4);
}

}  // namespace
