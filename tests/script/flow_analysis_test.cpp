// Definite assignment: which reads of locals and out parameters are refused,
// where, and when an out parameter is left without a value.
#include <gtest/gtest.h>

#include <string>

#include "tests/script/script_test_util.h"

namespace {

// '@' in a source marks where the error is reported (it is removed before
// compiling); the message is the one expected there.
struct flow_case {
  const char* source;
  const char* message;  // nullptr when the script compiles
};

constexpr const char* local_x = "local variable 'x' used without having been initialized";

void check_cases(const flow_case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = cases[i].source;
    std::size_t at = text.find('@');
    std::string expected;
    if (at != std::string::npos) {
      text.erase(at, 1);
      expected = "line 1 col " + std::to_string(at + 1) +
                 " : semantic error : " + std::string(cases[i].message).substr(0, 50) + "\n";
    }
    compile_outcome r = compile_text(text);
    EXPECT_EQ(r.error, expected) << text;
    EXPECT_EQ(r.result, expected.empty() ? 0 : -1) << text;
  }
}

TEST(FlowAnalysis, BranchesAndJoins) {
  // clang-format off
  const flow_case cases[] = {
      // One branch of an if assigns: unassigned after it.
      {"event start() { int x; bool c = true; if (c) x = 1; say(itos(@x)); }", local_x},
      // Both branches, or one branch and a return or abort in the other.
      {"event start() { int x; bool c = true; if (c) x = 1; else x = 2; say(itos(x)); }", nullptr},
      {"event start() { int x; bool c = true; if (c) x = 1; else return; say(itos(x)); }", nullptr},
      {"event start() { int x; bool c = true; if (c) return; else x = 2; say(itos(x)); }", nullptr},
      {"event start() { int x; bool c = true; if (c) abort; x = 3; say(itos(x)); }", nullptr},
      // A read twice before any assignment is reported at the first read.
      {"event start() { int x; int y = @x + x; }", local_x},
      // Compound assignment and increment read; = and clear write.
      {"event start() { int x; @x += 1; }", local_x},
      {"event start() { int x; @x++; }", local_x},
      {"event start() { int x; ++@x; }", local_x},
      {"event start() { int x; x = 4; x += 1; }", nullptr},
      {"event start() { int[3] x; int y; clear x; y = x[1]; }", nullptr},
      // An element assignment leaves the array unassigned; the index is read.
      {"event start() { int[3] x; int y; x[0] = 1; y = @x[2]; }", local_x},
      {"event start() { int[3] a; int x; a[@x] = 1; }", local_x},
      // Struct fields likewise.
      {"struct p { int u; } event start() { p x; int y; x.u = 1; y = @x.u; }", local_x},
      // A local of an inner block is forgotten after it; an assignment there
      // to an outer local counts.
      {"event start() { int x; { int y; y = 1; x = y; } say(itos(x)); }", nullptr},
      // The right operand of && and || may not run, even in the condition's
      // own statement.
      {"bool f(out int v) { v = 2; return true; } "
       "event start() { int x; bool c = true; if (c && f(out x)) say(itos(@x)); }",
       local_x},
      {"bool f(out int v) { v = 2; return true; } event start() { int x; bool c = f(out x) || true; say(itos(x)); }",
       nullptr},
      // Statements after a return, break, continue or abort are not examined.
      {"event start() { int x; return; say(itos(x)); }", nullptr},
      {"event start() { int x; abort; say(itos(x)); }", nullptr},
      {"event start() { int x; while (true) { break; say(itos(x)); } }", nullptr},
      {"event start() { int x; int i = 0; while (i < 2) { i++; continue; say(itos(x)); } }", nullptr},
  };
  // clang-format on
  check_cases(cases, std::size(cases));
}

