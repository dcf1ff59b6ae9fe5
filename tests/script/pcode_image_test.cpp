// The pcode image: header words and limits, constants placed once each with
// shared byte runs, repeatable output, and the distances and offsets that no
// operand can hold refused as compile errors instead of cut.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "script/compiler_internal.h"
#include "script/pcode_image.h"
#include "tests/script/pcode_disassembler.h"
#include "tests/script/script_test_util.h"

namespace {

using compiled = compiled_image;

compiled compile_image(const std::string& text) {
  compiled c = compile_to_image(text);
  EXPECT_EQ(c.made, c.result == 0);
  return c;
}

uint32_t word(const std::vector<uint8_t>& image, uint32_t at) {
  return load_u32(&image.at(at + 3) - 3);
}

std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& image, uint32_t at, uint32_t n) {
  return std::vector<uint8_t>(image.begin() + at, image.begin() + at + n);
}

// Operands of the P_LOAD_CONST instructions, in code order.
std::vector<uint32_t> constant_offsets(const std::vector<uint8_t>& image) {
  std::vector<uint32_t> out;
  for (const std::string& t : instruction_texts(disassemble_pcode(image))) {
    if (t.rfind("P_LOAD_CONST const@", 0) == 0)
      out.push_back(static_cast<uint32_t>(std::stoul(t.substr(19))));
  }
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const char* const out_of_image = "out of memory : script code + constants + global v";

TEST(PcodeImage, ConstantsAreStoredOnceLongestFirst) {
  // "abc" is 03 00 61 00 62 00 63 00; two references share one copy.
  compiled c = compile_image("event start() { say(\"abc\"); say(\"abc\"); }");
  ASSERT_EQ(c.result, 0) << c.error;
  std::vector<uint32_t> offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], offsets[1]);
  EXPECT_EQ(disassemble_pcode(c.image).code_end, offsets[0]);
  EXPECT_EQ(bytes_at(c.image, offsets[0], 8), (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(c.image.size(), 80u);  // 52 + 3 × 4 of code + 8, rounded up
  // Longest first: the six-character string lands right after the code.
  c = compile_image("event start() { say(\"a\"); say(\"abcdef\"); }");
  offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[1], disassemble_pcode(c.image).code_end);
  EXPECT_EQ(offsets[0], offsets[1] + 14);
  // A constant that equals an inner run of a longer one shares its bytes.
  c = compile_image(
      "const int[3] a = {1, 2, 3}; const int[2] b = {2, 3}; "
      "event start() { int[3] x = a; int[2] y = b; }");
  offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[1], offsets[0] + 4);
  EXPECT_EQ(bytes_at(c.image, offsets[0], 12),
            (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  // A constant nothing refers to is not stored: the empty image again.
  c = compile_image("const string s = \"zzzzzzzzzzzzzzzzzzzzzzzz\"; event start() {}");
  EXPECT_EQ(c.image.size(), 64u);
  // Constant encodings: a struct {bool, int} keeps its gap zero; floats are
  // single precision.
  c = compile_image(
      "struct p { bool b; int i; } const p k = {true, -2}; const float[1] f = {0.1}; "
      "event start() { p v = k; float[1] g = f; }");
  offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(bytes_at(c.image, offsets[0], 8),
            (std::vector<uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(word(c.image, offsets[1]), 0x3DCCCCCDu);
  // A string constant in a string(5) field takes its place, padded with 0.
  c = compile_image(
      "struct r { string(5) s; int n; } const r k = {\"abc\", 7}; event start() { r v = k; }");
  offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(bytes_at(c.image, offsets[0], 16),
            (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 7, 0, 0, 0}));
}

TEST(PcodeImage, HeaderWords) {
  // Globals rounded to 16; work = frames + 16 registers, then the stacks;
  // the parameter segment holds the address frames and the address stack.
  compiled c = compile_image(
      "int g; bool h; void f(string s, int n) { say(s); } "
      "event start() { int[5] a; f(\"x\", 3); }");
  ASSERT_EQ(c.result, 0) << c.error;
  const char* reason = nullptr;
  ASSERT_EQ(check_pcode_image(c.image, &reason), 0) << reason;
  EXPECT_EQ(word(c.image, 0), 1u);
  EXPECT_EQ(word(c.image, 4), c.image.size());
  EXPECT_EQ(c.image.size() % 16, 0u);
  EXPECT_EQ(word(c.image, 8), 16u);  // 5 bytes of globals
  // f: n at work 0..3, s at address 0..3; start's frame after f's: a at 4..23.
  uint32_t frames = 48;  // round16(24 + 16)
  EXPECT_EQ(word(c.image, 20), frames);
  uint32_t ints = word(c.image, 32), calls = word(c.image, 36), addresses = word(c.image, 40);
  EXPECT_EQ(ints, 1u);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(addresses, 2u);  // f's prologue: the argument and its slot
  EXPECT_EQ(word(c.image, 24), frames + 16);
  EXPECT_EQ(word(c.image, 12), frames + 16 + 16);
  EXPECT_EQ(word(c.image, 28), 16u);  // round16(4)
  EXPECT_EQ(word(c.image, 16), 32u);
  // The padding after the constants is zero.
  disassembly d = disassemble_pcode(c.image);
  std::vector<uint32_t> offsets = constant_offsets(c.image);
  ASSERT_EQ(offsets.size(), 1u);
  for (std::size_t i = offsets[0] + 4; i < c.image.size(); ++i) EXPECT_EQ(c.image[i], 0) << i;
}

TEST(PcodeImage, Limits) {
  pcode_layout layout;
  layout.content_size = 65536;
  layout.event_slots = 2;
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), 0);
  layout.content_size = 65537;  // 65,552 once rounded
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), pcode_image_too_large);
  layout.content_size = 60000;
  layout.globals_size = 5536;
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), 0);
  layout.address_end = 16;
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), pcode_image_too_large);
  layout = pcode_layout{};
  layout.content_size = 64;
  layout.work_end = 1048576 - 16 - 16;
  layout.maxima = {4, 0, 0};
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), 0);
  layout.maxima = {5, 0, 0};
  EXPECT_EQ(check_pcode_limits(compute_pcode_header(layout)), pcode_locals_too_large);
  bool none[30] = {};
  EXPECT_EQ(count_event_slots(none), 2u);
  for (auto [highest, slots] : {std::pair{1, 2}, {2, 4}, {3, 4}, {28, 30}, {29, 30}}) {
    bool declared[30] = {};
    declared[0] = true;
    declared[highest] = true;
    EXPECT_EQ(count_event_slots(declared), static_cast<uint32_t>(slots)) << highest;
  }
}

