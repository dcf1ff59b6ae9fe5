// The instruction tables against the built-in declarations, and the
// emitter's checks: stack simulation, operand writers, buffer growth,
// labels, count bytes and stack maxima through calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "script/compiler_internal.h"
#include "script/emitter.h"
#include "script/instruction_set.h"
#include "tests/script/pcode_disassembler.h"
#include "tests/script/script_test_util.h"

namespace {

std::string sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

bool passes_by_address(const syntax_node* p) {
  const syntax_node* t = resolve_named_type(p->type);
  return p->mode != MODE_IN || is_aggregate_kind(t) || t->kind == NODE_STRING_TYPE;
}

// The fixed stack effect a call of built-in f has, derived from its
// declaration alone: the result place, then (without optional parameters)
// every argument; the result on the int stack.
void derive_effect(syntax_node* f, std::string& consumes, std::string& produces) {
  syntax_node* result = resolve_named_type(f->type);
  consumes.clear();
  produces.clear();
  if (result->kind == NODE_STRING_TYPE) consumes += "ai";
  if (is_aggregate_kind(result)) consumes += "a";
  if (result->kind == NODE_BOOL_TYPE || result->kind == NODE_INT_TYPE ||
      result->kind == NODE_FLOAT_TYPE) {
    produces = "i";
  }
  if (f->routine->minimum_arguments != -1) return;  // every argument is in the count byte
  for (syntax_node* p = f->list->first; p != nullptr; p = p->next) {
    if (p->kind != NODE_PARAMETER) continue;
    if (passes_by_address(p)) {
      consumes += 'a';
      if (p->mode != MODE_IN && resolve_named_type(p->type)->kind == NODE_STRING_TYPE)
        consumes += 'i';
    } else {
      consumes += 'i';
    }
  }
}

// Makes the predefined declarations exist.
void declare_predefined() {
  char error_text[compile_error_text_size];
  std::u16string source = to_source("");
  ASSERT_EQ(run_front_end(source, error_text, nullptr), 0);
}

TEST(InstructionSet, BuiltinRowsMatchTheirDeclarations) {
  declare_predefined();
  int checked = 0;
  int with_count_byte = 0;
  std::string mismatches;
  for (int i = 0; i < builtin_function_count; ++i) {
    if (i == 155) continue;  // $PH: its pcode would be the extended prefix
    syntax_node* f = compiler.builtins[i];
    ASSERT_NE(f, nullptr) << i;
    const pcode_entry& row = i < extended_builtin_first_index
                                 ? pcode_table[first_builtin_pcode + i]
                                 : extended_pcode_table[i - extended_builtin_first_index];
    std::string consumes, produces;
    derive_effect(f, consumes, produces);
    std::string name(f->name.text, f->name.text + f->name.length);
    bool count_byte = std::string(row.operands) == "n";
    if (sorted(row.consumes) != sorted(consumes) || row.produces != produces ||
        count_byte != (f->routine->minimum_arguments != -1) ||
        (!count_byte && row.operands[0] != 0)) {
      mismatches += name + " table " + row.consumes + "/" + row.produces + " declaration " +
                    consumes + "/" + produces + "\n";
    }
    with_count_byte += count_byte;
    ++checked;
  }
  // $bm is an obsolete built-in that no source can call ('$' starts no
  // identifier); the machine keeps its old operands, its declaration has none.
  EXPECT_EQ(mismatches, "$bm table ii/ declaration /\n");
  EXPECT_EQ(checked, 222);
  EXPECT_EQ(with_count_byte, 30);
  // Every row carries its own opcode or sub-operation number.
  for (int op = 0; op < pcode_count; ++op) EXPECT_EQ(pcode_table[op].opcode, op);
  for (int s = 0; s < extended_pcode_count; ++s) EXPECT_EQ(extended_pcode_table[s].opcode, s);
  EXPECT_STREQ(pcode_name(P_ADD4), "P_ADD4");
  EXPECT_STREQ(pcode_name(P_EXTENDED_FUNCTION), "P_EXTENDED_FUNCTION");
}

// A row with a letter changed, as a transcription slip would: the
// derivation above sees it.
TEST(InstructionSet, CrossCheckSeesASlip) {
  declare_predefined();
  syntax_node* f = compiler.builtins[P_AVATAR_NAME - first_builtin_pcode];
  std::string consumes, produces;
  derive_effect(f, consumes, produces);
  EXPECT_EQ(sorted(consumes), sorted(pcode_table[P_AVATAR_NAME].consumes));
  EXPECT_NE(sorted(consumes), sorted("aa"));
  EXPECT_NE(sorted(consumes), sorted("aiai"));
}

TEST(Emitter, StackSimulationFollowsTheTables) {
  reset_generator_state();
  emit_pcode(P_ONE);
  emit_pcode(P_TWO);
  emit_pcode(P_ADD4);
  EXPECT_EQ(generator.depth.ints, 1);
  emit_pcode(P_LOAD_GLOBAL1);
  emit_u8(0);
  emit_pcode(P_STORE_I4);
  EXPECT_EQ(generator.depth.ints, 0);
  EXPECT_EQ(generator.depth.addresses, 0);
  EXPECT_EQ(generator.routine_maxima.ints, 2);
  EXPECT_EQ(generator.routine_maxima.addresses, 1);
  // Sub-operation 66 takes nothing and leaves an int.
  emit_pcode(P_EXTENDED_FUNCTION, 66);
  EXPECT_EQ(generator.depth.ints, 1);
  EXPECT_EQ(generator.size, 9u);
  EXPECT_EQ(generator.buffer[6], P_EXTENDED_FUNCTION);
  EXPECT_EQ(generator.buffer[7], 66);
  EXPECT_EQ(generator.buffer[8], 0);
  reset_generator_state();
}

TEST(EmitterDeathTest, DefectsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_ONE);
        emit_pcode(P_ADD4);
      },
      "istack argument missing \\(pcode=P_ADD4\\)");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_STORE_A4);
      },
      "astack argument missing \\(pcode=P_STORE_A4\\)");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_EXTENDED_FUNCTION, 67);
      },
      "bad extended pcode 67");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_u8(256);
      },
      "emit_u8\\(256\\) out of range");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_s16(-32769);
      },
      "emit_s16\\(-32769\\) out of range");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_ONE);
        check_stacks_empty();
      },
      "stacks not empty");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_RETURN);
        uint32_t l = new_label();
        place_label(l);
        place_label(l);
      },
      "label placed twice");
  EXPECT_DEATH(
      {
        reset_generator_state();
        emit_pcode(P_GOTO);
        emit_label_reference(new_label());
        release_labels();
      },
      "unresolved label references");
}

