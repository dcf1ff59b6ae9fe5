// The computing built-ins through compiled scripts: text functions, number
// formatting and conversions, rounding, dates against Python's datetime,
// random numbers, and the built-ins the machine answers itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

std::string clean(const char* name) {
  std::string n;
  for (const char* p = name; *p; ++p)
    n.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return n;
}

struct text_case {
  const char* name;
  const char* expression;  // a string expression
  const char* expected;    // UTF-8
};

// clang-format off
const text_case text_cases[] = {
    {"concat", "\"ab\" + \"cd\"", "abcd"},
    {"mid to end", "mid(\"abcdef\", 3)", "cdef"},
    {"mid past end", "mid(\"abc\", 4)", ""},
    {"mid counted", "mid(\"abcdef\", 2, 3)", "bcd"},
    {"left", "left(\"abc\", 2)", "ab"},
    {"left all", "left(\"abc\", 3)", "abc"},
    {"right", "right(\"abc\", 2)", "bc"},
    {"right none", "right(\"abc\", 0)", ""},
    {"dup", "dup(\"ab\", 3)", "ababab"},
    {"dup zero", "dup(\"ab\", 0)", ""},
    {"upper folds", "upper(\"\xc3\xa9\xc3\x81z\")", "E\xc3\x81Z"},
    {"lower folds", "lower(\"\xc3\x89\xc3\x96Q\")", "eoq"},
    {"lower keeps", "lower(\"\xc3\x83\xc3\xb8\")", "\xc3\x83\xc3\xb8"},
    {"sharp s", "upper(\"\xc3\x9f\")", "S"},
    {"trim", "trim(\"  a b  \")", "a b"},
    {"trim keeps tabs", "trim(chr(9) + \"a \")", "\ta"},
    {"ltrim", "ltrim(\"  a \")", "a "},
    {"rtrim", "rtrim(\"  a \")", "  a"},
    {"chr", "chr(72, 105, 233)", "Hi\xc3\xa9"},
    {"itos", "itos(-42)", "-42"},
    {"itos zero filler", "itos(-5, 4, \"0\")", "-005"},
    {"itos spaces", "itos(-5, 4)", "  -5"},
    {"itos never cut", "itos(12345, 2)", "12345"},
    {"itos filler", "itos(7, 3, \"*\")", "**7"},
    {"itos min", "itos(-2147483647 - 1)", "-2147483648"},
    {"ftos default", "ftos(1.5)", "1.50000"},
    {"ftos width", "ftos(-2.25, 8, 1)", "    -2.2"},
    {"ftos zero decimals", "ftos(2.5, 0, 0)", "2"},
    {"ftos ten", "ftos(0.125, 0, 10)", "0.1250000000"},
    {"btos", "btos(true, 6)", "true  "},
    {"btos false", "btos(false)", "false"},
};
// clang-format on

class TextBuiltins : public testing::TestWithParam<text_case> {};

