// Limits as a script's writer meets them: an else-if chain is one level,
// flat operator chains are not nesting, and long alias chains resolve in
// one step each. The results run on the machine.
#include <gtest/gtest.h>

#include <string>

#include "tests/script/machine_test_util.h"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string else_if_chain(int branches) {
  std::string s = "int r; event menu_selected(key k, int choice) { if (choice == 0) r = 100;";
  for (int i = 1; i < branches; ++i)
    s += " else if (choice == " + std::to_string(i) + ") r = " + std::to_string(100 + i) + ";";
  return s + " else r = -1; }";
}

TEST(CompilerLimits, ElseIfChainIsOneLevel) {
  test_machine t;
  ASSERT_TRUE(t.load(else_if_chain(120))) << t.error;
  std::vector<uint8_t> data(20, 0);
  data[16] = 119;
  ASSERT_EQ(t.run_event(8, data), 0);
  EXPECT_EQ(t.global(0), 219);
  data[16] = 120;
  ASSERT_EQ(t.run_event(8, data), 0);
  EXPECT_EQ(t.global(0), -1);
  // Inside 97 nested ifs the chain still counts one level.
  std::string deep = "event start() { int i = 0; " + repeat("if (true) ", 97) +
                     "{ if (i == 1) i = 2;" + repeat(" else if (i == 3) i = 4;", 200) + " } }";
  EXPECT_EQ(compile_text(deep).result, 0) << compile_text(deep).error;
  // A chain beyond its own bound is refused, not a stack overflow.
  EXPECT_NE(compile_text(else_if_chain(1002)).error.find("statements are nested too deeply"),
            std::string::npos);
}

TEST(CompilerLimits, FlatOperatorChainsAreNotNesting) {
  test_machine t;
  ASSERT_TRUE(t.load("int r; int a = 2; event start() { r = a" + repeat(" + a", 1000) + "; }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 2002);
  ASSERT_TRUE(t.load("int r; int a = 1; event start() { r = 0; if (a == 1" +
                     repeat(" && a == 1", 1000) + ") r = 7; }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 7);
  ASSERT_TRUE(t.load("int r; int a = 1; event start() { r = 0; if (a == 0" +
                     repeat(" || a == 0", 1000) + " || a == 1) r = 9; }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 9);
}

TEST(CompilerLimits, LongAliasChainCompiles) {
  std::string s = "type t0 is int;\n";
  for (int i = 1; i < 100000; ++i)
    s += "type t" + std::to_string(i) + " is t" + std::to_string(i - 1) + ";\n";
  s += "t99999 r; event start() { t99999 x = 5; r = x * 2; }";
  test_machine t;
  ASSERT_TRUE(t.load(s)) << t.error;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 10);
}

}  // namespace