TEST(Emitter, BufferGrowsByAtLeastOneStep) {
  reset_generator_state();
  std::vector<uint8_t> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  emit_bytes(bytes);
  EXPECT_EQ(generator.buffer.size(), 4096u);
  emit_u8(0xAB);
  EXPECT_EQ(generator.buffer.size(), 8192u);
  EXPECT_EQ(generator.size, 4097u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), generator.buffer.begin()));
  EXPECT_EQ(generator.buffer[4096], 0xAB);
  // A large write grows by what it needs.
  std::vector<uint8_t> big(10000, 1);
  emit_bytes(big);
  EXPECT_EQ(generator.buffer.size(), 8192u + 10000u);
  reset_generator_state();
}

TEST(Emitter, BranchOperandsAreRelativeToTheOperand) {
  reset_generator_state();
  std::vector<uint8_t> pad(100, 0);
  emit_bytes(pad);
  uint32_t forward = new_label();
  emit_pcode(P_GOTO);
  emit_label_reference(forward);  // operand at 101
  emit_bytes(std::vector<uint8_t>(8, 0));
  place_label(forward);  // at 111
  EXPECT_EQ(generator.buffer[101] | generator.buffer[102] << 8, 10);
  uint32_t backward = new_label();
  place_label(backward);  // at 111
  emit_bytes(std::vector<uint8_t>(6, 0));
  emit_pcode(P_GOTO);              // at 117
  emit_label_reference(backward);  // operand at 118
  EXPECT_EQ(static_cast<int16_t>(generator.buffer[118] | generator.buffer[119] << 8), -7);
  release_labels();
  EXPECT_FALSE(generator.range_fault);
  reset_generator_state();
}

