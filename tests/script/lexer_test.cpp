// The lexer: token codes, the number and string literal rules with their
// quirks, and the float conversion checked against a Python peer of the
// same algorithm (with its two deliberately non-nearest powers of ten).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "script/compiler_internal.h"
#include "tests/script/script_test_util.h"

namespace {

struct lexed {
  std::unique_ptr<std::u16string> source;  // the tokens' texts point into it
  std::vector<token_record> tokens;
  std::string error;
};

// Reads every token up to the end of the text.
lexed lex(const std::u16string& text) {
  lexed out;
  out.source = std::make_unique<std::u16string>(text);
  const std::u16string& source = *out.source;
  compiler.no_error = true;
  std::memset(compiler.error_text, 0, sizeof compiler.error_text);
  set_compile_source(source.data(), source.size());
  for (int i = 0; i < 100000; ++i) {
    read_next_token();
    out.tokens.push_back(compiler.token);
    if (compiler.token.code == TOKEN_END) break;
  }
  release_compile_source();
  out.error = compiler.error_text;
  return out;
}

std::vector<uint32_t> codes_of(const std::string& text) {
  std::u16string source = to_source(text);
  std::vector<uint32_t> codes;
  for (const token_record& t : lex(source).tokens) codes.push_back(t.code);
  return codes;
}

std::u16string text_of(const token_record& t) { return std::u16string(t.text.text, t.text.length); }

uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

TEST(Lexer, OperatorsByLongestMatch) {
  struct {
    const char* text;
    std::vector<uint32_t> codes;
  } cases[] = {
      {"a<<=b", {TOKEN_IDENTIFIER, TOKEN_SHIFT_LEFT_ASSIGN, TOKEN_IDENTIFIER, TOKEN_END}},
      {"a<<b", {TOKEN_IDENTIFIER, TOKEN_SHIFT_LEFT, TOKEN_IDENTIFIER, TOKEN_END}},
      {"x=>y", {TOKEN_IDENTIFIER, TOKEN_ARROW, TOKEN_IDENTIFIER, TOKEN_END}},
      {"{}()[]:,;~.", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, TOKEN_END}},
      {"+ += ++ - -= -- * *= / /= % %=",
       {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, TOKEN_END}},
      {"! != = == => & && &= | || |= ^ ^=",
       {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, TOKEN_END}},
      {"< <= << <<= > >= >> >>=", {36, 37, 38, 39, 40, 41, 42, 43, TOKEN_END}},
      {"+++", {TOKEN_INCREMENT, TOKEN_PLUS, TOKEN_END}},
      {"a//comment\nb/*x\ny*/c", {TOKEN_IDENTIFIER, TOKEN_IDENTIFIER, TOKEN_IDENTIFIER, TOKEN_END}},
      {".5", {TOKEN_DOT, TOKEN_INT_LITERAL, TOKEN_END}},
      {"\"ab\"\"cd\"", {TOKEN_STRING_LITERAL, TOKEN_STRING_LITERAL, TOKEN_END}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes_of(c.text), c.codes) << c.text;
}

TEST(Lexer, KeywordsAreExactAndLowerCase) {
  const char* words[] = {"abort",  "all",   "assert",   "bool",    "break",  "case",
                         "clear",  "const", "continue", "default", "else",   "event",
                         "false",  "float", "for",      "if",      "int",    "is",
                         "null",   "out",   "ref",      "return",  "string", "struct",
                         "switch", "true",  "type",     "void",    "while"};
  for (uint32_t i = 0; i < 29; ++i) {
    EXPECT_EQ(codes_of(words[i]), (std::vector<uint32_t>{48 + i, TOKEN_END})) << words[i];
    std::string capital = words[i];
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(codes_of(capital), (std::vector<uint32_t>{TOKEN_IDENTIFIER, TOKEN_END})) << capital;
    EXPECT_EQ(codes_of(std::string(words[i]) + "_"),
              (std::vector<uint32_t>{TOKEN_IDENTIFIER, TOKEN_END}));
  }
}

TEST(Lexer, IntegerLiterals) {
  struct {
    const char* text;
    int64_t value;
    const char* error;
  } cases[] = {
      {"1_000_000", 1000000, ""},
      {"0x1F", 31, ""},
      {"0xFFFFFFFF", -1, ""},
      {"0x1FFFFFFFF", -1, ""},  // the ninth digit is dropped
      {"0x7fff_ffff", 0x7FFFFFFF, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"2147483648", 2147483648LL, ""},  // the parser decides whether it fits
      {"1__0", 10, "line 1 col 1 : lexical error : syntax error\n"},
      {"12_", 12, "line 1 col 1 : lexical error : syntax error\n"},
      {"0x_1", 1, "line 1 col 1 : lexical error : syntax error\n"},
      {"0x", 0, "line 1 col 1 : lexical error : syntax error\n"},
      {"9223372036854775808", 922337203685477580LL, "line 1 col 1 : lexical error : overflow\n"},
      {"0x8000000000000000", 0, "line 1 col 1 : lexical error : overflow\n"},
  };
  for (const auto& c : cases) {
    lexed l = lex(to_source(c.text));
    ASSERT_GE(l.tokens.size(), 1u);
    EXPECT_EQ(l.tokens[0].code, TOKEN_INT_LITERAL) << c.text;
    EXPECT_EQ(l.tokens[0].int_value, c.value) << c.text;
    EXPECT_EQ(l.error, c.error) << c.text;
  }
}

TEST(Lexer, NumberQuirks) {
  // 0X1F is the integer 0 and the identifier X1F; 1e3 is 1 and e3.
  lexed l = lex(to_source("0X1F 1e3"));
  ASSERT_EQ(l.tokens.size(), 5u);
  EXPECT_EQ(l.tokens[0].code, TOKEN_INT_LITERAL);
  EXPECT_EQ(l.tokens[0].int_value, 0);
  EXPECT_EQ(l.tokens[1].code, TOKEN_IDENTIFIER);
  EXPECT_EQ(text_of(l.tokens[1]), u"X1F");
  EXPECT_EQ(l.tokens[2].int_value, 1);
  EXPECT_EQ(text_of(l.tokens[3]), u"e3");
  EXPECT_EQ(l.error, "");
}

TEST(Lexer, FloatLiteralsAndTheirErrors) {
  struct {
    const char* text;
    float value;
    const char* error;
  } cases[] = {
      {"1.5e3", 1500.0f, ""},
      {"0.000_001", 1e-6f, ""},
      {"1.0", 1.0f, ""},
      {"00.25", 0.25f, ""},
      {"3.4e38", 3.4e38f, ""},
      {"1.5E+2", 150.0f, ""},
      {"1.", 1.0f, "line 1 col 1 : lexical error : syntax error\n"},
      {"1.e3", 1.0f, "line 1 col 1 : lexical error : syntax error\n"},
      {"1.5e", 1.0f, "line 1 col 1 : lexical error : syntax error\n"},
      {"1._5", 1.0f, "line 1 col 1 : lexical error : syntax error\n"},
      {"3.4e39", 1.0f, "line 1 col 1 : lexical error : overflow\n"},
      {"1.0e-50", 0.0f, "line 1 col 1 : lexical error : underflow\n"},
      {"1.0e-512", 1.0f, "line 1 col 1 : lexical error : overflow\n"},
      {"1.0e512", 1.0f, "line 1 col 1 : lexical error : overflow\n"},
  };
  for (const auto& c : cases) {
    lexed l = lex(to_source(c.text));
    EXPECT_EQ(l.tokens[0].code, TOKEN_FLOAT_LITERAL) << c.text;
    EXPECT_EQ(l.error, c.error) << c.text;
    EXPECT_EQ(l.tokens[0].float_value, c.value) << c.text;
  }
}

TEST(Lexer, FloatConversionMatchesThePeer) {
  std::vector<std::string> literals = {
      // The power 1e32 of the table is one unit above the nearest double;
      // these literals round differently because of it.
      "0.125818953307231829e-17",
      "0.682746010225102471e-15",
      "0.501871206782072466e-16",
      "123456789012345678901234.5",
      "0.0000000000000000000000000000000000001",
      "1.17549435e-38",
      "3.40282347e38",
      "7.0e-46",
      "1.0e-45",
      "0.1",
      "2.5e-300",
      "1.0e-300",
  };
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 3000; ++i) {
    std::string whole = std::to_string(random() % 100000000);
    std::string fraction = std::to_string(random() % 1000000000000ULL);
    int exponent = static_cast<int>(random() % 90) - 50;
    std::string literal = whole + "." + fraction;
    if (i % 3 != 0) literal += "e" + std::to_string(exponent);
    literals.push_back(literal);
  }
  std::string input_name = std::string(KEROVA_BINARY_DIR) + "/float_literals.txt";
  {
    std::ofstream input(input_name);
    for (const std::string& l : literals) input << l << "\n";
  }
  std::string command =
      "python3 " KEROVA_SOURCE_DIR "/tests/script/float_literal_peer.py < " + input_name;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64];
  std::size_t index = 0;
  while (fgets(line, sizeof line, pipe) != nullptr && index < literals.size()) {
    std::string expected(line);
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    lexed l = lex(to_source(literals[index]));
    if (expected == "overflow") {
      EXPECT_EQ(l.error, "line 1 col 1 : lexical error : overflow\n") << literals[index];
    } else if (expected == "underflow") {
      EXPECT_EQ(l.error, "line 1 col 1 : lexical error : underflow\n") << literals[index];
    } else {
      EXPECT_EQ(l.error, "") << literals[index];
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x", float_bits(l.tokens[0].float_value));
      EXPECT_EQ(hex, expected) << literals[index];
    }
    ++index;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(index, literals.size());
  std::remove(input_name.c_str());
  // The deliberate power differs from the nearest one on the first literal.
  EXPECT_EQ(float_bits(lex(to_source(literals[0])).tokens[0].float_value), 0x21b9ad0fu);
}