TEST_P(TextBuiltins, GiveTheirText) {
  const text_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load(std::string("string(1024) s; event start() { s = ") + c.expression + "; }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  EXPECT_EQ(narrow(t.global_string(0)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, TextBuiltins, testing::ValuesIn(text_cases),
                         [](const testing::TestParamInfo<text_case>& info) {
                           return clean(info.param.name);
                         });

struct value_case {
  const char* name;
  const char* expression;  // an int expression
  int32_t expected;
};

// clang-format off
const value_case value_cases[] = {
    {"len", "len(\"hello\")", 5},
    {"asc", "asc(\"AB\", 2)", 66},
    {"asc default", "asc(\"AB\")", 65},
    {"asc last", "asc(\"ABC\", 3)", 67},
    {"asc long", "asc(dup(\"xy\", 500), 1000)", 121},
    {"asc wide", "asc(chr(40000), 1)", 40000},
    {"pos", "pos(\"hello\", \"ll\")", 3},
    {"pos empty word", "pos(\"\", \"\")", 1},
    {"pos longer", "pos(\"ab\", \"abc\")", 0},
    {"stoi", "stoi(\" -123 \")", -123},
    {"stoi plus", "stoi(\"+7\")", 7},
    {"stoi min", "stoi(\"-2147483648\")", INT32_MIN},
    {"stob", "0; if (stob(\" true \") && stob(\"TRUE\") && !stob(\"False\")) r = 1", 1},
    {"ftoi truncates", "ftoi(-2.9)", -2},
    {"ftoi min", "ftoi(-2147483648.0)", INT32_MIN},
    {"abs", "abs(-5) + abs(3)", 8},
    {"abs min", "abs(-2147483647 - 1)", INT32_MIN},
    {"min", "min(4, 2, 9)", 2},
    {"max", "max(4, 2, 9, 11, -1, 3, 8, 10)", 11},
    {"rnd fixed", "rnd(5, 5)", 5},
    {"weekday 1901", "weekday({1901, 1, 1, 0, 0, 0, 0})", 2},
    {"days 1904", "nb_days_since_1901({1904, 3, 1, 0, 0, 0, 0})", 1155},
    {"server ports", "server_udp_port() * 0 + server_tcp_port()", 0},
    {"is_worn", "5; if (is_worn()) r = 1", 5},
};
// clang-format on

class ValueBuiltins : public testing::TestWithParam<value_case> {};

TEST_P(ValueBuiltins, GiveTheirValue) {
  const value_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load(std::string("int r; event start() { r = ") + c.expression + "; }")) << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  EXPECT_EQ(t.global(0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ValueBuiltins, testing::ValuesIn(value_cases),
                         [](const testing::TestParamInfo<value_case>& info) {
                           return clean(info.param.name);
                         });

struct float_case {
  const char* name;
  const char* expression;
  float expected;
};

// clang-format off
const float_case float_cases[] = {
    {"trunc floors", "trunc(-1.5)", -2.0f},
    {"trunc -0.5", "trunc(-0.5)", -1.0f},
    {"round half even", "round(2.5)", 2.0f},
    {"round 3.5", "round(3.5)", 4.0f},
    {"round -0.5", "round(-0.5)", -0.0f},
    {"sin 30", "sin(30.0)", float(std::sin(30.0 * 3.14159265358979323846 / 180.0))},
    {"cos 60", "cos(60.0)", float(std::cos(60.0 * 3.14159265358979323846 / 180.0))},
    {"sqrt", "sqrt(2.0)", std::sqrt(2.0f)},
    {"sqrt -0", "0.0; r = -r; r = sqrt(r)", -0.0f},
    {"atan2", "atan2(1.0, -1.0)", 135.0f},
    {"fabs", "fabs(-3.25)", 3.25f},
    {"fmin", "fmin(3.0, -1.5, 2.0)", -1.5f},
    {"fmax", "fmax(3.0, -1.5, 2.0)", 3.0f},
    {"itof", "itof(16777217)", 16777216.0f},
    {"stof", "stof(\" -1.25e2 \")", -125.0f},
};
// clang-format on

class FloatBuiltins : public testing::TestWithParam<float_case> {};

TEST_P(FloatBuiltins, GiveTheirValue) {
  const float_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(t.load(std::string("float r; event start() { r = ") + c.expression + "; }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  float got = t.global_float(0);
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Scripts, FloatBuiltins, testing::ValuesIn(float_cases),
                         [](const testing::TestParamInfo<float_case>& info) {
                           return clean(info.param.name);
                         });

struct refusal_case {
  const char* name;
  const char* statement;
  int expected;
};

// clang-format off
const refusal_case refusal_cases[] = {
    {"mid beyond", "s = mid(\"abc\", 5);", E_BAD_ARGUMENT},
    {"mid count beyond", "s = mid(\"abc\", 2, 3);", E_BAD_ARGUMENT},
    {"mid index 0", "s = mid(\"abc\", 0);", E_BAD_ARGUMENT},
    {"left beyond", "s = left(\"abc\", 4);", E_BAD_ARGUMENT},
    {"right negative", "s = right(\"abc\", -1);", E_BAD_ARGUMENT},
    {"asc empty", "i = asc(\"\");", E_BAD_ARGUMENT},
    {"asc index 0", "i = asc(\"abc\", 0);", E_BAD_ARGUMENT},
    {"asc beyond", "i = asc(\"abc\", 4);", E_BAD_ARGUMENT},
    {"asc negative", "i = asc(\"abc\", -1);", E_BAD_ARGUMENT},
    {"chr beyond", "s = chr(65536);", E_BAD_ARGUMENT},
    {"dup beyond", "s = dup(\"a\", 1025);", E_BAD_ARGUMENT},
    {"dup too long", "s = dup(\"ab\", 600);", E_STRING_TOO_LONG},
    {"itos filler", "s = itos(1, 3, \"ab\");", E_BAD_ARGUMENT},
    {"itos width", "s = itos(1, 1025);", E_BAD_ARGUMENT},
    {"ftos decimals", "s = ftos(1.0, 0, 11);", E_BAD_ARGUMENT},
    {"btos width", "s = btos(true, -1);", E_BAD_ARGUMENT},
    {"stob yes", "b = stob(\"yes\");", E_BAD_ARGUMENT},
    {"stoi rest", "i = stoi(\"12x\");", E_BAD_ARGUMENT},
    {"stoi empty", "i = stoi(\" \");", E_BAD_ARGUMENT},
    {"stoi overflow", "i = stoi(\"2147483648\");", E_BAD_ARGUMENT},
    {"stof word", "f = stof(\"inf\");", E_BAD_ARGUMENT},
    {"ftoi big", "i = ftoi(2147483648.0);", E_OVERFLOW},
    {"ftoi small", "i = ftoi(-2147483904.0);", E_OVERFLOW},
    {"sqrt negative", "f = sqrt(-1.0);", E_BAD_ARGUMENT},
    {"rnd reversed", "i = rnd(2, 1);", E_BAD_ARGUMENT},
    {"weekday invalid", "i = weekday({1900, 12, 31, 0, 0, 0, 0});", E_BAD_ARGUMENT},
    {"days invalid", "i = nb_days_since_1901({2023, 2, 29, 0, 0, 0, 0});", E_BAD_ARGUMENT},
    {"add_seconds hour", "d = add_seconds({2023, 1, 1, 24, 0, 0, 0}, 1);", E_BAD_ARGUMENT},
    {"add_seconds msec", "d = add_seconds({2023, 1, 1, 0, 0, 0, 1000}, 1);", E_BAD_ARGUMENT},
    {"add_seconds beyond 9999", "d = add_seconds({9999, 12, 31, 23, 59, 59, 0}, 1);", E_BAD_ARGUMENT},
    {"start_timer nr", "start_timer(16, 1.0);", E_BAD_ARGUMENT},
    {"start_timer without world", "start_timer(3, 1.0);", E_INTERN_ERROR},
    {"concat too long", "s2 = left(s, 3) + \"d\";", E_STRING_TOO_LONG},
    {"not built family", "say(\"hi\");", E_INTERN_ERROR},
};
// clang-format on

class BuiltinRefusals : public testing::TestWithParam<refusal_case> {};

TEST_P(BuiltinRefusals, StopTheRun) {
  const refusal_case& c = GetParam();
  test_machine t;
  ASSERT_TRUE(
      t.load(std::string("string(1024) s; string(3) s2; int i; bool b; float f; date_time d; "
                         "event start() { s = \"unchanged\"; ") +
             c.statement + " }"))
      << t.error;
  EXPECT_EQ(t.run_event(0), c.expected);
  EXPECT_EQ(narrow(t.global_string(0)), "unchanged");
  if (c.expected == E_BAD_ARGUMENT) {
    EXPECT_EQ(t.error_text().substr(0, 7), "error: ");
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, BuiltinRefusals, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                           return clean(info.param.name);
                         });

TEST(DateBuiltins, AgreeWithPythonDatetime) {
  test_machine t;
  ASSERT_TRUE(
      t.load("date_time d; int secs; int wd; int dn; date_time o; event start() { wd = weekday(d); "
             "dn = nb_days_since_1901(d); o = add_seconds(d, secs); }"))
      << t.error;
  std::mt19937 random(7);
  std::vector<std::array<int32_t, 8>> inputs;
  const int days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < 400; ++i) {
    int y = 1975 + int(random() % 7900), m = 1 + int(random() % 12);
    int d = 1 + int(random() % days_in[m - 1]);
    if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) d = 28;
    int32_t secs = int32_t(random());
    if (i % 4 == 0) secs %= 200000;  // near the day's edges
    inputs.push_back({y, m, d, int(random() % 24), int(random() % 60), int(random() % 60),
                      int(random() % 1000), secs});
  }
  inputs.push_back({2023, 12, 31, 23, 59, 59, 0, 1});
  inputs.push_back({2023, 12, 31, 23, 59, 59, 0, -86400});
  inputs.push_back({1901, 1, 1, 0, 0, 0, 0, 0});
  inputs.push_back({2000, 2, 29, 12, 0, 0, 500, -2147483647 - 1});
  std::string input_name = std::string(KEROVA_BINARY_DIR) + "/date_cases.txt";
  {
    std::ofstream input(input_name);
    for (const auto& in : inputs) {
      for (int k = 0; k < 8; ++k) input << in[k] << (k < 7 ? " " : "\n");
    }
  }
  std::string command = "python3 " KEROVA_SOURCE_DIR "/tests/script/date_peer.py < " + input_name;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  size_t index = 0;
  int expected[9];
  while (index < inputs.size() &&
         std::fscanf(pipe, "%d %d %d %d %d %d %d %d %d", &expected[0], &expected[1], &expected[2],
                     &expected[3], &expected[4], &expected[5], &expected[6], &expected[7],
                     &expected[8]) == 9) {
    const auto& in = inputs[index];
    for (int k = 0; k < 7; ++k) store_u32(t.script.globals.data() + 4 * k, uint32_t(in[k]));
    store_u32(t.script.globals.data() + 28, uint32_t(in[7]));
    ASSERT_EQ(t.run_event(0), 0) << index << " " << t.error_text();
    EXPECT_EQ(t.global(32), expected[0]) << index;
    EXPECT_EQ(t.global(36), expected[1]) << index;
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(t.global(40 + 4 * k), expected[2 + k]) << index << " field " << k;
    ++index;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(index, inputs.size());
  std::remove(input_name.c_str());
}

TEST(RandomBuiltins, StayInTheirRanges) {
  test_machine t;
  ASSERT_TRUE(t.load(
      "int a; int b; int lo; int hi; float f; event start() { int i; lo = 2147483647; "
      "hi = -2147483647 - 1; for (i = 0; i < 2000; i++) { int r = rnd(a, b); if (r < lo) lo = r; "
      "if (r > hi) hi = r; f = frnd(); assert(f >= 0.0 && f < 1.0); } }"))
      << t.error;
  store_u32(t.script.globals.data(), uint32_t(-3));
  store_u32(t.script.globals.data() + 4, 4);
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(8), -3);
  EXPECT_EQ(t.global(12), 4);
  // The whole int range: b - a + 1 is 2^32, counted in 64 bits.
  store_u32(t.script.globals.data(), 0x80000000u);
  store_u32(t.script.globals.data() + 4, 0x7FFFFFFFu);
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_LT(t.global(8), -1000000);
  EXPECT_GT(t.global(12), 1000000);
}

TEST(MachineBuiltins, KeysPidsAndPorts) {
  test_machine t;
  script_world_services world;
  world.udp_port = 13000;
  for (int i = 0; i < 8; ++i) world.kerova_id[i] = uint8_t(i + 1);
  t.context.world = &world;
  ASSERT_TRUE(t.load(
      "int r; int port; int tcp; pid me; event start() { key a, b, z; clear a; clear b; clear z; "
      "a[3] = 1; b[3] = 2; r = 0; if (same_key(a, a)) r += 1; if (!same_key(a, b)) r += 2; "
      "if (is_null_key(z)) r += 4; if (!is_null_key(a)) r += 8; me = get_kerova_id(); "
      "if (same_pid(me, me)) r += 16; port = server_udp_port(); tcp = server_tcp_port(); }"))
      << t.error;
  ASSERT_EQ(t.run_event(0), 0) << t.error_text();
  EXPECT_EQ(t.global(0), 31);
  EXPECT_EQ(t.global(4), 13000);
  EXPECT_EQ(t.global(8), 80);
  EXPECT_EQ(t.global(12), 0x04030201);
  world.udp_port = 13005;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(8), 13005);
}

TEST(MachineBuiltins, DeleteObjectEndsTheRun) {
  test_machine t;
  ASSERT_TRUE(t.load("int r; event start() { r = 1; delete_object(); r = 2; }")) << t.error;
  ASSERT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 1);
  EXPECT_TRUE(t.context.remove_object);
}

