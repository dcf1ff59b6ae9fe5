// Runs as the server makes them: hand-assembled images for what the
// compiler never emits, the time-slice count, suspension with saved parts
// and byte-identical continuation, event parameter placement, damaged
// images and saved runs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

TEST(TimeSlice, HundredByteLoopRunsFortyOneTimesPerSlice) {
  // top: g0++ (3 bytes), 48 x (P_ONE P_ASSERT), P_GOTO top: 100 bytes from
  // the top to just past the GOTO opcode.
  std::vector<uint8_t> code = {P_LOAD_GLOBAL1, 0, P_INC4};
  for (int i = 0; i < 48; ++i) {
    code.push_back(P_ONE);
    code.push_back(P_ASSERT);
  }
  int operand = 52 + static_cast<int>(code.size()) + 1;
  code.push_back(P_GOTO);
  code.push_back(lo(52 - operand));
  code.push_back(hi(52 - operand));
  ASSERT_EQ(operand - 52, 100);
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(code))) << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
  EXPECT_EQ(t.global(0), 41);
  EXPECT_EQ(read_registers(t.shared).pc, 52u);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
  EXPECT_EQ(t.global(0), 82);
}

TEST(TimeSlice, NotTakenBranchesCountNothing) {
  // 3000 x (P_ZERO P_BTRUE +0) then P_RETURN: 9000 straight bytes, never
  // interrupted because no transfer is taken.
  std::vector<uint8_t> code;
  for (int i = 0; i < 3000; ++i) {
    code.push_back(P_ZERO);
    code.push_back(P_BTRUE);
    code.push_back(2);
    code.push_back(0);
  }
  code.push_back(P_RETURN);
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(code))) << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), SCRIPT_SUCCESS);
}

struct hand_case {
  const char* name;
  std::vector<uint8_t> code;
  int result;
  int32_t global0;  // checked when result is 0
};

std::vector<uint8_t> store_g0(std::vector<uint8_t> value_code) {
  std::vector<uint8_t> c = {P_LOAD_GLOBAL1, 0};
  c.insert(c.end(), value_code.begin(), value_code.end());
  c.push_back(P_STORE_I4);  // pops address... value first on I, address on A
  c.push_back(P_RETURN);
  return c;
}

const uint32_t nan_bits = 0x7FC00000;