TEST(Lexer, StringLiterals) {
  lexed l = lex(to_source("\"caf\xC3\xA9 \xE2\x82\xAC\""));
  EXPECT_EQ(text_of(l.tokens[0]), u"café €");
  l = lex(to_source("\"\""));
  EXPECT_EQ(l.tokens[0].code, TOKEN_STRING_LITERAL);
  EXPECT_EQ(l.tokens[0].text.length, 0u);
  struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"x = \"open\nnext", "line 1 col 5 : lexical error : string literal not closed\n"},
      {"x = \"open\r\n", "line 1 col 5 : lexical error : string literal not closed\n"},
      {"x = \"open", "line 1 col 5 : lexical error : string literal not closed\n"},
      {"x = \"a\tb\" c",
       "line 1 col 5 : lexical error : string literal contains control characters\n"},
  };
  for (const auto& e : errors) EXPECT_EQ(lex(to_source(e.text)).error, e.error) << e.text;
  // The rest of a literal with a control character is skipped up to its quote.
  l = lex(to_source("\"a\x01z\" q"));
  ASSERT_EQ(l.tokens.size(), 3u);
  EXPECT_EQ(text_of(l.tokens[1]), u"q");
  // A long literal keeps 1,024 units and is still read to its quote.
  l = lex(to_source("\"" + std::string(1500, 'a') + "\" z"));
  EXPECT_EQ(l.tokens[0].text.length, 1024u);
  EXPECT_EQ(text_of(l.tokens[1]), u"z");
  EXPECT_EQ(l.error,
            "line 1 col 1 : lexical error : string literal is too long (max 1024 characters)\n");
}