// Obsolete declarations ("$" names) cannot be written in scripts: their
// opcodes, hand-assembled.
std::vector<uint8_t> image_of(std::vector<uint8_t> code) {
  std::vector<uint8_t> image(((52 + code.size()) + 15) / 16 * 16, 0);
  uint32_t words[12] = {1, uint32_t(image.size()), 16, 48, 16, 16, 32, 0, 4, 4, 4, 2};
  for (int i = 0; i < 12; ++i) store_u32(image.data() + 4 * i, words[i]);
  image[48] = 52;
  std::copy(code.begin(), code.end(), image.begin() + 52);
  return image;
}

TEST(MachineBuiltins, ObsoleteOpcodes) {
  test_machine t;
  ASSERT_TRUE(t.load_image(image_of({P_ONE, P_LOAD_GLOBAL1, 0, P_STORE_I4, P_UNWEAR_OBJECT0, P_TWO,
                                     P_LOAD_GLOBAL1, 0, P_STORE_I4, P_RETURN})))
      << t.error;
  EXPECT_EQ(t.run_event(0), E_ALLOWED_ONLY_FOR_WORN_OBJECT);
  t.context.object_id = 0x80000105;
  EXPECT_EQ(t.run_event(0), 0);
  EXPECT_EQ(t.global(0), 1);
  EXPECT_TRUE(t.context.remove_object);
  ASSERT_TRUE(t.load_image(image_of({uint8_t(first_builtin_pcode + 78), P_RETURN})));
  EXPECT_EQ(t.run_event(0), E_BAD_SEQUENCE);
  // $cv fails whatever its arguments, without popping them.
  ASSERT_TRUE(t.load_image(
      image_of({P_LOAD_GLOBAL1, 0, P_LOAD_GLOBAL1, 0, P_EXTENDED_FUNCTION, 29, 0, P_RETURN})));
  EXPECT_EQ(t.run_event(0), E_BAD_ARGUMENT);
  EXPECT_EQ(read_registers(t.shared).address_sp, 2u);
}

}  // namespace