std::vector<hand_case> hand_cases() {
  std::vector<hand_case> v;
  auto nan = [] {
    return std::vector<uint8_t>{P_CTE4, lo(nan_bits), hi(nan_bits), uint8_t(nan_bits >> 16),
                                uint8_t(nan_bits >> 24)};
  };
  std::vector<uint8_t> eq = nan();
  eq.push_back(P_ONE);
  eq.insert(eq.end(), {P_CMP_4, 0x82});
  v.push_back({"NaN equal", store_g0(eq), 0, 1});
  std::vector<uint8_t> lt = nan();
  lt.push_back(PF_ONE);
  lt.insert(lt.end(), {P_CMP_4, 0x81});
  v.push_back({"NaN not less", store_g0(lt), 0, 0});
  // Two NaNs of other payloads (the bits of -1 and -2) meet: the sum is the
  // one quiet NaN, on the fused constant step and the plain one alike.
  v.push_back({"NaN sum with a constant", store_g0({P_MIN_1, P_MIN_2, P_ADD_FLT4}), 0,
               int32_t(nan_bits)});
  v.push_back({"NaN product of two", store_g0({P_MIN_2, P_MIN_1, P_ONE, P_ADD4, P_MIN_1,
                                              P_ADD4, P_MUL_FLT4}),
               0, int32_t(nan_bits)});
  // P_CAND with 0 leaves 0 and skips; P_COR with 5 leaves 5.
  v.push_back({"cand", store_g0({P_ZERO, P_CAND, 3, 0, P_7}), 0, 0});
  v.push_back({"cor", store_g0({P_5, P_COR, 3, 0, P_7}), 0, 5});
  v.push_back({"cand true goes on", store_g0({P_ONE, P_CAND, 3, 0, P_7}), 0, 7});
  // P_SWITCH with n = 0: the default distance follows the count.
  v.push_back(
      {"switch n=0",
       {P_LOAD_GLOBAL1, 0, P_ZERO, P_9, P_SWITCH, 0, 0, 3, 0, P_ABORT, P_STORE_I4, P_RETURN},
       0,
       0});
  v.push_back({"return with int left", {P_ONE, P_RETURN}, E_INTERN_ERROR, 0});
  v.push_back({"return with address left", {P_LOAD_GLOBAL1, 0, P_RETURN}, E_INTERN_ERROR, 0});
  v.push_back({"opcode 255", {255}, E_INTERN_ERROR, 0});
  v.push_back({"extended above 66", {P_EXTENDED_FUNCTION, 67, 0}, E_INTERN_ERROR, 0});
  v.push_back({"pop empty", {P_ADD4, P_RETURN}, E_INTERN_ERROR, 0});
  v.push_back({"push beyond", std::vector<uint8_t>(17, P_ONE), E_INTERN_ERROR, 0});
  v.push_back({"segment 4",
               {P_CTE4, 0, 0, 0, 4, P_LOAD_GLOBAL1, 0, P_STORE_I4, P_LOAD_GLOBAL1, 0, P_VALUE_A4,
                P_VALUE_I4},
               E_INTERN_ERROR,
               0});
  v.push_back({"store into the image",
               {P_ONE, P_LOAD_CONST, 0, 0, P_STORE_I4, P_RETURN},
               E_INTERN_ERROR,
               0});
  v.push_back(
      {"global beyond", {P_ONE, P_LOAD_GLOBAL1, 13, P_STORE_I4, P_RETURN}, E_INTERN_ERROR, 0});
  v.push_back({"pc runs off", {P_ONE, P_ASSERT}, E_INTERN_ERROR, 0});
  v.push_back({"operand cut", {P_CTE4, 1}, E_INTERN_ERROR, 0});
  v.push_back({"call beyond stack", {P_CALL, 255, 255}, E_INTERN_ERROR, 0});
  // Bad count byte: itos allows 1 to 3 arguments.
  v.push_back({"bad count byte",
               {P_LOAD_GLOBAL1, 0, P_CTE2, 2, 8, P_ONE, P_ITOS, 0x05},
               E_INTERN_ERROR,
               0});
  // A built-in family not built here stops with the internal error.
  v.push_back({"not built", {P_LOAD_CONST, 52, 0, P_SAY, P_RETURN}, E_INTERN_ERROR, 0});
  // Field stores and the expansion of an initialiser's first element.
  v.push_back({"fields",
               {P_LOAD_GLOBAL1, 0, P_3, P_STORE_FIELD_I4, P_4, P_STORE_FIELD_I1,
                P_EXPAND_UNC_AGGREGATE, 4, 0, 0, 0, 1, 0, 0, 0, P_RETURN},
               0,
               3});
  v.push_back({"expand",
               {P_9,
                P_LOAD_GLOBAL1,
                4,
                P_STORE_I4,
                P_LOAD_GLOBAL1,
                4,
                P_EXPAND_UNC_AGGREGATE,
                4,
                0,
                0,
                0,
                3,
                0,
                0,
                0,
                P_LOAD_GLOBAL1,
                0,
                P_LOAD_GLOBAL1,
                12,
                P_VALUE_I4,
                P_STORE_I4,
                P_RETURN},
               0,
               9});
  // A damaged count with empty elements ends at once.
  v.push_back(
      {"expand empty elements",
       {P_LOAD_GLOBAL1, 0, P_EXPAND_UNC_AGGREGATE, 0, 0, 0, 0, 255, 255, 255, 255, P_RETURN},
       0,
       0});
  v.push_back({"index pc",
               {P_LOAD_GLOBAL1, 0, P_5, P_INDEX, 3, 0, 0, 4, 0, 0, P_RETURN},
               E_ARRAY_INDEX_OUT_OF_RANGE,
               0});
  return v;
}

class HandAssembled : public testing::TestWithParam<hand_case> {};

TEST_P(HandAssembled, Runs) {
  const hand_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load_image(assemble_start_image(c.code))) << t.error;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), c.result);
  if (c.result == 0) {
    EXPECT_EQ(t.global(0), c.global0);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, HandAssembled, testing::ValuesIn(hand_cases()),
                         [](const testing::TestParamInfo<hand_case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n.push_back(isalnum(*p) ? *p : '_');
                           return n;
                         });

