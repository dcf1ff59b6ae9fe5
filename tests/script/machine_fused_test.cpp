// The interpreter runs common instruction pairs in one step; these images put
// such pairs where one half faults, stops or ends a slice, and check that the
// run stops exactly where the two instructions run one by one stop.
#include <gtest/gtest.h>

#include <string>

#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

struct fused_case {
  const char* name;
  std::vector<uint8_t> code;
  uint32_t ints, addresses;
  int result;
  pcode_registers after;  // pc, int sp, call sp, address sp
};

std::vector<fused_case> fused_cases() {
  return {
      // Address load and its value: the value finds the int stack full.
      {"value_with_int_stack_full", {P_ONE, P_LOAD_GLOBAL1, 0, P_VALUE_I4}, 1, 4,
       E_INTERN_ERROR, {56, 1, 0, 0}},
      // The address load itself finds the address stack full.
      {"load_with_address_stack_full", {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 4, P_VALUE_I4}, 4, 1,
       E_INTERN_ERROR, {55, 0, 0, 1}},
      // Four bytes at 13 leave the 16 bytes of globals.
      {"value_beyond_the_globals", {P_LOAD_GLOBAL1, 13, P_VALUE_I4}, 4, 4, E_INTERN_ERROR,
       {55, 0, 0, 0}},
      {"increment_in_the_image", {P_LOAD_CONST, 0, 0, P_INC4}, 4, 4, E_INTERN_ERROR,
       {56, 0, 0, 0}},
      // Constant and arithmetic: the errors of the arithmetic stay.
      {"modulo_by_constant_zero", {P_7, P_ZERO, P_MOD4}, 4, 4, E_DIVISION_BY_ZERO, {55, 1, 0, 0}},
      {"minimum_modulo_minus_one", {P_CTE4, 0, 0, 0, 0x80, P_MIN_1, P_MOD4}, 4, 4, E_OVERFLOW,
       {59, 1, 0, 0}},
      {"divide_by_constant_zero", {P_7, P_ZERO, P_DIV4}, 4, 4, E_DIVISION_BY_ZERO, {55, 1, 0, 0}},
      {"constant_add_without_a_second_int", {P_ONE, P_ADD4}, 4, 4, E_INTERN_ERROR, {54, 1, 0, 0}},
      {"constant_with_int_stack_full", {P_ONE, P_TWO, P_ADD4}, 1, 4, E_INTERN_ERROR,
       {54, 1, 0, 0}},
      // Compare and branch, taken and not.
      {"compare_and_branch_taken", {P_ONE, P_TWO, P_CMP_4, 0x01, P_BTRUE, 3, 0, P_ABORT, P_RETURN},
       4, 4, SCRIPT_SUCCESS, {61, 0, 0, 0}},
      {"compare_and_branch_not_taken",
       {P_ONE, P_TWO, P_CMP_4, 0x04, P_BTRUE, 3, 0, P_ABORT, P_RETURN}, 4, 4, E_ABORT_FAILED,
       {60, 0, 0, 0}},
      // Index and value: the index out of range stops before the value.
      {"index_out_of_range_then_value",
       {P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 0, P_VALUE_I4, P_4, P_ADD4, P_INDEX, 4, 0, 0, 4, 0, 0,
        P_VALUE_I4},
       4, 4, E_ARRAY_INDEX_OUT_OF_RANGE, {60, 0, 0, 1}},
  };
}

class FusedPairs : public testing::TestWithParam<fused_case> {};

TEST_P(FusedPairs, StopWhereTheSingleInstructionsStop) {
  const fused_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(c.code, c.ints, 4, c.addresses))) << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), c.result);
  pcode_registers r = read_registers(t.shared);
  EXPECT_EQ(r.pc, c.after.pc);
  EXPECT_EQ(r.int_sp, c.after.int_sp);
  EXPECT_EQ(r.call_sp, c.after.call_sp);
  EXPECT_EQ(r.address_sp, c.after.address_sp);
}

INSTANTIATE_TEST_SUITE_P(Images, FusedPairs, testing::ValuesIn(fused_cases()),
                         [](const testing::TestParamInfo<fused_case>& info) {
                           return std::string(info.param.name);
                         });

// A loop made only of fused pairs: 12 bytes from its top to just past the
// branch opcode, so a slice of 4000 bytes holds 334 rounds and stops at the
// top with both stacks empty.
TEST(FusedPairs, LoopOfPairsEndsItsSliceAtTheSameBranch) {
  const std::vector<uint8_t> code = {P_LOAD_GLOBAL1, 0,     P_INC4,  P_LOAD_GLOBAL1, 0,
                                     P_VALUE_I4,     P_CTE2, 0x10,    0x27,           P_CMP_4,
                                     0x01,           P_BTRUE, 0xF4,    0xFF,           P_RETURN};
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(code, 4, 4, 4))) << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  for (int slice = 1; slice <= 3; ++slice) {
    ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
    EXPECT_EQ(t.global(0), 334 * slice);
    pcode_registers r = read_registers(t.shared);
    EXPECT_EQ(r.pc, 52u);
    EXPECT_EQ(r.int_sp, 0u);
    EXPECT_EQ(r.address_sp, 0u);
  }
  EXPECT_EQ(t.resume(), SCRIPT_SUCCESS);
  EXPECT_EQ(t.global(0), 10000);
}

}  // namespace