TEST(FlowAnalysis, Loops) {
  // clang-format off
  const flow_case cases[] = {
      // A while with a real condition: nothing assigned inside counts after.
      {"event start() { int x; int i = 0; while (i < 1) { x = 1; i++; } say(itos(@x)); }", local_x},
      // while (true) with a break after the assignment: assigned after.
      {"event start() { int x; while (true) { x = 1; break; } say(itos(x)); }", nullptr},
      {"event start() { int x; bool c = true; while (true) { if (c) break; x = 1; break; } say(itos(@x)); }",
       local_x},
      // for without condition behaves as while (true).
      {"event start() { int x; for (;;) { x = 1; break; } say(itos(x)); }", nullptr},
      {"event start() { int x; int i; for (i = 0; i < 2; i++) { x = 1; } say(itos(@x)); }", local_x},
      // The initialisation runs on every path.
      {"event start() { int x; int i; for (i = 0, x = 5; i < x; i++) {} say(itos(x)); }", nullptr},
      // The step reads after the body; continue joins there.
      {"event start() { int x; int i; for (i = 0; i < 3; x++) { x = 0; } }", nullptr},
      {"event start() { int x; int i; bool c = true; for (i = 0; i < 3; @x++) { if (c) continue; x = 0; } }",
       local_x},
      // A loop that never ends without a break ends the path.
      {"int f() { while (true) { } } event start() {}", nullptr},
  };
  // clang-format on
  check_cases(cases, std::size(cases));
}

TEST(FlowAnalysis, Switches) {
  // clang-format off
  const flow_case cases[] = {
      {"event start() { int x; int s = 1; switch (s) { case 1: x = 1; break; default: x = 2; break; } "
       "say(itos(x)); }",
       nullptr},
      {"event start() { int x; int s = 1; switch (s) { case 1: x = 1; break; default: break; } say(itos(@x)); }",
       local_x},
      {"event start() { int x; int s = 1; switch (s) { case 1: break; default: x = 2; break; } say(itos(@x)); }",
       local_x},
      // A clause that returns takes no part in the join.
      {"event start() { int x; int s = 1; switch (s) { case 1: return; default: x = 2; break; } say(itos(x)); }",
       nullptr},
      // A break inside a block of the last clause; the block's local is gone
      // after the switch.
      {"event start() { int x; int s = 1; { switch (s) { case 1: x = 1; break; default: { int z = 2; x = z; "
       "break; } } } say(itos(x)); }",
       nullptr},
      {"event start() { int x; int s = 1; { switch (s) { case 1: break; default: { int z = 2; x = z; "
       "break; } } } say(itos(@x)); }",
       local_x},
      // Every clause returns: the switch ends the path.
      {"int f(int s) { switch (s) { case 1: return 1; default: return 2; } } event start() {}", nullptr},
  };
  // clang-format on
  check_cases(cases, std::size(cases));
}

TEST(FlowAnalysis, Parameters) {
  const char* out_a = "out parameter 'a' does not receive a value in all flow paths";
  // clang-format off
  const flow_case cases[] = {
      // in and ref parameters always hold a value.
      {"void f(int a, ref int b) { int c = a + b; } event start() {}", nullptr},
      // An out parameter must be assigned before it is read...
      {"void f(out int a) { int c = @a; a = 1; } event start() {}",
       "parameter 'a' used without having been initialized"},
      // ...and on every path that leaves the function.
      {"void f(out int @a) { } event start() {}", out_a},
      {"void f(out int @a, bool c) { if (c) return; a = 1; } event start() {}", out_a},
      {"void f(out int a, bool c) { if (c) abort; a = 1; } event start() {}", nullptr},
      {"void f(out int a) { abort; } event start() {}", nullptr},
      {"void f(out string s) { s = \"x\"; } event start() {}", nullptr},
      // Passing a local to ref reads it; to out assigns it.
      {"void f(ref int a) { a = 1; } event start() { int x; f(ref @x); }", local_x},
      {"void f(out int a) { a = 1; } event start() { int x; f(out x); say(itos(x)); }", nullptr},
      // Only the first error of the compilation is kept.
      {"void f(out int @a, out int b) { } event start() {}", out_a},
  };
  // clang-format on
  check_cases(cases, std::size(cases));
}

TEST(FlowAnalysis, LongNamesAreCut) {
  std::string name(70, 'q');
  compile_outcome r = compile_text("event start() { int " + name + "; int y = " + name + "; }");
  // The message with its name is cut to 50 characters in the error text.
  EXPECT_EQ(r.error, "line 1 col " + std::to_string(31 + name.size()) +
                         " : semantic error : local variable '" + std::string(34, 'q') + "\n");
}

}  // namespace