TEST(HandAssembledStops, IndexErrorLeavesPcPastTheOpcode) {
  test_machine t;
  ASSERT_TRUE(
      t.load_image(assemble_start_image({P_LOAD_GLOBAL1, 0, P_5, P_INDEX, 3, 0, 0, 4, 0, 0,
                                         P_RETURN})));
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), E_ARRAY_INDEX_OUT_OF_RANGE);
  pcode_registers r = read_registers(t.shared);
  EXPECT_EQ(r.pc, 52u + 4);
  EXPECT_EQ(r.int_sp, 0u);
  EXPECT_EQ(r.address_sp, 1u);
}

// The container store, in memory.
class memory_store : public script_saved_run_store {
 public:
  std::map<std::string, std::vector<uint8_t>> parts;
  int store_part(const uint8_t signature[16], std::span<const uint8_t> bytes) override {
    parts[std::string(reinterpret_cast<const char*>(signature), 16)].assign(bytes.begin(),
                                                                            bytes.end());
    return 0;
  }
  int fetch_part(const uint8_t signature[16], std::vector<uint8_t>& bytes) override {
    auto it = parts.find(std::string(reinterpret_cast<const char*>(signature), 16));
    if (it == parts.end()) return -238;
    bytes = it->second;
    return 0;
  }
};

const char* long_script =
    "int total; int[50] marks; event start() { int i, j; total = 0; for (i = 0; i < 3000; i++) { "
    "j = i % 50; marks[j] += i; total += i * 3 % 7; } }";

