// Hostile texts: deep nesting, megabyte lines and literals, random units and
// random token soups all end in a first error or a success, never in a crash,
// a stack overflow or a compilation whose time grows faster than the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/script/script_test_util.h"

namespace {

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

constexpr std::size_t deep = 100000;
constexpr std::size_t megabyte = 1 << 20;

std::string many_cases() {
  std::string s = "event start() { switch (1) { ";
  for (std::size_t i = 0; i < deep; ++i) s += "case " + std::to_string(i) + ": ";
  return s + "break; default: break; } }";
}

std::string many_types() {
  std::string s = "type t0 is int[1];";
  for (int i = 1; i < 20000; ++i)
    s += "type t" + std::to_string(i) + " is t" + std::to_string(i - 1) + "[1];";
  return s + "t19999 last;";
}

std::string many_structs() {
  std::string s = "struct s0 { int a; }";
  for (int i = 1; i < 20000; ++i)
    s += "struct s" + std::to_string(i) + " { s" + std::to_string(i - 1) + " a; }";
  return s + "s19999 last;";
}

}  // namespace

TEST(BadInput, DeepAndHugeTextsEndInAFirstError) {
  struct {
    std::string source;
    const char* expected;  // "" for success
    // clang-format off
  } cases[] = {
      {"int x = " + repeat("(", deep) + "1" + repeat(")", deep) + ";",
       "line 1 col 109 : syntax error : expression is too complex\n"},
      {"event start() " + repeat("{", deep) + repeat("}", deep),
       "line 1 col 116 : syntax error : statements are nested too deeply\n"},
      {"event start() { int i; " + repeat("if (true) ", deep) + "i = 1; }",
       "line 1 col 1024 : syntax error : statements are nested too deeply\n"},
      {"event start() { int i; " + repeat("while (true) ", deep) + "i = 1; }",
       "line 1 col 1324 : syntax error : statements are nested too deeply\n"},
      // Two minus signs are one decrement, which is a prefix operator too.
      {"int x = " + repeat("-", deep) + "1;", "line 1 col 209 : syntax error : expression is too complex\n"},
      {"int x = " + repeat("!", deep) + "true;", "line 1 col 109 : syntax error : expression is too complex\n"},
      {"int[2] a = " + repeat("{", deep) + ";",
       "line 1 col 13 : semantic error : an aggregate is only allowed in an array or struct\n"},
      {"event start() { int i; " + repeat("++", deep) + "i; }",
       "line 1 col 224 : syntax error : expression is too complex\n"},
      // Operator chains do not nest the parser but grow the tree, which the
      // later passes walk: bounded far beyond what writers chain.
      {"int i; event start() { i = i" + repeat(" + i", 3999) + "; }", ""},
      {"int i; event start() { i = i" + repeat(" + i", 4000) + "; }",
       "line 1 col 16029 : syntax error : expression is too complex\n"},
      {"int i; event start() { i = i" + repeat(" * i", megabyte / 4) + "; }",
       "line 1 col 16030 : syntax error : expression is too complex\n"},
      {"bool b; event start() { b = b" + repeat(" && b", megabyte / 5) + "; }",
       "line 1 col 20031 : syntax error : expression is too complex\n"},
      // A megabyte of constant terms folds as it goes.
      {"const int c = 1" + repeat(" + 1", megabyte / 4) + ";", ""},
      // Megabyte literals, names and comments.
      {"int x = " + repeat("7", megabyte) + ";", "line 1 col 9 : lexical error : overflow\n"},
      {"float x = 1." + repeat("3", megabyte) + ";", ""},
      {"float x = 1.0e" + repeat("1", megabyte) + ";", "line 1 col 11 : lexical error : overflow\n"},
      {"const string s = \"" + repeat("a", megabyte) + "\";",
       "line 1 col 18 : lexical error : string literal is too long (max 1024 characters)\n"},
      {"int " + repeat("a", megabyte) + ";", "line 1 col 5 : lexical error : identifier exceeds 128 characters\n"},
      {"/*" + repeat("*", megabyte) + "*/", ""},
      {"//" + repeat("x", megabyte), ""},
      {repeat(" ", megabyte) + "$", "line 1 col 1048577 : lexical error : illegal token\n"},
      {repeat("\n", megabyte) + "$", "line 1048577 col 1 : lexical error : illegal token\n"},
      // Types nest at most 100 levels, through brackets, named types and
      // struct fields alike; the error stands where the type begins.
      {"int a" + repeat("[1]", 100) + "; event start() { a" + repeat("[0]", 100) + " = 1; }", ""},
      {"int a" + repeat("[1]", 101) + ";", "line 1 col 1 : semantic error : type is nested too deeply\n"},
      {"int a" + repeat("[1]", deep) + ";", "line 1 col 1 : semantic error : type is nested too deeply\n"},
      {"type t is int" + repeat("[1]", deep) + "; t x;",
       "line 1 col 11 : semantic error : type is nested too deeply\n"},
      {many_types(), "line 1 col 1894 : semantic error : type is nested too deeply\n"},
      {many_structs(), "line 1 col 2099 : semantic error : type is nested too deeply\n"},
      {many_cases(), ""},
      {"event start() { " + repeat("say(\"a\"); ", deep) + "}",
       "line 1 col 327691 : memory error : too many large constants\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    compile_outcome r = compile_text(c.source);
    EXPECT_EQ(r.error, c.expected) << c.source.substr(0, 80);
    EXPECT_EQ(r.result, *c.expected == 0 ? 0 : -1) << c.source.substr(0, 80);
  }
}

TEST(BadInput, RandomUnitsAndTokenSoups) {
  std::mt19937 random(8);
  auto check = [](const std::u16string& source) {
    compile_outcome r = compile_units(source);
    ASSERT_TRUE(r.result == 0 || r.result == -1);
    if (r.result == 0) {
      EXPECT_TRUE(r.all_zero);
    } else {
      EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
      EXPECT_EQ(r.error.back(), '\n');
    }
  };
  // Any 16-bit units, zeros and surrogates included.
  for (int i = 0; i < 300; ++i) {
    std::u16string source(random() % 2000, u' ');
    for (char16_t& unit : source)
      unit = static_cast<char16_t>(random() % 4 == 0 ? random() % 128 : random());
    source.push_back(0);
    check(source);
  }
  // Token soups: words, literals and operators of the language in random
  // order, which reach far deeper into the parser than random units.
  const char* const words[] = {"event",
                               "start",
                               "timer",
                               "(",
                               ")",
                               "{",
                               "}",
                               "[",
                               "]",
                               "int",
                               "float",
                               "bool",
                               "string",
                               "string(8)",
                               "struct",
                               "type",
                               "is",
                               "const",
                               "void",
                               "out",
                               "ref",
                               "if",
                               "else",
                               "while",
                               "for",
                               "switch",
                               "case",
                               "default",
                               ":",
                               "break",
                               "continue",
                               "return",
                               "abort",
                               "assert",
                               "clear",
                               "all",
                               "=>",
                               "true",
                               "false",
                               "null",
                               ";",
                               ",",
                               ".",
                               "=",
                               "+=",
                               "<<=",
                               "+",
                               "-",
                               "*",
                               "/",
                               "%",
                               "&&",
                               "||",
                               "&",
                               "|",
                               "^",
                               "!",
                               "~",
                               "++",
                               "--",
                               "<",
                               "==",
                               ">=",
                               "<<",
                               ">>",
                               "0",
                               "1",
                               "2147483648",
                               "0xFFFFFFFF",
                               "1.5",
                               "1.",
                               "\"s\"",
                               "x",
                               "y",
                               "f",
                               "g",
                               "v",
                               "vector",
                               "key",
                               "say",
                               "itos",
                               "min",
                               "set_avatar_rank",
                               "//\n",
                               "/* */"};
  const std::string prologue =
      "int x; float y; vector v; int g(int a) { return a; } void f(out int r) { r = 1; }\n";
  for (int i = 0; i < 2000; ++i) {
    std::string text = i % 2 == 0 ? prologue : "";
    std::size_t count = 1 + random() % 60;
    for (std::size_t k = 0; k < count; ++k) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    check(to_source(text));
  }
}
