// The core instructions run on images our compiler makes: each case is a
// small script whose START handler leaves its answer in the first global.
#include <gtest/gtest.h>

#include <string>

#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

struct int_case {
  const char* name;
  const char* script;  // declares "int r;" first
  int32_t expected;
};

// clang-format off
const int_case int_cases[] = {
    {"constants", "int r; event start() { r = -2 + -1 + 0 + 1 + 2 + 3 + 16 + 100 + 30000 + 5000000 + 2000000000; }",
     2005030119},
    {"wraps", "int r; event start() { int a = 2147483647; r = a + 1; }", INT32_MIN},
    {"shift mod 32", "int r; event start() { int a = 1, s = 33; r = a << s; }", 2},
    {"asr keeps sign", "int r; event start() { int a = -16, s = 2; r = a >> s; }", -4},
    {"div truncates", "int r; event start() { int a = -7, b = 2; r = a / b * 100 + a % b; }", -301},
    {"bit ops", "int r; event start() { int a = 12, b = 10; r = (a & b) * 10000 + (a | b) * 100 + (a ^ b) + ~0; }",
     81405},
    {"neg and not", "int r; event start() { int a = 5; bool b = false; r = -a; if (!b) r = r * 2; }", -10},
    {"compare masks",
     "int r; event start() { int a = 1, b = 2; r = 0; if (a < b) r += 1; if (a <= b) r += 2; if (a == b) r += 4; "
     "if (a != b) r += 8; if (a > b) r += 16; if (a >= b) r += 32; }",
     11},
    {"float compare", "int r; event start() { float a = 1.5, b = 2.5; r = 0; if (a < b) r += 1; if (a > b) r += 2; "
     "if (a == a) r += 4; }", 5},
    {"float arithmetic", "int r; event start() { float a = 1.5, b = 0.25; r = ftoi((a + b) * 100.0 - a / b + -a); }",
     167},
    {"compound int", "int r; event start() { r = 10; r += 5; r -= 3; r *= 4; r /= 5; r %= 7; r <<= 3; r >>= 1; "
     "r |= 1; r &= 13; r ^= 2; }", 11},
    {"compound float", "int r; event start() { float f = 2.0; f += 1.0; f -= 0.5; f *= 4.0; f /= 2.0; r = ftoi(f); }",
     5},
    {"inc dec", "int r; event start() { r = 5; r++; r++; r--; }", 6},
    {"while loop", "int r; event start() { int i = 0; r = 0; while (i < 100) { r += i; i++; } }", 4950},
    {"for loop", "int r; event start() { int i; r = 1; for (i = 0; i < 10; i++) r = r * 2; }", 1024},
    {"and or", "int r; event start() { int a = 0, b = 3; r = 0; if (a == 0 && b == 3) r += 1; if (a == 1 || b == 3) "
     "r += 2; if (a == 1 && b == 3) r += 4; if (a == 1 || b == 4) r += 8; }", 3},
    {"switch", "int r; event start() { int i; r = 0; for (i = 0; i < 6; i++) { switch (i) { case 1: r += 1; break; "
     "case 3: r += 10; break; case 4: case 5: r += 100; break; default: r += 1000; break; } } }", 2211},
    {"calls", "int r; int sq(int x) { return x * x; } int add(int a, int b) { return sq(a) + b; } "
     "event start() { r = add(3, 4) + add(1, 1); }", 15},
    {"arrays", "int r; int[10] g; event start() { int i; for (i = 0; i < 10; i++) g[i] = i * i; r = g[3] + g[9]; }",
     90},
    {"local arrays", "int r; event start() { int[5] a; int i; clear a; for (i = 0; i < 5; i++) a[i] = i + 1; r = a[0] * a[4]; }",
     5},
    {"struct fields", "int r; struct p { int x; int y; } event start() { p v; clear v; v.x = 3; v.y = 4; r = v.x * 10 + v.y; }",
     34},
    {"struct copy", "int r; struct p { int x; int y; } event start() { p v, w; clear v; v.x = 3; v.y = 4; w = v; "
     "r = w.x + w.y; }", 7},
    {"aggregate init", "int r; event start() { int[4] a = {all => 7}; r = a[0] + a[3]; }", 14},
    {"struct init", "int r; struct p { int x; int y; } event start() { p v = {5, 6}; r = v.x * v.y; }", 30},
    {"clear", "int r; event start() { int[3] a; a[1] = 9; clear a; r = a[1]; }", 0},
    {"bool bytes", "int r; bool b; event start() { b = true; if (b) r = 1; else r = 2; }", 1},
    {"string compare",
     "int r; event start() { string(10) a = \"abc\", b = \"abd\"; r = 0; if (a < b) r += 1; if (a == a) r += 2; "
     "if (\"ab\" < a) r += 4; if (b > a) r += 8; }", 15},
    {"string assign and len", "int r; event start() { string(10) a; a = \"hello\"; r = len(a); }", 5},
    {"global in handler", "int r = 41; event start() { r = r + 1; }", 42},
};
// clang-format on