TEST(Emitter, CallsCountTheCalleesStacks) {
  // Deepest point 3 ints and 2 addresses; a callee with maxima {4, 1, 0}
  // called with 1 int and 1 address pushed gives {5, 2, 1}.
  reset_generator_state();
  adjust_stack_depths(3, 2);
  adjust_stack_depths(-2, -1);
  account_callee_stacks({4, 1, 0});
  adjust_stack_depths(-1, -1);
  stack_depths m = collect_stack_maxima();
  EXPECT_EQ(m.ints, 5);
  EXPECT_EQ(m.addresses, 2);
  EXPECT_EQ(m.calls, 1);
  EXPECT_EQ(generator.depth.calls, 0);
  reset_generator_state();

  // Through compilation: start calls h, h calls f twice, f calls nothing.
  compile_outcome r = compile_text(
      "int f(int a) { return a * 2; } int h(int x, int y) { return f(x) + f(y); } "
      "event start() { int r = h(1, 2); }");
  ASSERT_EQ(r.result, 0) << r.error;
  char error_text[compile_error_text_size];
  std::optional<std::vector<uint8_t>> image;
  std::u16string source = to_source(
      "int f(int a) { return a * 2; } int h(int x, int y) { return f(x) + f(y); } event start() { "
      "int r = h(1, 2); }");
  stack_depths f_max{}, h_max{};
  ASSERT_EQ(run_compiler_inspecting(source, error_text, image,
                                    [&] {
                                      for (syntax_node* n = compiler.root->list->first;
                                           n != nullptr; n = n->next) {
                                        if (n->routine == nullptr) continue;
                                        stack_depths m{static_cast<int32_t>(n->routine->counters[6]),
                                                       static_cast<int32_t>(n->routine->counters[7]),
                                                       static_cast<int32_t>(n->routine->counters[8])};
                                        if (n->name.length == 1 && n->name.text[0] == u'f')
                                          f_max = m;
                                        if (n->name.length == 1 && n->name.text[0] == u'h')
                                          h_max = m;
                                      }
                                    }),
            0);
  // f: a on entry; a, 2 for the product.
  EXPECT_EQ(f_max.ints, 2);
  EXPECT_EQ(f_max.calls, 0);
  // h: the first result stays below the second call's stacks.
  EXPECT_EQ(h_max.ints, 1 + f_max.ints);
  EXPECT_EQ(h_max.calls, 1);
  ASSERT_TRUE(image.has_value());
  const std::vector<uint8_t>& img = *image;
  auto word = [&](int at) {
    return img[at] | img[at + 1] << 8 | img[at + 2] << 16 | img[at + 3] << 24;
  };
  // start: the address of r stays under the call; the arguments are taken
  // off before h's own maxima (which count them) are added.
  EXPECT_EQ(word(32), std::max(2, h_max.ints));  // I
  EXPECT_EQ(word(36), 2);                        // K: h, then f
  EXPECT_EQ(word(40), 1 + h_max.addresses);      // P
}

TEST(Emitter, CountBytes) {
  std::string code = listing(disassemble_pcode([] {
    std::u16string source = to_source(
        "event start() { int a = 1, b = 2, c = 3; string(20) s; s = itos(a, 2); s = mid(s, 1, 2); "
        "a = min(a, b, c); s = chr(65); }");
    char error_text[compile_error_text_size];
    std::optional<std::vector<uint8_t>> image;
    compile_script(source, error_text, nullptr, 0, nullptr, image);
    return image.value_or(std::vector<uint8_t>{});
  }()));
  EXPECT_NE(code.find("P_ITOS n=0x02"), std::string::npos) << code;
  EXPECT_NE(code.find("P_MID n=0x12"), std::string::npos) << code;
  EXPECT_NE(code.find("P_MIN n=0x03"), std::string::npos) << code;
  EXPECT_NE(code.find("P_CHR n=0x01"), std::string::npos) << code;
  // Sixteen arguments on one stack cannot be counted: refused, not cut.
  std::string args;
  for (int i = 0; i < 16; ++i) args += (i ? ", " : "") + std::to_string(65 + i);
  EXPECT_EQ(compile_text("event start() { string(20) s = chr(" + args + "); }").result, -1);
}

}  // namespace
