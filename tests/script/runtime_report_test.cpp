// Report mode on synthetic segments: the banner, the entries of the
// failing position and of each active call in the order of the generated
// code, the variable dumps and every value format.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "script/compiler_internal.h"
#include "script/runtime_report.h"
#include "tests/script/pcode_disassembler.h"
#include "tests/script/script_test_util.h"

namespace {

uint32_t word(const std::vector<uint8_t>& image, uint32_t at) {
  return load_u32(&image.at(at + 3) - 3);
}

void put32(std::vector<uint8_t>& segment, uint32_t at, uint32_t v) {
  store_u32(&segment.at(at + 3) - 3, v);
}

void put_string(std::vector<uint8_t>& segment, uint32_t at, const std::u16string& s) {
  segment.at(at) = static_cast<uint8_t>(s.size());
  segment.at(at + 1) = static_cast<uint8_t>(s.size() >> 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    segment.at(at + 2 + 2 * i) = static_cast<uint8_t>(s[i]);
    segment.at(at + 3 + 2 * i) = static_cast<uint8_t>(s[i] >> 8);
  }
}

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// A script compiled as the machine would have loaded it, with segments of
// the sizes its header gives.
struct machine {
  std::u16string source;
  std::vector<uint8_t> image, globals, work, parameters;
  running_script script;
  disassembly code;

  explicit machine(const std::string& text) : source(to_source(text)) {
    char error_text[compile_error_text_size];
    std::optional<std::vector<uint8_t>> made;
    EXPECT_EQ(compile_script(source, error_text, nullptr, 0, nullptr, made), 0) << error_text;
    image = made.value_or(std::vector<uint8_t>(64, 0));
    globals.assign(word(image, 8), 0);
    work.assign(word(image, 12) + 256, 0);
    parameters.assign(word(image, 16) + 16, 0);
    code = disassemble_pcode(image);
  }

  // Position of the n-th instruction whose text starts with prefix.
  uint32_t position_of(const std::string& prefix, int n = 0) const {
    for (const disassembled_instruction& i : code.code) {
      if (i.text.rfind(prefix, 0) == 0 && n-- == 0) return i.position;
    }
    ADD_FAILURE() << prefix << " not in\n" << listing(code);
    return 0;
  }