class CoreInstructions : public testing::TestWithParam<int_case> {};

TEST_P(CoreInstructions, ComputesItsResult) {
  const int_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load(c.script)) << t.error;
  EXPECT_EQ(t.run_event(0), SCRIPT_SUCCESS) << t.error_text();
  EXPECT_EQ(t.global(0), c.expected);
  pcode_registers r = read_registers(t.shared);
  EXPECT_EQ(r.int_sp, 0u);
  EXPECT_EQ(r.address_sp, 0u);
  EXPECT_EQ(r.call_sp, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CoreInstructions, testing::ValuesIn(int_cases),
                         [](const testing::TestParamInfo<int_case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n.push_back(isalnum(*p) ? *p : '_');
                           return n;
                         });

struct error_case {
  const char* name;
  const char* script;
  int expected;
};

// clang-format off
const error_case error_cases[] = {
    {"index -1", "int r; event start() { int[3] a; int i = -1; a[i] = 1; }", E_ARRAY_INDEX_OUT_OF_RANGE},
    {"index = count", "int r; event start() { int[3] a; int i = 3; clear a; r = a[i]; }", E_ARRAY_INDEX_OUT_OF_RANGE},
    {"div by 0", "int r; event start() { int a = 1, b = 0; r = a / b; }", E_DIVISION_BY_ZERO},
    {"mod by 0", "int r; event start() { int a = 1, b = 0; r = a % b; }", E_DIVISION_BY_ZERO},
    {"div to by 0", "int r; event start() { int b = 0; r = 5; r /= b; }", E_DIVISION_BY_ZERO},
    {"INT_MIN div -1", "int r; event start() { int a = -2147483647, b = -1; a = a - 1; r = a / b; }", E_OVERFLOW},
    {"INT_MIN mod -1", "int r; event start() { int a = -2147483647, b = -1; a = a - 1; r = a % b; }", E_OVERFLOW},
    {"INT_MIN div_to -1", "int r; event start() { int b = -1; r = -2147483647; r -= 1; r /= b; }", E_OVERFLOW},
    {"assert", "int r; event start() { int a = 1; assert(a == 2); }", E_ASSERT_FAILED},
    {"abort", "int r; event start() { abort; }", E_ABORT_FAILED},
    {"string too long", "int r; event start() { string(3) a; string(10) b = \"abcdef\"; a = b; }", E_STRING_TOO_LONG},
    {"ftoi overflow", "int r; event start() { float f = 2147483648.0; r = ftoi(f); }", E_OVERFLOW},
};
// clang-format on

class RuntimeErrors : public testing::TestWithParam<error_case> {};

TEST_P(RuntimeErrors, StopTheRunWithTheirCode) {
  const error_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load(c.script)) << t.error;
  EXPECT_EQ(t.run_event(0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, RuntimeErrors, testing::ValuesIn(error_cases),
                         [](const testing::TestParamInfo<error_case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n.push_back(isalnum(*p) ? *p : '_');
                           return n;
                         });

TEST(Machine, GlobalsSurviveBetweenEventsAndLocalsDoNot) {
  test_machine t;
  ASSERT_TRUE(
      t.load("int n; event start() { n = 1; } event touch() { n = n * 3; } event timer(int k) { n "
             "+= k; }"))
      << t.error;
  EXPECT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.run_event(2), 0);
  EXPECT_EQ(t.run_event(2), 0);
  std::vector<uint8_t> data(20, 0);
  data[16] = 5;
  EXPECT_EQ(t.run_event(1, data), 0);
  EXPECT_EQ(t.global(0), 14);
  // No handler: nothing runs.
  EXPECT_EQ(t.run_event(3), -100);
  EXPECT_EQ(t.run_event(29), -100);
  EXPECT_EQ(t.run_event(40), -100);
  EXPECT_EQ(t.global(0), 14);
}

}  // namespace
