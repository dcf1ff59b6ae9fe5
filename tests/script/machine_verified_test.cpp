// The load-time pass lets verified straight runs go without their checks and
// take superinstructions. The oracle is the checked loop itself: the same
// image run with an empty plan must end every slice with the same result,
// registers and bytes of every segment (stale stack slots included, as a
// suspended run stores them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/builtin_math.h"
#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

// Runs the start event slice by slice on both loops and compares after each.
void expect_same_runs(test_machine& fast, test_machine& slow, int max_slices = 100000) {
  ASSERT_FALSE(fast.script.plan.run_bounds.empty());
  slow.script.plan = pcode_plan{};
  fast.context.event_number = slow.context.event_number = 0;
  ASSERT_EQ(start_script_event(fast.script, fast.shared, fast.context), 1);
  ASSERT_EQ(start_script_event(slow.script, slow.shared, slow.context), 1);
  for (int slice = 0; slice < max_slices; ++slice) {
    int a = interpret_pcode(fast.script, fast.shared, fast.context);
    int b = interpret_pcode(slow.script, slow.shared, slow.context);
    ASSERT_EQ(a, b) << "slice " << slice;
    ASSERT_TRUE(fast.shared.work == slow.shared.work) << "work segment, slice " << slice;
    ASSERT_TRUE(fast.shared.parameters == slow.shared.parameters) << "parameters, slice " << slice;
    ASSERT_TRUE(fast.script.globals == slow.script.globals) << "globals, slice " << slice;
    if (a != E_TIME_SLICE_EXHAUSTED) return;
  }
}

struct script_case {
  const char* name;
  std::string source;
  int result;
};