  std::string report(std::vector<uint32_t> positions, uint32_t code_value, int* result = nullptr) {
    script.segments[0] = image;
    script.segments[1] = globals;
    script.segments[2] = work;
    script.segments[3] = parameters;
    runtime_error_info info{&script, std::move(positions)};
    std::u16string text = u"built-in said this\n";
    char error_text[compile_error_text_size];
    std::optional<std::vector<uint8_t>> made;
    int r = compile_script(source, error_text, &info, code_value, &text, made);
    if (result != nullptr) *result = r;
    return narrow(text);
  }
};

const char* const banner =
    "built-in said this\n\n*** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n\n";

TEST(RuntimeReport, DivisionInTheOnlyStatementOfAnEvent) {
  machine m(
      "int g = 7;\n"
      "bool flag;\n"
      "event start() {\n"
      "  int x = 0;\n"
      "  x = g / x;\n"
      "}\n");
  put32(m.globals, 0, 7);
  m.globals[4] = 1;
  put32(m.work, 16, 0);
  EXPECT_EQ(m.report({m.position_of("P_DIV4")}, 2),
            std::string(banner) +
                "line 1 : g = 7\n"
                "line 2 : flag = true\n"
                "line 4 : x = 0\n"
                "line 5 : *** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n");
  // A position on an operand byte of the failing pcode's statement counts
  // for that statement: the load of g before the division.
  EXPECT_EQ(m.report({m.position_of("P_LOAD_GLOBAL1", 1) + 1}, 2),
            std::string(banner) +
                "line 1 : g = 7\n"
                "line 2 : flag = true\n"
                "line 4 : x = 0\n"
                "line 5 : *** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n");
}

TEST(RuntimeReport, ErrorInAFunctionCalledFromAnEvent) {
  machine m(
      "int total;\n"
      "int divide(int a, int b) {\n"
      "  int q;\n"
      "  q = a / b;\n"
      "  return q;\n"
      "}\n"
      "event message_received(int sender, string text) {\n"
      "  int before = 3;\n"
      "  total = divide(sender, 0);\n"
      "}\n");
  put32(m.globals, 0, 11);
  put32(m.work, 16 + 0, 5);                   // a
  put32(m.work, 16 + 4, 0);                   // b
  put32(m.work, 16 + 8, 99);                  // q
  put32(m.work, 16 + 12, 5);                  // sender, in the event's frame after divide's
  put32(m.work, 16 + 16, 3);                  // before
  put32(m.parameters, 0, 0x02000000u | 200);  // text: a string in the work segment
  put_string(m.work, 200, u"hi");
  // The function's code comes first, so its entry does too.
  EXPECT_EQ(m.report({m.position_of("P_CALL"), m.position_of("P_DIV4")}, 2),
            std::string(banner) +
                "line 1 : total = 11\n"
                "line 3 : q = 99\n"
                "line 4 : *** SCRIPT EXECUTION RUNTIME ERROR : E_DIVISION_BY_ZERO ***\n"
                "line 7 : sender = 5\n"
                "line 7 : text = \"hi\"\n"
                "line 8 : before = 3\n");
}

TEST(RuntimeReport, ValueFormats) {
  machine m(
      "struct pair { bool on; int n; }\n"
      "bool b;\n"
      "string(5) s5;\n"
      "string(10) tab;\n"
      "float f;\n"
      "pair p;\n"
      "int[2] arr;\n"
      "void fail() {\n"
      "  abort;\n"
      "}\n"
      "void fill(out string o) {\n"
      "  o = \"x\";\n"
      "  fail();\n"
      "}\n"
      "event start() {\n"
      "  string(40) t;\n"
      "  fill(out t);\n"
      "}\n");
  m.globals[0] = 2;                      // b: neither 0 nor 1
  put_string(m.globals, 2, u"abcdefg");  // s5: longer than 5
  put_string(m.globals, 14, u"a\tb");
  put32(m.globals, 36, 0x3FC00000);  // 1.5
  m.globals[40] = 1;
  put32(m.globals, 44, 42);
  put32(m.globals, 48, 3);
  put32(m.globals, 52, -4);
  put32(m.parameters, 0, 0x02000000u | 20);  // o -> t
  put32(m.work, 16, 82);                     // o's capacity
  put_string(m.work, 20, u"x");
  std::vector<uint32_t> positions = {m.position_of("P_CALL", 1), m.position_of("P_CALL", 0),
                                     m.position_of("P_ABORT")};
  EXPECT_EQ(m.report(positions, 4),
            "built-in said this\n\n*** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n\n"
            "line 2 : b = <undefined>\n"
            "line 3 : s5 = <undefined>\n"
            "line 4 : tab = \"a<9>b\"\n"
            "line 5 : f = 1.500000\n"
            "line 6 : p = \n     on => true\n     n => 42\n\n"
            "line 7 : arr = \n     [0] => 3\n     [1] => -4\n\n"
            "line 9 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n"
            "line 11 : o = \"x\" (max string length = 40) \n"
            "line 16 : t = \"x\"\n");
  // An address outside its segment is not read.
  put32(m.parameters, 0, 0x02000000u | 0xFFFFF0);
  std::string text = m.report(positions, 4);
  EXPECT_NE(text.find("line 11 : o = <undefined> (max string length = 40) \n"), std::string::npos)
      << text;
  put32(m.parameters, 0, 0x07000000u);
  text = m.report(positions, 4);
  EXPECT_NE(text.find("line 11 : o = <undefined>"), std::string::npos) << text;
}

TEST(RuntimeReport, NestedAggregatesIndentByEight) {
  machine m(
      "struct inner { int v; }\n"
      "struct outer { inner[2] items; bool ok; }\n"
      "outer o;\n"
      "event start() {\n"
      "  abort;\n"
      "}\n");
  put32(m.globals, 0, 1);
  put32(m.globals, 4, 2);
  m.globals[8] = 0;
  EXPECT_EQ(m.report({m.position_of("P_ABORT")}, 4),
            "built-in said this\n\n*** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n\n"
            "line 3 : o = \n"
            "     items => \n"
            "             [0] => \n"
            "                     v => 1\n\n"
            "             [1] => \n"
            "                     v => 2\n\n\n"
            "     ok => false\n\n"
            "line 5 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n");
}

TEST(RuntimeReport, CompileErrorsAndTheOwnerRule) {
  // A source that does not compile adds nothing.
  machine good("event start() { abort; }");
  good.source = to_source("event start() { abort }");
  int result = 0;
  EXPECT_EQ(good.report({60}, 4, &result), "built-in said this\n");
  EXPECT_EQ(result, -1);
  // The owner rule held when the image was made: the report compiles the
  // script whoever asks.
  compiled_by_object_owner = true;
  machine owner("event start() {\n  key k;\n  clear k;\n  set_avatar_rank(k, 1);\n  abort;\n}\n");
  compiled_by_object_owner = false;
  std::string text = owner.report({owner.position_of("P_ABORT")}, 4, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(text.find("line 5 : *** SCRIPT EXECUTION RUNTIME ERROR : E_ABORT_FAILED ***\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(compiled_by_object_owner);
  // Every result name.
  EXPECT_STREQ(script_runtime_error_name(0), "SUCCESS");
  EXPECT_STREQ(script_runtime_error_name(15), "E_TIME_SLICE_EXHAUSTED");
  EXPECT_STREQ(script_runtime_error_name(18), "E_NO_ACCESS_RIGHTS");
}

// Whatever the segments hold and wherever the positions point, the report
// reads only inside the segments and always finishes.
TEST(RuntimeReport, AnySegmentContents) {
  machine m(
      "struct pair { bool on; string(3) s; }\n"
      "pair[3] ps;\n"
      "string(8) g;\n"
      "int f(ref pair p, out string s, string t, int[2] a) {\n"
      "  s = t;\n"
      "  return a[1] / a[0];\n"
      "}\n"
      "event message_received(int sender, string text) {\n"
      "  string(10) local;\n"
      "  int[2] a = {1, 2};\n"
      "  int r = f(ref ps[1], out local, text, a);\n"
      "}\n");
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245 + 12345;
    return seed >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    for (auto* segment : {&m.globals, &m.work, &m.parameters}) {
      for (uint8_t& b : *segment) b = static_cast<uint8_t>(next());
    }
    std::vector<uint32_t> positions;
    for (uint32_t n = next() % 4; n > 0; --n) positions.push_back(next() % (m.image.size() + 8));
    positions.push_back(next() % m.image.size());
    int result = -1;
    std::string text = m.report(positions, next() % 19, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text.rfind("built-in said this\n\n*** SCRIPT EXECUTION RUNTIME ERROR : ", 0), 0u);
  }
}

}  // namespace
