// Code generation read back through the disassembler: routine layouts,
// expressions, statements and control structures, and byte-exact images of
// small scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "script/compiler_internal.h"
#include "script/instruction_set.h"
#include "script/pcode_image.h"
#include "tests/script/pcode_disassembler.h"
#include "tests/script/script_test_util.h"

namespace {

struct compiled : compiled_image {
  disassembly code;
};

compiled compile_image(const std::string& text) {
  compiled c;
  static_cast<compiled_image&>(c) = compile_to_image(text);
  if (c.made) c.code = disassemble_pcode(c.image);
  return c;
}

// An image of size bytes that begins with the twelve header words.
std::vector<uint8_t> image_with_header(size_t size, const uint32_t (&words)[12]) {
  std::vector<uint8_t> image(size, 0);
  for (int i = 0; i < 12; ++i) {
    for (int b = 0; b < 4; ++b) image[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return image;
}

uint32_t word(const std::vector<uint8_t>& image, uint32_t at) {
  return load_u32(&image.at(at + 3) - 3);
}

// "position: text" lines of the whole code, compared as one text so that a
// failure shows the listing.
std::string code_of(const std::string& script) {
  compiled c = compile_image(script);
  if (c.result != 0) return "compile error: " + c.error;
  const char* reason = nullptr;
  if (check_pcode_image(c.image, &reason) != 0) return std::string("bad image: ") + reason;
  return listing(c.code);
}

TEST(Codegen, EmptyScriptIsTheSixtyFourByteImage) {
  compiled c = compile_image("");
  ASSERT_EQ(c.result, 0) << c.error;
  const uint32_t words[12] = {1, 64, 0, 16, 0, 16, 16, 0, 0, 0, 0, 2};
  std::vector<uint8_t> expected = image_with_header(64, words);
  expected[48] = 52;  // START entry
  expected[52] = 51;  // P_RETURN
  EXPECT_EQ(c.image, expected);
  EXPECT_TRUE(std::all_of(c.error.begin(), c.error.end(), [](char ch) { return ch == 0; }));
}

TEST(Codegen, SmallScriptByteExact) {
  compiled c = compile_image("int g = 5; event touch() { say(\"hi\"); }");
  ASSERT_EQ(c.result, 0) << c.error;
  // 80 bytes; 16 of globals; work: 16 registers, one int-stack entry; the
  // parameter segment: one address-stack entry; four event slots.
  const uint32_t words[12] = {1, 80, 16, 32, 16, 16, 32, 0, 1, 0, 1, 4};
  std::vector<uint8_t> expected = image_with_header(80, words);
  expected[48] = 61;  // START, made after the handlers
  expected[52] = 56;  // TOUCH
  const uint8_t code[] = {
      P_LOAD_CONST,
      66,
      0,
      P_SAY,
      P_RETURN,  // touch
      P_LOAD_GLOBAL1,
      0,
      P_5,
      P_STORE_I4,
      P_RETURN,  // START: g = 5
      2,
      0,
      'h',
      0,
      'i',
      0,  // the constant
  };
  std::memcpy(expected.data() + 56, code, sizeof code);
  EXPECT_EQ(c.image, expected);
}

TEST(Codegen, EventSlotsAndCodeStart) {
  struct row {
    const char* script;
    uint32_t slots;
  } rows[] = {
      {"event start() {}", 2},
      {"event timer(int n) {}", 2},
      {"event touch() {}", 4},
      {"event server_restart() {}", 4},
      {"event control_keys(key k, int a, int b, int c, string s) {}", 30},
      {"event camera_focus(bool b, float f, int x, int y, int z) {}", 30},
  };
  for (const row& r : rows) {
    compiled c = compile_image(r.script);
    ASSERT_EQ(c.result, 0) << r.script << ": " << c.error;
    EXPECT_EQ(word(c.image, 44), r.slots) << r.script;
    EXPECT_EQ(c.code.code_start, 48 + 2 * r.slots) << r.script;
    EXPECT_EQ(c.code.entries[0], c.code.code.back().position) << "START made last: " << r.script;
  }
  // A handler's entry is where its code begins; START declared in the
  // script gets no separate code.
  compiled c = compile_image("event touch() { say(\"t\"); } event start() { say(\"s\"); }");
  ASSERT_EQ(c.result, 0) << c.error;
  EXPECT_EQ(c.code.entries[2], 56);
  EXPECT_EQ(c.code.entries[0], 61);
  EXPECT_EQ(c.code.entries[1], 0);
  EXPECT_EQ(c.code.entries[3], 0);
}

TEST(Codegen, GlobalInitialisationsMakeTheStartCode) {
  // Without START the initialisations come after all handlers and end in
  // P_RETURN; the string gets its capacity 2N + 2.
  EXPECT_EQ(code_of("int g = 5; string(10) s = \"abc\"; bool b; event touch() { g = g + 1; }"),
            "56: P_LOAD_GLOBAL1 0\n58: P_LOAD_GLOBAL1 0\n60: P_VALUE_I4\n61: P_ONE\n62: "
            "P_ADD4\n63: P_STORE_I4\n"
            "64: P_RETURN\n65: P_LOAD_GLOBAL1 0\n67: P_5\n68: P_STORE_I4\n69: P_LOAD_GLOBAL1 4\n"
            "71: P_LOAD_CONST const@78\n74: P_CTE1 22\n76: P_STORE_STRING\n77: P_RETURN\n");
  // With START they open its body.
  EXPECT_EQ(code_of("float f = 0.5; event start() { f = 1.0; }"),
            "52: P_LOAD_GLOBAL1 0\n54: P_CTE4 1056964608\n59: P_STORE_I4\n60: P_LOAD_GLOBAL1 "
            "0\n62: PF_ONE\n"
            "63: P_STORE_I4\n64: P_RETURN\n");
}

TEST(Codegen, PrologueTakesParametersLastFirstThenTheResultPlace) {
  // b is on top, so it is stored first; the call pushes 1 then 2.
  EXPECT_EQ(
      code_of("int f(int a, int b) { return a - b; } event start() { int x = f(1, 2); }"),
      "52: P_LOAD_LOCAL_I1 20\n54: P_STORE_I4\n55: P_LOAD_LOCAL_I1 16\n57: P_STORE_I4\n"
      "58: P_LOAD_LOCAL_I1 16\n60: P_VALUE_I4\n61: P_LOAD_LOCAL_I1 20\n63: P_VALUE_I4\n64: P_SUB4\n"
      "65: P_RETURN\n66: P_LOAD_LOCAL_I1 24\n68: P_ONE\n69: P_TWO\n70: P_CALL ->52\n73: "
      "P_STORE_I4\n"
      "74: P_RETURN\n");
  // A string result: the argument's address slot, then the result address
  // and the result capacity; the return copies through them.
  EXPECT_EQ(
      code_of("string f(string a) { return a + \"x\"; } event start() { string(20) s = f(\"q\"); "
              "say(s); "
              "say(itos(min(1, 2, 3), 2)); }"),
      "52: P_LOAD_LOCAL_A1 4\n54: P_STORE_A4\n55: P_LOAD_LOCAL_A1 0\n57: P_STORE_A4\n"
      "58: P_LOAD_LOCAL_I1 16\n60: P_STORE_I4\n61: P_LOAD_LOCAL_A1 0\n63: P_VALUE_A4\n"
      "64: P_LOAD_LOCAL_I1 16\n66: P_VALUE_I4\n67: P_LOAD_LOCAL_A1 4\n69: P_VALUE_A4\n"
      "70: P_LOAD_CONST const@105\n73: P_CONCAT\n74: P_RETURN\n75: P_LOAD_LOCAL_I1 20\n77: P_CTE1 "
      "42\n"
      "79: P_LOAD_CONST const@109\n82: P_CALL ->52\n85: P_LOAD_LOCAL_I1 20\n87: P_SAY\n"
      "88: P_LOAD_LOCAL_I1 62\n90: P_CTE2 2050\n93: P_ONE\n94: P_TWO\n95: P_3\n96: P_MIN n=0x03\n"
      "98: P_TWO\n99: P_ITOS n=0x02\n101: P_LOAD_LOCAL_I1 62\n103: P_SAY\n104: P_RETURN\n");
  // out and ref: the capacity slot of the out string, the caller's address
  // and capacity.
  EXPECT_EQ(
      code_of("void f(out string s, ref int n) { s = \"a\"; n = 2; } event start() { string(8) t; "
              "int k = 0; "
              "f(out t, ref k); }"),
      "52: P_LOAD_LOCAL_A1 4\n54: P_STORE_A4\n55: P_LOAD_LOCAL_A1 0\n57: P_STORE_A4\n"
      "58: P_LOAD_LOCAL_I1 16\n60: P_STORE_I4\n61: P_LOAD_LOCAL_A1 0\n63: P_VALUE_A4\n"
      "64: P_LOAD_CONST const@91\n67: P_LOAD_LOCAL_I1 16\n69: P_VALUE_I4\n70: P_STORE_STRING\n"
      "71: P_LOAD_LOCAL_A1 4\n73: P_VALUE_A4\n74: P_TWO\n75: P_STORE_I4\n76: P_RETURN\n"
      "77: P_LOAD_LOCAL_I1 40\n79: P_ZERO\n80: P_STORE_I4\n81: P_LOAD_LOCAL_I1 20\n83: P_CTE1 18\n"
      "85: P_LOAD_LOCAL_I1 40\n87: P_CALL ->52\n90: P_RETURN\n");
}

TEST(Codegen, ConstantsAndOperators) {
  EXPECT_EQ(
      code_of("void b() {} event start() { int i = 5; int j = i++; j = ++i; j = ~i; --i; b(); j = "
              "17 + i; "
              "j = -3 * j; j = 200 | j; j = -128 ^ j; j = 8388607 - j; j = 8388608 % j; j = "
              "-8388609 << j; "
              "j = 32767 >> j; j = -32769 & j; }"),
      "52: P_RETURN\n53: P_LOAD_LOCAL_I1 16\n55: P_5\n56: P_STORE_I4\n"
      "57: P_LOAD_LOCAL_I1 20\n59: P_LOAD_LOCAL_I1 16\n61: P_DUP_ADDR\n62: P_VALUE_I4\n63: P_INC4\n"
      "64: P_STORE_I4\n65: P_LOAD_LOCAL_I1 20\n67: P_LOAD_LOCAL_I1 16\n69: P_DUP_ADDR\n70: P_INC4\n"
      "71: P_VALUE_I4\n72: P_STORE_I4\n73: P_LOAD_LOCAL_I1 20\n75: P_LOAD_LOCAL_I1 16\n77: "
      "P_VALUE_I4\n"
      "78: P_NOT4\n79: P_STORE_I4\n80: P_LOAD_LOCAL_I1 16\n82: P_DEC4\n83: P_CALL ->52\n"
      "86: P_LOAD_LOCAL_I1 20\n88: P_CTE1 17\n90: P_LOAD_LOCAL_I1 16\n92: P_VALUE_I4\n93: P_ADD4\n"
      "94: P_STORE_I4\n95: P_LOAD_LOCAL_I1 20\n97: P_CTE1 -3\n99: P_LOAD_LOCAL_I1 20\n101: "
      "P_VALUE_I4\n"
      "102: P_MUL4\n103: P_STORE_I4\n104: P_LOAD_LOCAL_I1 20\n106: P_CTE2 200\n109: "
      "P_LOAD_LOCAL_I1 20\n"
      "111: P_VALUE_I4\n112: P_BITOR4\n113: P_STORE_I4\n114: P_LOAD_LOCAL_I1 20\n116: P_CTE1 -128\n"
      "118: P_LOAD_LOCAL_I1 20\n120: P_VALUE_I4\n121: P_BITXOR4\n122: P_STORE_I4\n"
      "123: P_LOAD_LOCAL_I1 20\n125: P_CTE3 8388607\n129: P_LOAD_LOCAL_I1 20\n131: P_VALUE_I4\n"
      "132: P_SUB4\n133: P_STORE_I4\n134: P_LOAD_LOCAL_I1 20\n136: P_CTE4 8388608\n"
      "141: P_LOAD_LOCAL_I1 20\n143: P_VALUE_I4\n144: P_MOD4\n145: P_STORE_I4\n146: "
      "P_LOAD_LOCAL_I1 20\n"
      "148: P_CTE4 -8388609\n153: P_LOAD_LOCAL_I1 20\n155: P_VALUE_I4\n156: P_ASL4\n157: "
      "P_STORE_I4\n"
      "158: P_LOAD_LOCAL_I1 20\n160: P_CTE2 32767\n163: P_LOAD_LOCAL_I1 20\n165: P_VALUE_I4\n"
      "166: P_ASR4\n167: P_STORE_I4\n168: P_LOAD_LOCAL_I1 20\n170: P_CTE3 -32769\n"
      "174: P_LOAD_LOCAL_I1 20\n176: P_VALUE_I4\n177: P_BITAND4\n178: P_STORE_I4\n179: P_RETURN\n");
  // Floats: 0.5 by its bits, 1.0, 2.0 and -1.0 by their own pcodes; the
  // compound float and bool assignments.
  EXPECT_EQ(
      code_of("event start() { float x = 0.5; bool b = true, c = false; x += 1.5; b &= c; x = -x; "
              "x = x * 2.0; x = x - 1.0; x = x / -1.0; x = 0.0; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_CTE4 1056964608\n59: P_STORE_I4\n60: P_LOAD_LOCAL_I1 20\n"
      "62: P_ONE\n63: P_STORE_I1\n64: P_LOAD_LOCAL_I1 21\n66: P_ZERO\n67: P_STORE_I1\n"
      "68: P_LOAD_LOCAL_I1 16\n70: P_CTE4 1069547520\n75: P_ADD_TO_FLT4\n76: P_LOAD_LOCAL_I1 20\n"
      "78: P_LOAD_LOCAL_I1 21\n80: P_VALUE_I1\n81: P_BITAND4_TO\n82: P_LOAD_LOCAL_I1 16\n"
      "84: P_LOAD_LOCAL_I1 16\n86: P_VALUE_I4\n87: P_NEG_FLT4\n88: P_STORE_I4\n89: P_LOAD_LOCAL_I1 "
      "16\n"
      "91: P_LOAD_LOCAL_I1 16\n93: P_VALUE_I4\n94: PF_TWO\n95: P_MUL_FLT4\n96: P_STORE_I4\n"
      "97: P_LOAD_LOCAL_I1 16\n99: P_LOAD_LOCAL_I1 16\n101: P_VALUE_I4\n102: PF_ONE\n103: "
      "P_SUB_FLT4\n"
      "104: P_STORE_I4\n105: P_LOAD_LOCAL_I1 16\n107: P_LOAD_LOCAL_I1 16\n109: P_VALUE_I4\n"
      "110: PF_MIN_ONE\n111: P_DIV_FLT4\n112: P_STORE_I4\n113: P_LOAD_LOCAL_I1 16\n115: P_ZERO\n"
      "116: P_STORE_I4\n117: P_RETURN\n");
  // Value of && keeps a zero left operand with P_CAND; a condition of &&
  // is two P_BFALSE to one label.
  EXPECT_EQ(
      code_of("event start() { int i = 0; bool b = i > 1 && i < 4; if (b) {} else say(\"n\"); "
              "if (!b || i == 2) i = 3; else i = 4; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 20\n"
      "58: P_LOAD_LOCAL_I1 16\n60: P_VALUE_I4\n61: P_ONE\n62: P_CMP_4 0x04\n64: P_CAND ->73\n"
      "67: P_LOAD_LOCAL_I1 16\n69: P_VALUE_I4\n70: P_4\n71: P_CMP_4 0x01\n73: P_STORE_I1\n"
      "74: P_LOAD_LOCAL_I1 20\n76: P_VALUE_I1\n77: P_BTRUE ->84\n80: P_LOAD_CONST const@111\n83: "
      "P_SAY\n"
      "84: P_LOAD_LOCAL_I1 20\n86: P_VALUE_I1\n87: P_BFALSE ->99\n90: P_LOAD_LOCAL_I1 16\n"
      "92: P_VALUE_I4\n93: P_TWO\n94: P_CMP_4 0x02\n96: P_BFALSE ->106\n99: P_LOAD_LOCAL_I1 16\n"
      "101: P_3\n102: P_STORE_I4\n103: P_GOTO ->110\n106: P_LOAD_LOCAL_I1 16\n108: P_4\n109: "
      "P_STORE_I4\n"
      "110: P_RETURN\n");
  // Float relations carry 0x80; strings compare with P_CMP_STR.
  std::string relations = code_of(
      "event start() { int a = 1; float x = 1.5; string(4) s = \"ab\"; "
      "if (x >= 2.5) a = 1; if (s != \"cd\") a = 2; }");
  EXPECT_NE(relations.find("P_CMP_4 0x86\n"), std::string::npos) << relations;
  EXPECT_NE(
      relations.find("88: P_LOAD_LOCAL_I1 24\n90: P_LOAD_CONST const@109\n93: P_CMP_STR 0x05\n"),
      std::string::npos)
      << relations;
}

TEST(Codegen, AddressesFoldConstantOffsets) {
  // s.a[3].y is one load; a variable index goes through P_INDEX.
  EXPECT_EQ(
      code_of(
          "struct q { int x; int y; } struct s { bool f; q[5] a; } event start() { s v; int i = 2; "
          "clear v; v.a[3].y = 1; v.a[i].x = v.a[3].y; }"),
      "52: P_LOAD_LOCAL_I1 60\n54: P_TWO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_CTE1 44\n"
      "60: P_CLEAR\n61: P_LOAD_LOCAL_I1 48\n63: P_ONE\n64: P_STORE_I4\n65: P_LOAD_LOCAL_I1 20\n"
      "67: P_LOAD_LOCAL_I1 60\n69: P_VALUE_I4\n70: P_INDEX 5 8\n77: P_LOAD_LOCAL_I1 48\n79: "
      "P_VALUE_I4\n"
      "80: P_STORE_I4\n81: P_RETURN\n");
  // One-, two- and three-byte offsets.
  EXPECT_EQ(
      code_of("int[100] g; event start() { int[70] a; int[20000] b; g[99] = 1; a[69] = 2; b[19999] "
              "= 3; }"),
      "52: P_LOAD_GLOBAL2 396\n55: P_ONE\n56: P_STORE_I4\n57: P_LOAD_LOCAL_I2 292\n60: P_TWO\n"
      "61: P_STORE_I4\n62: P_LOAD_LOCAL_I3 80292\n66: P_3\n67: P_STORE_I4\n68: P_RETURN\n");
  // An address-area offset of 300 takes the two-byte form.
  std::string parameters;
  for (int i = 0; i < 76; ++i)
    parameters += (i ? ", " : "") + std::string("string p") + std::to_string(i);
  std::string code = code_of("void f(" + parameters + ") { say(p75); } event start() {}");
  EXPECT_NE(code.find("52: P_LOAD_LOCAL_A2 300\n55: P_STORE_A4\n"), std::string::npos) << code;
}

TEST(Codegen, Aggregates) {
  // A constant aggregate is one block copy from the constants.
  EXPECT_EQ(code_of("event start() { int a[4] = {all => 7}; }"),
            "52: P_LOAD_LOCAL_I1 16\n54: P_LOAD_CONST const@60\n57: P_16\n58: P_STORE_BLOCK\n59: "
            "P_RETURN\n");
  // A fill of a variable stores element 0 and expands it.
  EXPECT_EQ(
      code_of("event start() { int i = 0; int[4] a = {all => i}; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 20\n58: P_DUP_ADDR\n"
      "59: P_LOAD_LOCAL_I1 16\n61: P_VALUE_I4\n62: P_STORE_I4\n63: P_EXPAND_UNC_AGGREGATE 4 4\n"
      "72: P_RETURN\n");
  // Struct lists skip the alignment gaps and, nested, the tail gap.
  EXPECT_EQ(
      code_of(
          "struct p { bool b; int i; bool c; } event start() { int k = 1; p v = {true, k, false}; "
          "p[2] w = {{false, k, true}, v}; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ONE\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 20\n58: P_ONE\n"
      "59: P_STORE_FIELD_I1\n60: P_ADD_OFFSET_1 3\n62: P_LOAD_LOCAL_I1 16\n64: P_VALUE_I4\n"
      "65: P_STORE_FIELD_I4\n66: P_ZERO\n67: P_STORE_I1\n68: P_LOAD_LOCAL_I1 32\n70: P_ZERO\n"
      "71: P_STORE_FIELD_I1\n72: P_ADD_OFFSET_1 3\n74: P_LOAD_LOCAL_I1 16\n76: P_VALUE_I4\n"
      "77: P_STORE_FIELD_I4\n78: P_ONE\n79: P_STORE_FIELD_I1\n80: P_ADD_OFFSET_1 3\n"
      "82: P_LOAD_LOCAL_I1 20\n84: P_12\n85: P_STORE_BLOCK\n86: P_RETURN\n");
  EXPECT_EQ(
      code_of(
          "struct p { bool b; int i; } event start() { p v = {true, 3}; p w; w = v; clear w; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_LOAD_CONST const@70\n57: P_8\n58: P_STORE_BLOCK\n"
      "59: P_LOAD_LOCAL_I1 24\n61: P_LOAD_LOCAL_I1 16\n63: P_8\n64: P_STORE_BLOCK\n"
      "65: P_LOAD_LOCAL_I1 24\n67: P_8\n68: P_CLEAR\n69: P_RETURN\n");
}

TEST(Codegen, ControlStructures) {
  // while (c) S: jump to the test, S, the test back to S; while (true)
  // with break: the test inside.
  EXPECT_EQ(
      code_of(
          "event start() { int i = 0; while (i < 3) i++; while (true) { if (i > 5) break; i++; } "
          "while (false) i++; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_GOTO ->62\n59: P_LOAD_LOCAL_I1 "
      "16\n"
      "61: P_INC4\n62: P_LOAD_LOCAL_I1 16\n64: P_VALUE_I4\n65: P_3\n66: P_CMP_4 0x01\n68: P_BTRUE "
      "->59\n"
      "71: P_LOAD_LOCAL_I1 16\n73: P_VALUE_I4\n74: P_5\n75: P_CMP_4 0x04\n77: P_BTRUE ->86\n"
      "80: P_LOAD_LOCAL_I1 16\n82: P_INC4\n83: P_GOTO ->71\n86: P_RETURN\n");
  // An empty body has no leading jump.
  EXPECT_EQ(code_of("bool f() { return false; } event start() { while (f()) {} }"),
            "52: P_ZERO\n53: P_RETURN\n54: P_CALL ->52\n57: P_BTRUE ->54\n60: P_RETURN\n");
  // for without condition; for (; false; ) keeps only its initialisation;
  // an endless for that returns ends the flow (the body's own return is
  // the last code).
  EXPECT_EQ(
      code_of("event start() { int i; for (i = 0; ; i++) { if (i > 2) break; } for (i = 0; false; "
              "i++) {} "
              "for (;;) { return; } }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_VALUE_I4\n"
      "59: P_TWO\n60: P_CMP_4 0x04\n62: P_BTRUE ->71\n65: P_LOAD_LOCAL_I1 16\n67: P_INC4\n"
      "68: P_GOTO ->56\n71: P_LOAD_LOCAL_I1 16\n73: P_ZERO\n74: P_STORE_I4\n75: P_RETURN\n");
  // A for loop with a condition: jump to the test, body, step, test.
  EXPECT_EQ(
      code_of("event start() { int i; int s = 0; for (i = 0; i < 4; i++) s += i; }"),
      "52: P_LOAD_LOCAL_I1 20\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_ZERO\n"
      "59: P_STORE_I4\n60: P_GOTO ->72\n63: P_LOAD_LOCAL_I1 20\n65: P_LOAD_LOCAL_I1 16\n67: "
      "P_VALUE_I4\n"
      "68: P_ADD4_TO\n69: P_LOAD_LOCAL_I1 16\n71: P_INC4\n72: P_LOAD_LOCAL_I1 16\n74: P_VALUE_I4\n"
      "75: P_4\n76: P_CMP_4 0x01\n78: P_BTRUE ->63\n81: P_RETURN\n");
  // if (c) S: one P_BFALSE over S; if (c) {} else S: one P_BTRUE over S;
  // if (c) break: one P_BTRUE to the loop's end.
  EXPECT_EQ(
      code_of("event start() { bool b = true; int i = 0; if (b) i = 1; if (b) {} else i = 2; "
              "while (i < 9) { if (b) break; i++; } if (true) i = 5; else i = 6; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ONE\n55: P_STORE_I1\n56: P_LOAD_LOCAL_I1 20\n58: P_ZERO\n"
      "59: P_STORE_I4\n60: P_LOAD_LOCAL_I1 16\n62: P_VALUE_I1\n63: P_BFALSE ->70\n"
      "66: P_LOAD_LOCAL_I1 20\n68: P_ONE\n69: P_STORE_I4\n70: P_LOAD_LOCAL_I1 16\n72: P_VALUE_I1\n"
      "73: P_BTRUE ->80\n76: P_LOAD_LOCAL_I1 20\n78: P_TWO\n79: P_STORE_I4\n80: P_GOTO ->92\n"
      "83: P_LOAD_LOCAL_I1 16\n85: P_VALUE_I1\n86: P_BTRUE ->101\n89: P_LOAD_LOCAL_I1 20\n91: "
      "P_INC4\n"
      "92: P_LOAD_LOCAL_I1 20\n94: P_VALUE_I4\n95: P_9\n96: P_CMP_4 0x01\n98: P_BTRUE ->83\n"
      "101: P_LOAD_LOCAL_I1 20\n103: P_5\n104: P_STORE_I4\n105: P_RETURN\n");
}

TEST(Codegen, SwitchTablesAndUnreachableCode) {
  // Cases 7, 1, 3 in source order: the table is sorted with each distance
  // measured from its own operand; every group ends with a jump to the end.
  EXPECT_EQ(
      code_of("event start() { int i = 1; switch (i) { case 7: i = 0; break; case 1: i = 2; break; "
              "case 3: return; default: break; } }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ONE\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_VALUE_I4\n"
      "59: P_SWITCH 3 [1->89 3->96 7->82] ->97\n82: P_LOAD_LOCAL_I1 16\n84: P_ZERO\n85: "
      "P_STORE_I4\n"
      "86: P_GOTO ->100\n89: P_LOAD_LOCAL_I1 16\n91: P_TWO\n92: P_STORE_I4\n93: P_GOTO ->100\n"
      "96: P_RETURN\n97: P_GOTO ->100\n100: P_RETURN\n");
  // A constant selector generates only the chosen group; code after an
  // abort, a return or a false assert is cut.
  EXPECT_EQ(
      code_of("event start() { int i = 0; switch (3) { case 1: i = 1; break; case 3: i = 3; break; "
              "default: i = 9; break; } assert(i == 3); assert(true); abort; i = 4; }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_3\n"
      "59: P_STORE_I4\n60: P_GOTO ->63\n63: P_LOAD_LOCAL_I1 16\n65: P_VALUE_I4\n66: P_3\n"
      "67: P_CMP_4 0x02\n69: P_ASSERT\n70: P_ABORT\n");
  EXPECT_EQ(code_of("event start() { int i = 0; switch (8) { case 1: i = 1; break; default: i = 9; "
                    "break; } }"),
            "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_9\n"
            "59: P_STORE_I4\n60: P_GOTO ->63\n63: P_RETURN\n");
  EXPECT_EQ(
      code_of("event start() { int i = 0; if (i > 0) return; else abort; say(\"never\"); }"),
      "52: P_LOAD_LOCAL_I1 16\n54: P_ZERO\n55: P_STORE_I4\n56: P_LOAD_LOCAL_I1 16\n58: P_VALUE_I4\n"
      "59: P_ZERO\n60: P_CMP_4 0x04\n62: P_BFALSE ->66\n65: P_RETURN\n66: P_ABORT\n");
}

}  // namespace