TEST(PcodeImage, DistancesBeyondSixteenBitsAreRefused) {
  // About 33 KB of code inside one if: its branch cannot reach over it.
  std::string body = repeat("x = x + 1;\n", 4200);
  compiled c = compile_image("event start() { int x = 0; bool c = true; if (c) {\n" + body + "} }");
  EXPECT_EQ(c.result, -1);
  EXPECT_NE(c.error.find(out_of_image), std::string::npos) << c.error;
  // The same for a loop's way back, and for a call back to an early function.
  c = compile_image("event start() { int x = 0; while (x < 9) {\n" + body + "} }");
  EXPECT_NE(c.error.find(out_of_image), std::string::npos) << c.error;
  c = compile_image("int f() { return 1; } event start() { int x = 0;\n" + body + "x = f(); }");
  EXPECT_NE(c.error.find(out_of_image), std::string::npos) << c.error;
  // Just below the distance limit the script compiles, and its branch
  // lands where it should.
  c = compile_image("event start() { int x = 0; bool c = true; if (c) {\n" +
                    repeat("x = x + 1;\n", 4000) + "} }");
  ASSERT_EQ(c.result, 0) << c.error;
  disassembly d = disassemble_pcode(c.image);
  EXPECT_TRUE(d.error.empty()) << d.error;
  EXPECT_EQ(instruction_texts(d)[8], "P_BFALSE ->" + std::to_string(d.code.back().position));
  // Code past 64 KiB with a constant: its offset cannot be written.
  c = compile_image("event start() { int x = 0;\n" + repeat("x = x + 1;\n", 8300) +
                    "say(\"far\"); }");
  EXPECT_NE(c.error.find(out_of_image), std::string::npos) << c.error;
  // A switch table with more than 32,767 values.
  std::string cases;
  for (int i = 0; i < 32768; ++i) cases += "case " + std::to_string(i) + ": ";
  c = compile_image("event start() { int x = 0; switch (x) { " + cases +
                    "break; default: break; } }");
  EXPECT_NE(c.error.find(out_of_image), std::string::npos) << c.error;
}