TEST(Suspension, ContinuationAfterRestoreMatchesAnUninterruptedRun) {
  test_machine whole;
  ASSERT_TRUE(whole.load(long_script)) << whole.error;
  ASSERT_EQ(whole.run_event(0), 0);
  EXPECT_GT(whole.runs, 5);

  test_machine t;
  ASSERT_TRUE(t.load(long_script));
  t.context.object_id = 77;
  t.context.item_nr = 3;
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  memory_store store;
  uint8_t id[8];
  t.context.script_id(id);
  int slices = 0;
  int r;
  while ((r = interpret_pcode(t.script, t.shared, t.context)) == E_TIME_SLICE_EXHAUSTED) {
    ++slices;
    ASSERT_EQ(save_script_run(store, id, r, t.script, t.shared), 0);
    std::vector<uint8_t> work = t.shared.work, parameters = t.shared.parameters,
                         globals = t.script.globals;
    // Another script's run uses the shared segments in between.
    std::fill(t.shared.work.begin(), t.shared.work.end(), 0xA5);
    std::fill(t.shared.parameters.begin(), t.shared.parameters.end(), 0x5A);
    std::fill(t.script.globals.begin(), t.script.globals.end(), 0);
    ASSERT_EQ(restore_suspended_run(store, id, t.script, t.shared), 0);
    ASSERT_EQ(t.shared.work, work);
    ASSERT_EQ(t.shared.parameters, parameters);
    ASSERT_EQ(t.script.globals, globals);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(slices + 1, whole.runs);
  EXPECT_EQ(t.script.globals, whole.script.globals);
  // The saved parts carry their signatures: the script id, the part, zeros.
  uint8_t signature[16];
  saved_run_signature(id, SAVED_WORK, signature);
  EXPECT_EQ(load_u32(signature), 77u);
  EXPECT_EQ(load_u32(signature + 4), 3u);
  EXPECT_EQ(load_u32(signature + 8), 2u);
  EXPECT_EQ(load_u32(signature + 12), 0u);
  EXPECT_EQ(store.parts.size(), 3u);
}

// A suspended run keeps only its live bytes: the frames and stacks the image
// declares and the event area; a part of the whole segment's size restores too.
TEST(Suspension, SavedPartsHoldTheLiveBytesAndWholeSegmentsStillRestore) {
  test_machine t;
  ASSERT_TRUE(t.load(long_script));
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
  uint8_t id[8] = {9, 0, 0, 0, 1, 0, 0, 0};
  memory_store store;
  ASSERT_EQ(save_script_run(store, id, E_TIME_SLICE_EXHAUSTED, t.script, t.shared), 0);
  uint8_t work_sign[16], parameter_sign[16];
  saved_run_signature(id, SAVED_WORK, work_sign);
  saved_run_signature(id, SAVED_PARAMETERS, parameter_sign);
  auto part = [&](const uint8_t* sign) -> std::vector<uint8_t>& {
    return store.parts[std::string(reinterpret_cast<const char*>(sign), 16)];
  };
  EXPECT_EQ(part(work_sign).size(),
            t.script.header.work_segment_size + (work_segment_size - event_key_offset));
  EXPECT_EQ(part(parameter_sign).size(), t.script.header.parameter_segment_size);
  EXPECT_LT(part(work_sign).size(), 65536u);
  std::vector<uint8_t> work = t.shared.work, parameters = t.shared.parameters;
  std::fill(t.shared.work.begin(), t.shared.work.end(), 0xA5);
  std::fill(t.shared.parameters.begin(), t.shared.parameters.end(), 0x5A);
  ASSERT_EQ(restore_suspended_run(store, id, t.script, t.shared), 0);
  EXPECT_EQ(t.shared.work, work);
  EXPECT_EQ(t.shared.parameters, parameters);
  part(work_sign) = work;
  part(parameter_sign) = parameters;
  std::fill(t.shared.work.begin(), t.shared.work.end(), 0xA5);
  ASSERT_EQ(restore_suspended_run(store, id, t.script, t.shared), 0);
  EXPECT_EQ(t.shared.work, work);
  EXPECT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
}

TEST(Suspension, DamagedSavedPartsStopOnlyThatScript) {
  test_machine t;
  ASSERT_TRUE(t.load(long_script));
  t.context.event_number = 0;
  ASSERT_EQ(start_script_event(t.script, t.shared, t.context), 1);
  ASSERT_EQ(interpret_pcode(t.script, t.shared, t.context), E_TIME_SLICE_EXHAUSTED);
  uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t signature[16];
  struct damage {
    uint32_t part;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const damage damages[] = {
      {SAVED_WORK, [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {SAVED_PARAMETERS, [](std::vector<uint8_t>& b) { b.push_back(0); }},
      {SAVED_GLOBALS, [](std::vector<uint8_t>& b) { b.resize(3); }},
      {SAVED_WORK, [](std::vector<uint8_t>& b) { store_u32(b.data(), 0xFFFFFF); }},    // pc beyond
      {SAVED_WORK, [](std::vector<uint8_t>& b) { store_u32(b.data() + 4, 100000); }},  // int sp
      {SAVED_WORK, [](std::vector<uint8_t>& b) { store_u32(b.data() + 8, 100000); }},  // call sp
      {SAVED_WORK,
       [](std::vector<uint8_t>& b) { store_u32(b.data() + 12, 100000); }},  // address sp
  };
  for (const damage& d : damages) {
    memory_store store;
    ASSERT_EQ(save_script_run(store, id, E_TIME_SLICE_EXHAUSTED, t.script, t.shared), 0);
    saved_run_signature(id, d.part, signature);
    d.change(store.parts[std::string(reinterpret_cast<const char*>(signature), 16)]);
    EXPECT_EQ(restore_suspended_run(store, id, t.script, t.shared), -1);
  }
  memory_store empty;
  EXPECT_EQ(restore_suspended_run(empty, id, t.script, t.shared), -1);
  // A finished run saves only the globals.
  memory_store after;
  ASSERT_EQ(save_script_run(after, id, 0, t.script, t.shared), 0);
  EXPECT_EQ(after.parts.size(), 1u);
  ASSERT_EQ(restore_script_globals(after, id, t.script), 0);
}

TEST(LoadImage, RefusesDamagedImages) {
  std::vector<uint8_t> good = assemble_start_image({P_RETURN});
  loaded_script s;
  const char* reason = nullptr;
  ASSERT_EQ(load_pcode_image(good, s, &reason), 0);
  struct change {
    uint32_t at;
    uint32_t value;
  };
  const change changes[] = {{0, 2},          {4, 48},  {8, 15}, {20, 0x200000}, {32, 0x10000000},
                            {40, 0x4000000}, {44, 31}, {44, 0}, {48, 0},        {48, 9999}};
  for (const change& c : changes) {
    std::vector<uint8_t> bad = good;
    if (c.at == 48) {
      bad[48] = lo(int(c.value));
      bad[49] = hi(int(c.value));
    } else {
      store_u32(bad.data() + c.at, c.value);
    }
    EXPECT_EQ(load_pcode_image(bad, s, &reason), -1) << c.at;
  }
  EXPECT_EQ(load_pcode_image(std::span<const uint8_t>(good.data(), 40), s, &reason), -1);
}

}  // namespace