TEST(Lexer, IdentifiersAndIllegalUnits) {
  lexed l = lex(to_source(std::string(129, 'q') + " r"));
  EXPECT_EQ(l.tokens[0].text.length, 128u);
  EXPECT_EQ(text_of(l.tokens[1]), u"r");
  EXPECT_EQ(l.error, "line 1 col 1 : lexical error : identifier exceeds 128 characters\n");
  EXPECT_EQ(lex(to_source(std::string(128, 'q'))).error, "");
  for (const char* bad : {"$", "#", "@", "?", "'", "\\", "\xC3\xA9", "`"}) {
    l = lex(to_source(std::string("a ") + bad + " b"));
    EXPECT_EQ(l.error, "line 1 col 3 : lexical error : illegal token\n") << bad;
    EXPECT_EQ(l.tokens.size(), 3u) << bad;  // skipped
  }
}

TEST(Lexer, EndOfTextRepeatsOneLineFurtherEachTime) {
  std::u16string source = to_source("a\n");
  compiler.no_error = true;
  set_compile_source(source.data(), source.size());
  read_next_token();
  EXPECT_EQ(compiler.token.code, TOKEN_IDENTIFIER);
  for (uint32_t i = 0; i < 3; ++i) {
    read_next_token();
    EXPECT_EQ(compiler.token.code, TOKEN_END);
    EXPECT_EQ(compiler.token.position.line, 3 + i);
    EXPECT_EQ(compiler.token.position.column, 1u);
  }
  release_compile_source();
}

TEST(Lexer, PeekLeavesTheCurrentToken) {
  std::u16string source = to_source("a => b");
  compiler.no_error = true;
  set_compile_source(source.data(), source.size());
  read_next_token();
  peek_next_token();
  EXPECT_EQ(compiler.token.code, TOKEN_IDENTIFIER);
  EXPECT_EQ(compiler.peeked.code, TOKEN_ARROW);
  read_next_token();
  EXPECT_EQ(compiler.token.code, TOKEN_ARROW);
  read_next_token();
  EXPECT_EQ(text_of(compiler.token), u"b");
  release_compile_source();
}