const char* const sample_script = R"~(
struct entry {
  string(20) name;
  int score;
  bool active;
}
entry[3] board = {{"ann", 3, true}, {"bob", 2, false}, {name => "cy", score => 1, active => true}};
const string(4)[2] labels = {"low", "high"};
string(40) line;
float ratio = 0.25;

void describe(int i, out string text) {
  switch (board[i].score) {
    case 3: text = "best " + board[i].name; break;
    case 2: { text = "good"; break; }
    default: text = labels[0]; return;
  }
}

bool scan(string what, ref int count) {
  int i;
  for (i = 0, count = 0; i < 3; i++) {
    if (board[i].name == what && board[i].active) {
      count += 1;
    } else if (i > 1 || !board[i].active) {
      continue;
    }
  }
  return count > 0;
}

event start() {
  int n = 0;
  float f = ratio * 2.0;
  describe(1, out line);
  if (scan("ann", ref n)) say(line + itos(n, 3));
  while (n < 10) { n += 2; if (n == 6) break; }
  start_timer(0, 1.5);
}

event timer(int nr) {
  string(64) s;
  s = upper("x" + ftos(ratio, 2, 3));
  say(s);
}

event touch() {
  key k;
  k = touched_avatar();
  say(avatar_name(k));
}
)~";

TEST(PcodeImage, CompilingTwiceGivesTheSameImage) {
  compiled a = compile_image(sample_script);
  ASSERT_EQ(a.result, 0) << a.error;
  compiled b = compile_image(sample_script);
  EXPECT_EQ(a.image, b.image);
  const char* reason = nullptr;
  EXPECT_EQ(check_pcode_image(a.image, &reason), 0) << reason;
  disassembly d = disassemble_pcode(a.image);
  EXPECT_TRUE(d.error.empty()) << d.error << "\n" << listing(d);
  EXPECT_EQ(d.event_slots, 4u);
  EXPECT_NE(d.entries[0], 0);
  EXPECT_NE(d.entries[1], 0);
  EXPECT_NE(d.entries[2], 0);
}

// Every image the compiler makes keeps the header invariants that the
// machine's loader checks; mutated variants of the sample either compile to
// such an image or give an error text.
TEST(PcodeImage, HeaderInvariantsOfEveryImage) {
  std::string base = sample_script;
  int images = 0;
  for (std::size_t cut = 0; cut < base.size(); cut += 37) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string text = base;
      if (variant == 0) text.erase(cut, 1);
      if (variant == 1) text.insert(cut, ";");
      if (variant == 2) text.insert(cut, "{ int q = 1; }");
      compiled c = compile_image(text);
      if (c.result == 0) {
        const char* reason = nullptr;
        EXPECT_EQ(check_pcode_image(c.image, &reason), 0) << reason << "\n" << text;
        EXPECT_TRUE(disassemble_pcode(c.image).error.empty()) << text;
        ++images;
      } else {
        EXPECT_EQ(c.error.rfind("line ", 0), 0u) << c.error;
      }
    }
  }
  EXPECT_GT(images, 10);
}

}  // namespace