std::vector<script_case> script_cases() {
  std::string sw = "int r; event start() { int i, s = 0; for (i = 0; i < 3000; i++) { switch (i % 16) {";
  for (int c = 0; c < 16; ++c) sw += " case " + std::to_string(c) + ": s = s + " + std::to_string(c) + "; break;";
  sw += " default: break; } } r = s; }";
  return {
      {"int_loop",
       "int r; event start() { int i, s = 0; for (i = 0; i < 5000; i++) { s = s + i * 3 % 7; } r = s; }",
       SCRIPT_SUCCESS},
      {"bubble_sort",
       "int[200] a; event start() { int i, j, t, n = 200; for (i = 0; i < n; i++) a[i] = (i * 7919) % 1000; "
       "for (i = 0; i < n - 1; i++) { for (j = 0; j < n - 1 - i; j++) { if (a[j] > a[j + 1]) { t = a[j]; "
       "a[j] = a[j + 1]; a[j + 1] = t; } } } }",
       SCRIPT_SUCCESS},
      {"arithmetic_mix",
       "int r, q; event start() { int i, s = 7; for (i = 1; i < 900; i++) { s = s * 5 - i / 3 + i % 4; "
       "q = q - i; r = r + s * i; s = s / 2; if (s > i) r = r - 1; } }",
       SCRIPT_SUCCESS},
      {"strings_and_calls",
       "string(1024) s; int r; int f(int x) { return x * 2 + 1; } event start() { int i; "
       "for (i = 0; i < 60; i++) { s = s + itos(f(i)); r = r + len(s); } }",
       SCRIPT_SUCCESS},
      {"switch", sw, SCRIPT_SUCCESS},
      {"index_out_of_range",
       "int[10] a; int r; event start() { int i; for (i = 0; i < 100; i++) r = r + a[i]; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"index_plus_constant_out_of_range",
       "int[10] a; int r; event start() { int i; for (i = 0; i < 100; i++) r = r + a[i + 1]; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"negative_index",
       "int[10] a; int r; event start() { int i; for (i = 5; i > -3; i--) r = r + a[i - 1]; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"division_by_zero_late",
       "int r; event start() { int i; for (i = 50; i >= 0; i--) r = r + 1000 / i; }",
       E_DIVISION_BY_ZERO},
      {"overflow", "int r; event start() { int i = -2147483647; i = i - 1; r = i / -1; }", E_OVERFLOW},
      {"updates_and_bounds_with_terms",
       "int r, q; event start() { int i, s = 1; for (i = 0; i < 700; i++) { s = s + i * 7 / 3 - i; "
       "q = q - s % 11 * i; r = r * 3 + i % 5; if (i < q - 2 * 3 + r) r = r - 1; } }",
       SCRIPT_SUCCESS},
      {"second_element_out_of_range",
       "int[10] a; int r; event start() { int j; for (j = 0; j < 10; j++) if (a[j] >= a[j + 1]) r = r + 1; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"destination_element_out_of_range",
       "int[10] a; int r; event start() { int j; for (j = 0; j < 12; j++) { a[j] = r; r = r + j; } }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"stored_element_out_of_range",
       "int[10] a; int r; event start() { int j, t; for (j = 0; j < 12; j++) { t = a[j]; r = r + t; } }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // Loops of one update: bounds as a constant, a variable and a term,
      // steps up and down, other variables read, the sum wrapping around.
      {"update_loops",
       "int r, q, k = 3; event start() { int i, n = 2000, s = 5; "
       "for (i = 0; i < n; i++) s = s - i % 7 * 3; r = s; "
       "for (i = n; i > 0; i--) q = q - i * k / 2; "
       "for (i = 1; i <= n * 2 - k; i++) r = r + (i * k - q); "
       "for (i = 0; i < 1300; i++) s = q + i; q = s; "
       "for (i = 0; i < 3000; i++) r = r * (i + 31); }",
       SCRIPT_SUCCESS},
      // Element compares and the moves they guard: the swap both ways, a
      // swap of two arrays through a global, two moves only, and a swap
      // whose second element runs past the end.
      {"swaps",
       "int[60] a, b, c; int g, r; event start() { int i, j, t, n = 60; "
       "for (i = 0; i < n; i++) { a[i] = (i * 37) % 61; b[i] = (i * 11) % 17; c[i] = (i * 5) % 13; } "
       "for (i = 0; i < n - 1; i++) { for (j = 0; j < n - 1 - i; j++) { "
       "if (a[j] < a[j + 1]) { t = a[j + 1]; a[j + 1] = a[j]; a[j] = t; } "
       "if (a[j] > b[j]) { g = a[j]; a[j] = b[j]; b[j] = g; } "
       "if (c[j + 1] <= c[j]) { t = c[j + 1]; c[j + 1] = c[j]; c[j] = t; } "
       "if (c[j] > c[j + 1]) { t = c[j]; c[j] = c[j + 1]; c[j + 1] = t; } "
       "if (b[j] >= a[j + 1]) { t = b[j]; b[j] = a[j + 1]; } } } "
       "for (i = 0; i < n; i++) r = r * 3 + a[i] + b[i] * 7 + c[i] * 11; }",
       SCRIPT_SUCCESS},
      {"swap_past_the_end",
       "int[10] a; event start() { int j, t; for (j = 0; j < 10; j++) a[j] = 10 - j; "
       "for (j = 0; j < 10; j++) { if (a[j] > a[j + 1]) { t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; } } }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // Loops of one compare and its swap: up and down, bounds with and
      // without a product, the temp a global, running past the end.
      {"swap_loops",
       "int[80] a, b; int g, r, k = 1; event start() { int i, j, t, n = 80; "
       "for (i = 0; i < n; i++) { a[i] = (i * 37) % 83; b[i] = (i * 11) % 17; } "
       "for (i = 0; i < n - 1; i++) { for (j = n - 2; j >= i * k; j--) { "
       "if (a[j] > a[j + 1]) { t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; } } } "
       "for (i = 0; i < n - 1; i++) { for (j = 0; j < n - i - 1; j++) { "
       "if (b[j + 1] >= b[j]) { g = b[j + 1]; b[j + 1] = b[j]; b[j] = g; } } } "
       "for (i = 0; i < n; i++) r = r * 3 + a[i] + b[i] * 7; }",
       SCRIPT_SUCCESS},
      {"swap_loop_past_the_end",
       "int[300] a; event start() { int j, t, n = 300; for (j = 0; j < n; j++) a[j] = n - j; "
       "for (j = 0; j < n - 1 + 1; j++) { if (a[j] > a[j + 1]) { t = a[j]; a[j] = a[j + 1]; "
       "a[j + 1] = t; } } }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // The float built-ins the verified loop runs in line, down to a
      // square root below 0.
      {"float_builtins",
       "float r, q; event start() { int i; float f; for (i = -400; i < 400; i++) { f = itof(i) * 0.37; "
       "r = r + sin(f) * cos(f * 3.0) + sqrt(itof(i * i)); q = q - sqrt(r * r) + itof(i) / 7.0; } }",
       SCRIPT_SUCCESS},
      {"sqrt_below_zero",
       "float r; event start() { int i; for (i = 40; i > -4; i--) r = r + sqrt(itof(i)) * sin(r); }",
       E_BAD_ARGUMENT},
      // Bit operations with constants and variables, shift counts of 32
      // and more and below 0, and their stores.
      {"bit_operations",
       "int r, q; event start() { int i, h = 5381, s = 0, k = 33; for (i = -300; i < 700; i++) { "
       "h = ((h << 5) ^ (h >> 3) ^ i) & 16777215; s = (s + (h & 1023) + ((h >> 14) | (i & 7))) & 1073741823; "
       "q = (q << k) | (i >> (k - 40)); r = r ^ (s << 3) ^ (i >> 2) ^ (i << 31); q = q & -1; "
       "s = s | (h >> 31); h = h ^ i; } }",
       SCRIPT_SUCCESS},
      // Float arithmetic with constants (2.0, 1.0 and -1.0 among them) and
      // variables, division by 0.0 included, and their stores.
      {"float_operations",
       "float r, q, z; event start() { int i; float x = 0.5, y; for (i = -300; i < 300; i++) { "
       "y = itof(i) * 0.25 - 2.0; x = x * y + 1.0 / (y - y); r = r + x * y; q = q / 2.0 - y * y; "
       "z = 2.0 * y - 1.0 + z / -1.0; r = r - y / 3.0; q = x * y + y - x + x / y; z = x * x - y * y; q = z - r / x; z = y * y + x; r = x * y / z; } }",
       SCRIPT_SUCCESS},
      // Products added to and taken from the float below, and constants
      // after a destination: an escape-time loop, overflow to infinity and
      // infinity minus infinity.
      {"float_products",
       "float r, q, g; int n; event start() { int px, k; float x, y, t, c; g = 65536.0; g = g * g; "
       "g = g * g * g; for (px = 0; px < 200; px++) { c = itof(px) * 0.02 - 2.5; x = 0.0; y = 0.0; "
       "k = 0; while (k < 50 && x * x + y * y <= 4.0) { t = x * x - y * y + c; y = 2.0 * x * y + 0.1; "
       "x = t; k++; } n = n + k; r = r + x * y - g * g; q = g * g - g * g + q * 2.0; "
       "r = x * x + r; q = q * 0.5 + (g * g - g * g); r = r - (x * y - c * c); } }",
       SCRIPT_SUCCESS},
      // Bool and int elements read and set to constants, globals and locals.
      {"bool_arrays",
       "bool[100] b; int[50] a; int r; event start() { int i, j; bool t = false; bool[30] c = {all => true}; "
       "int[30] d = {all => 9}; "
       "for (i = 0; i < 100; i++) b[i] = false; "
       "for (i = 2; i < 100; i++) { if (!b[i]) { r = r + i; for (j = i + i; j < 100; j = j + i) b[j] = true; } } "
       "for (i = 0; i < 49; i++) { a[i + 1] = 7; if (b[i + 1]) r = r + 1; a[i] = -3; } "
       "for (i = 0; i < 50; i++) r = r + a[i]; "
       "for (i = 0; i < 99; i++) { t = b[i + 1]; if (t) r = r + 2; t = b[i]; if (t) r = r - 1; } "
       "for (i = 0; i < 30; i++) { c[i] = false; d[i] = i; } for (i = 0; i < 29; i++) { c[i + 1] = true; d[i] = 1000000; if (c[i]) r = r + d[i]; c[i] = false; } }",
       SCRIPT_SUCCESS},
      {"bool_set_out_of_range",
       "bool[10] b; event start() { int i; for (i = 0; i < 11; i++) b[i] = true; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"bool_read_out_of_range",
       "bool[10] b; int r; event start() { int i; for (i = 9; i > -3; i--) if (b[i]) r = r + 1; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"set_plus_constant_out_of_range",
       "int[10] a; event start() { int i; for (i = 0; i < 10; i++) a[i + 1] = 5; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // Elements indexed by terms, read and stored to, globals and locals.
      {"term_indices",
       "int[400] a, b, c; int r; event start() { int i, j, k, s; int[40] d = {all => 2}; "
       "for (i = 0; i < 400; i++) { a[i] = i % 7 - 3; b[i] = i % 5 - 2; } "
       "for (i = 0; i < 20; i++) { for (j = 0; j < 20; j++) { s = 0; "
       "for (k = 0; k < 20; k++) s = s + a[i * 20 + k] * b[k * 20 + j] - d[k * 1 + j / 3 + 1]; "
       "c[i * 20 + j] = s; d[(i + j) % 40] = s; } } "
       "for (i = 0; i < 400; i++) r = r + c[i] * (i % 11) + d[i / 10]; }",
       SCRIPT_SUCCESS},
      {"term_index_out_of_range",
       "int[100] a; int r; event start() { int i, j; for (i = 0; i < 11; i++) for (j = 0; j < 10; j++) "
       "r = r + a[i * 10 + j]; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"term_index_below_zero",
       "int[100] a; event start() { int i; for (i = 40; i > -5; i--) a[i * 2 - 1] = i; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // Loops of one constant stored to an element: stepped up and down,
      // updated by a term, bounds a constant and a variable, bool and int
      // elements, an index plus a constant, many slices long.
      {"set_loops",
       "bool[3000] b; int[3000] a; int r, n = 2999; event start() { int i, j, k = 3; "
       "for (i = 0; i <= 2999; i++) b[i] = true; for (i = n; i >= 0; i--) a[i] = -7; "
       "for (i = 2; i < 3000; i++) { if (b[i]) { r = r + i; for (j = i + i; j < 3000; j = j + i) b[j] = false; } } "
       "for (j = 0; j < n; j = j + k * 2 - 1) a[j + 1] = 11; for (j = 1; j <= n; j = j * 2) a[j] = 5; "
       "for (i = 0; i < 3000; i++) { if (b[i]) r = r + 1; r = r + a[i]; } }",
       SCRIPT_SUCCESS},
      {"set_loop_past_the_end",
       "bool[300] b; event start() { int j; for (j = 0; j < 400; j++) b[j] = true; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"set_loop_stepping_past_the_end",
       "int[3000] a; event start() { int j; for (j = 5; j < 4000; j = j + 7) a[j + 2] = 1; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      {"set_loop_below_zero",
       "bool[3000] b; event start() { int j; for (j = 2990; j > -20; j = j - 3) b[j] = true; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // A local array, in the work segment beside the stacks.
      {"set_loop_of_a_local_array",
       "int r; event start() { int[1500] d = {all => 1}; int j, k; bool[1500] e = {all => false}; "
       "for (k = 0; k < 3; k++) { for (j = k; j < 1500; j++) d[j] = k; for (j = 1499; j >= 0; j--) e[j] = true; } "
       "for (j = 0; j < 1500; j++) if (e[j]) r = r + d[j]; }",
       SCRIPT_SUCCESS},
      // Terms assigned to variables and elements and compared with
      // constants: Collatz steps and an explicit stack, wrapping around.
      {"assigned_terms",
       "int r; int[64] stack; event start() { int n, x, steps = 0, sp, v; "
       "for (n = 1; n < 300; n++) { x = n; while (x != 1) { if (x % 2 == 0) x = x / 2; else x = 3 * x + 1; "
       "steps++; } } r = steps; x = 7; for (n = 0; n < 40; n++) { x = x * 1103515245 + 12345; r = r ^ x; } "
       "sp = 0; stack[sp] = 12; sp++; while (sp > 0) { sp--; v = stack[sp]; if (v < 2) { r = r + v; } "
       "else { stack[sp] = v - 1; sp++; stack[sp + 0] = 2 * v - v - 2; sp++; } } "
       "for (n = 0; n < 30; n++) if (n * 3 % 7 - 2 > 1) r = r + n; }",
       SCRIPT_SUCCESS},
      {"assigned_element_out_of_range",
       "int[8] stack; event start() { int sp = 0, v = 9; while (v > 0) { stack[sp] = v - 1; sp++; v--; } }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
      // Float compares with constants and variables, NaN (classed equal)
      // and infinities among them, and calls.
      {"float_compares_and_calls",
       "int r; int twice(int x) { return x * 2; } int more(int x) { return twice(x) + twice(x + 1); } "
       "event start() { int i; float x, y, z; for (i = -200; i < 200; i++) { x = itof(i) * 0.5; "
       "y = x / (x - x); z = (x - x) / (x - x); if (x < 3.0) r = r + 1; if (x * x + 1.0 <= 4.0) r = r + more(i); "
       "if (y > x) r = r + 3; if (z == 1.0) r = r + 5; if (z < x) r = r + 7; if (x >= z) r = r - 1; "
       "while (x < 10.0 && x > -10.0) { x = x * 3.0 + 0.5; r = twice(r) % 1000; } } }",
       SCRIPT_SUCCESS},
      // Terms with bit operations: pushed, updated, compared, in a loop of
      // one update and as a call's result.
      {"bit_terms",
       "int r, q; int mix(int x, int i) { return (x + i) & 65535; } event start() { int i, s = 1, k = 37; "
       "for (i = 0; i < 3000; i++) s = s ^ ((i << 3) | k); r = s; "
       "for (i = 0; i < 500; i++) { s = mix(s, i); q = q + ((s >> 2) & 255); r = r ^ ((i * 7) >> 1); "
       "if (((s ^ i) % 5) < 2) r = r + 1; q = q | ((((i & k) ^ 3) << (k & 7)) - 1); s = s + (q >> k); "
       "r = (((r << 3) ^ i) & 1023) - s; } }",
       SCRIPT_SUCCESS},
      {"update_loop_stepping_past_the_end_of_an_array",
       "int[10] a; int r; event start() { int i; for (i = 0; i < 4000; i++) r = r + i * 2; "
       "for (i = 0; i < 20; i++) r = r + a[i]; }",
       E_ARRAY_INDEX_OUT_OF_RANGE},
  };
}

class VerifiedRuns : public testing::TestWithParam<script_case> {};

TEST_P(VerifiedRuns, SameAsTheCheckedLoop) {
  const script_case& c = GetParam();
  test_machine fast, slow;
  ASSERT_TRUE(fast.load(c.source)) << fast.error;
  ASSERT_TRUE(slow.load(c.source)) << slow.error;
  expect_same_runs(fast, slow);
  // And the result the script should have, run the ordinary way.
  test_machine t;
  ASSERT_TRUE(t.load(c.source)) << t.error;
  EXPECT_EQ(t.run_event(0), c.result);
}

INSTANTIATE_TEST_SUITE_P(Scripts, VerifiedRuns, testing::ValuesIn(script_cases()),
                         [](const testing::TestParamInfo<script_case>& i) { return i.param.name; });

TEST(VerifiedPlan, TheCompilersHotLoopsTakeSuperinstructions) {
  test_machine t;
  ASSERT_TRUE(t.load(script_cases()[1].source)) << t.error;
  const pcode_plan& plan = t.script.plan;
  int kinds[FUSED_KIND_COUNT] = {};
  for (uint32_t step : plan.steps) {
    if (step >= 256 && (step & 0x1FF) >= 256) ++kinds[(step & 0x1FF) - 256];
  }
  // The elements go with their compare or their move.
  EXPECT_GT(kinds[FUSED_INDEX], 0);
  EXPECT_GT(kinds[FUSED_MOVE], 0);
  // The loop steps go with the compare of their loop's bound, a term here.
  EXPECT_GT(kinds[FUSED_STEP] + kinds[FUSED_TERM_BRANCH], 0);
  EXPECT_GT(kinds[FUSED_VAR_VAR_BRANCH] + kinds[FUSED_VAR_K_BRANCH], 0);
  EXPECT_EQ(kinds[FUSED_SWAP_LOOP], 1);  // an element compare with its swap and loop
  EXPECT_GT(kinds[FUSED_ELEMENT_STORE], 0);
  // The compare takes the swap it guards.
  int swaps = 0;
  for (const pcode_fused& f : plan.fused) swaps += f.moves == 3 && f.swap;
  EXPECT_EQ(swaps, 1);
}

// The bit, float, byte-element and term-index cases above run their
// superinstructions.
TEST(VerifiedPlan, BitFloatAndByteElementStepsAreTaken) {
  int kinds[FUSED_KIND_COUNT] = {};
  for (const script_case& c : script_cases()) {
    if (c.name != std::string("bit_operations") && c.name != std::string("float_operations") &&
        c.name != std::string("bool_arrays") && c.name != std::string("term_indices") &&
        c.name != std::string("set_loops") && c.name != std::string("assigned_terms") &&
        c.name != std::string("float_compares_and_calls") && c.name != std::string("float_products"))
      continue;
    test_machine t;
    ASSERT_TRUE(t.load(c.source)) << t.error;
    for (uint32_t step : t.script.plan.steps) {
      if (step >= 256) ++kinds[(step & 0x1FF) - 256];
    }
  }
  for (int k : {FUSED_K_AND, FUSED_K_ASL, FUSED_K_ASR, FUSED_VAR_K_ASR, FUSED_VAR_XOR, FUSED_VAR_ASL,
                FUSED_AND_STORE, FUSED_OR_STORE, FUSED_XOR_STORE, FUSED_K_FMUL, FUSED_K_FSUB,
                FUSED_K_FDIV, FUSED_VAR_FMUL, FUSED_FSUB_STORE, FUSED_FADD_STORE,
                FUSED_ELEMENT_BYTE, FUSED_ELEMENT_BYTE_K, FUSED_ELEMENT_SET, FUSED_ELEMENT_TERM,
                FUSED_INDEX_TERM, FUSED_SET_LOOP, FUSED_ELEMENT_BYTE_BRANCH,
                FUSED_ASSIGN_TERM, FUSED_TERM_K_BRANCH, FUSED_GOTO, FUSED_CALL,
                FUSED_FCMP_BRANCH, FUSED_K_FCMP_BRANCH, FUSED_VAR_VAR_FMUL, FUSED_VAR_VAR_FSUB,
                FUSED_VAR_VAR_FDIV, FUSED_TERM, FUSED_STORE_TO, FUSED_K_OP_STORE,
                FUSED_VAR_FADD_STORE, FUSED_VAR_FDIV_STORE, FUSED_VAR_VAR_FMUL_FADD,
                FUSED_VAR_VAR_FMUL_FSUB, FUSED_ADDR_K, FUSED_PRODUCTS_FADD, FUSED_PRODUCTS_FSUB,
                FUSED_VAR_FMUL_VAR_FMUL}) {
    EXPECT_GT(kinds[k], 0) << "kind " << k;
  }
}

TEST(VerifiedPlan, ComparesTakeTheMovesTheyGuard) {
  test_machine t;
  for (const script_case& c : script_cases()) {
    if (c.name == std::string("swaps")) ASSERT_TRUE(t.load(c.source)) << t.error;
  }
  // Three swaps (a temp local or global, either element first), one swap
  // the other way round (moved one by one) and two moves alone.
  int swaps = 0, three = 0, two = 0;
  for (const pcode_fused& f : t.script.plan.fused) {
    swaps += f.swap;
    three += f.moves == 3;
    two += f.moves == 2;
  }
  EXPECT_EQ(swaps, 3);
  EXPECT_EQ(three, 4);
  EXPECT_EQ(two, 1);
}

TEST(VerifiedPlan, SwapsInALoopOfTheirOwnTakeTheSwapLoop) {
  const char* name[] = {"swap_loops", "swap_loop_past_the_end", "swaps"};
  const int loops[] = {2, 1, 0};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(name[k]);
    test_machine t;
    for (const script_case& c : script_cases()) {
      if (c.name == std::string(name[k])) ASSERT_TRUE(t.load(c.source)) << t.error;
    }
    int n = 0;
    for (uint32_t step : t.script.plan.steps) n += step >= 256 && (step & 0x1FF) == 256 + FUSED_SWAP_LOOP;
    EXPECT_EQ(n, loops[k]);
  }
}

TEST(VerifiedPlan, FloatBuiltinsStayInsideTheirRun) {
  // The loop body's run goes on through itof, sin, cos and sqrt.
  test_machine t;
  ASSERT_TRUE(t.load("float r; event start() { int i; for (i = 0; i < 9; i++) "
                     "r = r + sin(itof(i)) * cos(r) + sqrt(r * r); }"))
      << t.error;
  const std::vector<pcode_thread_step>& thread = t.script.plan.thread;
  int inline_builtins = 0;
  for (size_t k = 0; k + 1 < thread.size(); ++k) {
    if (thread[k].step < 256 && pcode_inline_builtin(uint8_t(thread[k].step))) {
      ++inline_builtins;
      // the instruction after it is the list's next entry
      EXPECT_EQ(thread[k + 1].position, thread[k].position + 1);
    }
  }
  EXPECT_EQ(inline_builtins, 4);
}

TEST(VerifiedPlan, ASwapThroughTheIntStackRunsItsMoves) {
  // a[0] = 5; if (a[k] > a[k + 1]) { t = a[k]; a[k] = a[k + 1]; a[k + 1] = t; }
  // with the array at global 0, k at global 12 and t in the int stack's
  // slot 1, which the second move's constant overwrites: a[1] ends 1.
  const std::vector<uint8_t> first = {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 12, P_VALUE_I4,
                                      P_INDEX, 2, 0, 0, 4, 0, 0};
  std::vector<uint8_t> second = {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 12, P_VALUE_I4, P_ONE, P_ADD4,
                                 P_INDEX, 2, 0, 0, 4, 0, 0};
  std::vector<uint8_t> code = {P_LOAD_GLOBAL1, 0, P_CTE1, 5, P_STORE_I4};
  auto add = [&](std::vector<uint8_t> part) { code.insert(code.end(), part.begin(), part.end()); };
  add(first);
  add({P_VALUE_I4});
  add(second);
  add({P_VALUE_I4, P_CMP_4, 0x04, P_BFALSE, 0, 0});
  const size_t branch = code.size() - 2;
  const uint32_t compare_at = 52 + 5;
  add({P_LOAD_LOCAL_I1, 20});
  add(first);
  add({P_VALUE_I4, P_STORE_I4});
  add(first);
  add(second);
  add({P_VALUE_I4, P_STORE_I4});
  add(second);
  add({P_LOAD_LOCAL_I1, 20, P_VALUE_I4, P_STORE_I4, P_RETURN});
  store_u16(code.data() + branch, uint16_t(code.size() - 1 - branch));
  test_machine fast, slow, plain;
  for (test_machine* t : {&fast, &slow, &plain}) {
    ASSERT_TRUE(t->load_image(assemble_start_image(code, 8, 4, 4))) << t->error;
  }
  const uint32_t step = fast.script.plan.steps[compare_at];
  ASSERT_EQ(step & 0x1FF, 256u + FUSED_ELEMENTS_BRANCH);
  EXPECT_EQ(fast.script.plan.fused[step >> 16].moves, 3);
  EXPECT_FALSE(fast.script.plan.fused[step >> 16].swap);
  expect_same_runs(fast, slow, 4);
  plain.script.plan = pcode_plan{};
  EXPECT_EQ(plain.run_event(0), SCRIPT_SUCCESS);
  EXPECT_EQ(load_u32(plain.script.globals.data() + 4), 1u);
  EXPECT_EQ(load_u32(plain.script.globals.data()), 0u);
}

TEST(VerifiedPlan, LoopsOfOneUpdateTakeTheLoopStep) {
  const char* name[] = {"int_loop", "update_loops"};
  const int loops[] = {1, 5};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(name[k]);
    test_machine t;
    for (const script_case& c : script_cases()) {
      if (c.name == std::string(name[k])) ASSERT_TRUE(t.load(c.source)) << t.error;
    }
    int n = 0;
    for (uint32_t step : t.script.plan.steps) {
      if (step >= 256 && (step & 0x1FF) == 256 + FUSED_UPDATE_LOOP) ++n;
    }
    EXPECT_EQ(n, loops[k]);
  }
}

TEST(VerifiedPlan, BoundsOfAStraightRun) {
  // ONE TWO ADD4 LOAD_GLOBAL1 0 STORE_I4 RETURN: two ints above the start,
  // one address; the ADD4 alone needs two below its own start.
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(
      {P_ONE, P_TWO, P_ADD4, P_LOAD_GLOBAL1, 0, P_STORE_I4, P_RETURN}, 4, 4, 4)))
      << t.error;
  const pcode_plan& plan = t.script.plan;
  EXPECT_EQ(plan.run_bounds[52], pack_run_bounds(0, 2, 0, 1));
  EXPECT_EQ(plan.run_bounds[54], pack_run_bounds(2, 0, 0, 1));
  EXPECT_EQ(plan.run_bounds[58], pack_run_bounds(0, 0, 0, 0));
  EXPECT_EQ(plan.run_bounds[56], pcode_run_unverified);  // an operand, never decoded
}

TEST(VerifiedPlan, UndecodableRunsStayChecked) {
  struct bad {
    const char* name;
    std::vector<uint8_t> code;
  };
  const bad cases[] = {
      {"opcode_255", {P_ONE, 255}},
      {"operand_past_the_end", {P_ONE, P_CTE4}},
      {"extended_above_66", {P_EXTENDED_FUNCTION, 67, 0}},
      {"runs_off_the_code", {P_ONE, P_ONE}},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    // No padding after the code: the image ends where it does.
    std::vector<uint8_t> image = assemble_start_image(c.code, 4, 4, 4);
    image.resize(52 + c.code.size());
    store_u32(image.data() + 4, uint32_t(image.size()));
    test_machine t;
    if (!t.load_image(image)) continue;  // refused by the loader: fine too
    EXPECT_EQ(t.script.plan.run_bounds[52], pcode_run_unverified);
    test_machine slow;
    ASSERT_TRUE(slow.load_image(image));
    expect_same_runs(t, slow, 4);
  }
}

// Hand-made images where a verified run meets full or empty stacks, a wild
// return and transfers outside the code: both loops stop alike.
TEST(VerifiedPlan, HandMadeImagesStopAlike) {
  struct hand {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t ints, addresses;
  };
  const hand cases[] = {
      {"int_stack_full_in_a_loop", {P_ONE, P_GOTO, 0xFE, 0xFF}, 8, 4},
      {"address_stack_full_in_a_loop", {P_LOAD_GLOBAL1, 0, P_GOTO, 0xFD, 0xFF}, 4, 8},
      {"pop_below_the_start", {P_ADD4, P_RETURN}, 4, 4},
      {"branch_outside_the_code", {P_ONE, P_BTRUE, 0x00, 0x40}, 4, 4},
      // The callee overwrites its return position in the call stack (at 32).
      {"return_outside_the_image",
       {P_CALL, 3, 0, P_RETURN, P_CTE2, 0x34, 0x12, P_LOAD_LOCAL_I1, 32, P_STORE_I4, P_RETURN}, 4,
       4},
      {"return_into_an_operand",
       {P_CALL, 3, 0, P_RETURN, P_CTE2, 57, 0, P_LOAD_LOCAL_I1, 32, P_STORE_I4, P_RETURN}, 4, 4},
      {"variable_stored_into_the_image",
       {P_LOAD_CONST, 0, 0, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_STORE_I4, P_RETURN}, 4, 4},
      {"compare_and_branch_of_computed_values",
       {P_LOAD_GLOBAL1, 0, P_INC4, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_CTE2, 0x10, 0x27, P_ONE, P_ADD4,
        P_CMP_4, 0x01, P_BTRUE, 0xF2, 0xFF, P_RETURN},
       4, 4},
      {"add_and_store_outside_the_globals",
       {P_LOAD_GLOBAL1, 14, P_ONE, P_TWO, P_ADD4, P_STORE_I4, P_RETURN}, 4, 4},
      {"element_outside_the_globals",
       {P_LOAD_GLOBAL1, 0, P_CTE1, 10, P_STORE_I4, P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 0, P_VALUE_I4,
        P_INDEX, 100, 0, 0, 4, 0, 0, P_VALUE_I4, P_RETURN},
       4, 4},
      {"variable_loop_then_full",
       {P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_CMP_4, 0x02, P_BFALSE, 0xF7,
        0xFF, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_GOTO, 0xFC, 0xFF},
       6, 4},
      {"step_and_compare_to_constant",
       {P_LOAD_GLOBAL1, 0, P_INC4, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_CTE2, 0x10, 0x27, P_CMP_4, 0x01,
        P_BTRUE, 0xF4, 0xFF, P_RETURN},
       4, 4},
  };
  for (const hand& c : cases) {
    SCOPED_TRACE(c.name);
    test_machine fast, slow;
    const std::vector<uint8_t> image = assemble_start_image(c.code, c.ints, 4, c.addresses);
    ASSERT_TRUE(fast.load_image(image)) << fast.error;
    ASSERT_TRUE(slow.load_image(image)) << slow.error;
    expect_same_runs(fast, slow, 50);
  }
}

// Locals of the work segment may lie in the int stack's own slots (at 16 on,
// two of them written as stale slots first). A superinstruction must read
// them after the pushes its single instructions make before that read.
// An update, then a loop's tail whose branch goes back to it (its distance
// filled in here), then the return.
std::vector<uint8_t> update_loop_image(std::vector<uint8_t> update, std::vector<uint8_t> tail) {
  std::vector<uint8_t> code = std::move(update);
  code.insert(code.end(), tail.begin(), tail.end());
  // The tail ends with the branch back: its distance from its operand.
  const int16_t back = int16_t(-int(code.size() - 2));
  code[code.size() - 2] = uint8_t(back);
  code[code.size() - 1] = uint8_t(uint16_t(back) >> 8);
  code.push_back(P_RETURN);
  return code;
}

// x = x + i * 3 with x and i at globals 0 and 4, and tails stepping i: the
// rounds run in registers inside a slice, the last one as the single
// superinstructions. Globals 8 and 12 are other variables the bounds read.
TEST(VerifiedPlan, UpdateLoopsRunTheirRoundsInRegisters) {
  const std::vector<uint8_t> update = {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 0, P_VALUE_I4,
                                       P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_3, P_MUL4, P_ADD4,
                                       P_STORE_I4};
  // i++ and i < 3000
  const std::vector<uint8_t> counted = {P_LOAD_GLOBAL1, 4, P_INC4, P_LOAD_GLOBAL1, 4, P_VALUE_I4,
                                        P_CTE2, 0xB8, 0x0B, P_CMP_4, 0x01, P_BTRUE, 0, 0};
  struct hand {
    const char* name;
    std::vector<uint8_t> update, tail;
    pcode_fused_kind kind;  // at the update
  };
  const hand cases[] = {
      {"constant_bound", update, counted, FUSED_UPDATE_LOOP},
      // i <= 1000 - g8 + 1700 - g12 (both zero), by BFALSE on i > that.
      {"term_bound_left_by_bfalse", update,
       {P_LOAD_GLOBAL1, 4, P_INC4, P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_CTE2, 0xE8, 0x03,
        P_LOAD_GLOBAL1, 8, P_VALUE_I4, P_SUB4, P_CTE2, 0xA4, 0x06, P_ADD4, P_LOAD_GLOBAL1, 12,
        P_VALUE_I4, P_SUB4, P_CMP_4, 0x04, P_BFALSE, 0, 0},
       FUSED_UPDATE_LOOP},
      // Down from 0 while i != g8 - 2500: the bound reads a variable.
      {"stepping_down_to_a_term", update,
       {P_LOAD_GLOBAL1, 4, P_DEC4, P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_LOAD_GLOBAL1, 8, P_VALUE_I4,
        P_CTE2, 0xC4, 0x09, P_SUB4, P_CMP_4, 0x05, P_BTRUE, 0, 0},
       FUSED_UPDATE_LOOP},
      // The updated variable compared with a term of the counter:
      // x >= i - 1 until the sum wraps, past the slices run here.
      {"updated_variable_compared", update,
       {P_LOAD_GLOBAL1, 4, P_INC4, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_LOAD_GLOBAL1, 4, P_VALUE_I4,
        P_ONE, P_SUB4, P_CMP_4, 0x06, P_BTRUE, 0, 0},
       FUSED_UPDATE_LOOP},
      // The update's variable is the int stack's slot 1 (locals share the
      // work segment): no loop, the single superinstructions run.
      {"updated_variable_in_the_int_stack",
       {P_LOAD_LOCAL_I1, 20, P_LOAD_LOCAL_I1, 20, P_VALUE_I4, P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_3,
        P_MUL4, P_ADD4, P_STORE_I4},
       counted,
       FUSED_UPDATE},
      // The term reads globals 2 to 5, half the sum and half the counter.
      {"term_overlapping_both_variables",
       {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_LOAD_GLOBAL1, 2, P_VALUE_I4, P_3,
        P_MUL4, P_ADD4, P_STORE_I4},
       counted,
       FUSED_UPDATE},
      // The tail steps the updated variable: no loop.
      {"tail_steps_the_updated_variable", update,
       {P_LOAD_GLOBAL1, 0, P_INC4, P_LOAD_GLOBAL1, 4, P_VALUE_I4, P_CTE2, 0xB8, 0x0B, P_CMP_4, 0x01,
        P_BTRUE, 0, 0},
       FUSED_UPDATE},
  };
  for (const hand& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image =
        assemble_start_image(update_loop_image(c.update, c.tail), 8, 4, 4);
    test_machine fast, slow, plain;
    ASSERT_TRUE(fast.load_image(image)) << fast.error;
    ASSERT_TRUE(slow.load_image(image)) << slow.error;
    ASSERT_TRUE(plain.load_image(image)) << plain.error;
    EXPECT_EQ(fast.script.plan.steps[52] & 0x1FF, 256u + c.kind);
    expect_same_runs(fast, slow, 200);
    // Several slices, each ended by the loop's own branch.
    plain.script.plan = pcode_plan{};
    plain.context.event_number = 0;
    ASSERT_EQ(start_script_event(plain.script, plain.shared, plain.context), 1);
    EXPECT_EQ(interpret_pcode(plain.script, plain.shared, plain.context), E_TIME_SLICE_EXHAUSTED);
  }
}

TEST(VerifiedPlan, LocalsInTheIntStackReadAfterThePushes) {
  struct hand {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t fused_at;
    pcode_fused_kind kind;
    int result;
  };
  const hand cases[] = {
      // 7 at slot 0, 3 left stale at slot 1; the first variable's push puts
      // 7 in slot 1 before the second is read: equal, so the abort.
      {"variable_compared_with_the_slot_of_its_push",
       {P_CTE1, 7, P_CTE1, 3, P_ASSERT, P_LOAD_LOCAL_I1, 16, P_VALUE_I4, P_LOAD_LOCAL_I1, 20,
        P_VALUE_I4, P_CMP_4, 0x02, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       57, FUSED_VAR_VAR_BRANCH, E_ABORT_FAILED},
      {"step_then_variable_compared_with_the_slot_of_its_push",
       {P_CTE1, 7, P_CTE1, 3, P_ASSERT, P_LOAD_GLOBAL1, 4, P_INC4, P_LOAD_LOCAL_I1, 16, P_VALUE_I4,
        P_LOAD_LOCAL_I1, 20, P_VALUE_I4, P_CMP_4, 0x02, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       57, FUSED_STEP_VAR_BRANCH, E_ABORT_FAILED},
      // 9 left stale at slot 0; the element is slot 0 itself, where the index
      // (0) was pushed: not taken.
      {"element_in_the_slot_of_its_index",
       {P_CTE1, 9, P_ASSERT, P_LOAD_LOCAL_I1, 16, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_INDEX, 4, 0, 0,
        4, 0, 0, P_VALUE_I4, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       55, FUSED_ELEMENT, SCRIPT_SUCCESS},
      // Array at 12, index 0 + 1: the element is slot 0 again, holding the
      // sum 1 where the stale 0 lay: taken.
      {"element_plus_constant_in_the_slot_of_its_index",
       {P_ZERO, P_BTRUE, 0, 0, P_LOAD_LOCAL_I1, 12, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_ONE, P_ADD4,
        P_INDEX, 4, 0, 0, 4, 0, 0, P_VALUE_I4, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       56, FUSED_ELEMENT_K, E_ABORT_FAILED},
      // 9 left stale at slot 0: the term's variable is slot 0, where the
      // update's first value (0) was pushed; slot 2 becomes 0 + 0 + 1.
      {"update_term_in_the_slot_of_its_push",
       {P_CTE1, 9, P_ASSERT, P_LOAD_LOCAL_I1, 24, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_LOAD_LOCAL_I1, 16,
        P_VALUE_I4, P_ONE, P_ADD4, P_ADD4, P_STORE_I4, P_LOAD_LOCAL_I1, 24, P_VALUE_I4, P_ONE,
        P_CMP_4, 0x02, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       55, FUSED_UPDATE, E_ABORT_FAILED},
      // The step makes the global 1, pushed at slot 0, which the bound's
      // variable then reads: 1 > 1 - 1, taken.
      {"bound_term_in_the_slot_of_its_push",
       {P_CTE1, 9, P_ASSERT, P_LOAD_GLOBAL1, 0, P_INC4, P_LOAD_GLOBAL1, 0, P_VALUE_I4,
        P_LOAD_LOCAL_I1, 16, P_VALUE_I4, P_ONE, P_SUB4, P_CMP_4, 0x04, P_BTRUE, 3, 0, P_RETURN,
        P_ABORT},
       55, FUSED_TERM_BRANCH, E_ABORT_FAILED},
      // 9 and 3 stale at slots 0 and 1; the array is slots 0 to 3: the first
      // element is its own index (0), the second the sum 0 + 1: 0 < 1, taken.
      {"two_elements_in_the_slots_of_their_indexes",
       {P_CTE1, 9, P_CTE1, 3, P_ASSERT, P_ASSERT, P_LOAD_LOCAL_I1, 16, P_LOAD_GLOBAL1, 0,
        P_VALUE_I4, P_INDEX, 4, 0, 0, 4, 0, 0, P_VALUE_I4, P_LOAD_LOCAL_I1, 16, P_LOAD_GLOBAL1, 0,
        P_VALUE_I4, P_ONE, P_ADD4, P_INDEX, 4, 0, 0, 4, 0, 0, P_VALUE_I4, P_CMP_4, 0x01, P_BTRUE, 3,
        0, P_RETURN, P_ABORT},
       58, FUSED_ELEMENTS_BRANCH, E_ABORT_FAILED},
      // 9, 4, 5 stale at slots 0 to 2; the element is slot 0, holding its
      // index 0, stored to slot 2.
      {"stored_element_in_the_slot_of_its_index",
       {P_CTE1, 9, P_CTE1, 4, P_CTE1, 5, P_ASSERT, P_ASSERT, P_ASSERT, P_LOAD_LOCAL_I1, 24,
        P_LOAD_LOCAL_I1, 16, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_INDEX, 4, 0, 0, 4, 0, 0, P_VALUE_I4,
        P_STORE_I4, P_LOAD_LOCAL_I1, 24, P_VALUE_I4, P_ZERO, P_CMP_4, 0x02, P_BTRUE, 3, 0, P_RETURN,
        P_ABORT},
       63, FUSED_ELEMENT_STORE, E_ABORT_FAILED},
      // 9 stale at slot 0; the destination is slot 0, where its index 0 was
      // pushed, and the source variable is slot 0 too: it moves the 0.
      {"moved_variable_in_the_slot_of_the_destination_index",
       {P_CTE1, 9, P_ASSERT, P_LOAD_LOCAL_I1, 16, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_INDEX, 4, 0, 0,
        4, 0, 0, P_LOAD_LOCAL_I1, 16, P_VALUE_I4, P_STORE_I4, P_LOAD_LOCAL_I1, 16, P_VALUE_I4,
        P_ZERO, P_CMP_4, 0x02, P_BTRUE, 3, 0, P_RETURN, P_ABORT},
       55, FUSED_MOVE, E_ABORT_FAILED},
  };
  for (const hand& c : cases) {
    SCOPED_TRACE(c.name);
    test_machine fast, slow, plain;
    ASSERT_TRUE(fast.load_image(assemble_start_image(c.code, 8, 4, 4))) << fast.error;
    ASSERT_TRUE(slow.load_image(assemble_start_image(c.code, 8, 4, 4))) << slow.error;
    ASSERT_TRUE(plain.load_image(assemble_start_image(c.code, 8, 4, 4))) << plain.error;
    EXPECT_EQ(fast.script.plan.steps[c.fused_at] & 0x1FF, 256u + c.kind);
    expect_same_runs(fast, slow, 4);
    plain.script.plan = pcode_plan{};
    EXPECT_EQ(plain.run_event(0), c.result);
  }
}

}  // namespace
