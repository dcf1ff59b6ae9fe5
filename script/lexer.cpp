// The lexer: cuts the UTF-16 source into tokens one at a time, keeping each
// token's line and column. Lexical errors are recorded and reading goes on,
// so the parser always receives a token.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "script/compiler_internal.h"

namespace {

// Keywords are found by a hash of a word's first, second and last unit and
// its length, under which they all fall into distinct slots, and one
// comparison. A word of one unit hashes the unit after it, which exists
// (the source ends in 0) and only decides the slot.
constexpr uint32_t keyword_slot_bits = 6;

constexpr uint32_t keyword_slot(const char16_t* text, std::size_t length) {
  return (2u * text[0] + 15u * text[1] + text[length - 1] + 11u * static_cast<uint32_t>(length)) &
         ((1u << keyword_slot_bits) - 1);
}

struct keyword {
  const char16_t* text;
  uint32_t length;
  uint32_t code;
};

constexpr keyword keywords[] = {
    {u"abort", 5, TOKEN_ABORT},       {u"all", 3, TOKEN_ALL},         {u"assert", 6, TOKEN_ASSERT},
    {u"bool", 4, TOKEN_BOOL},         {u"break", 5, TOKEN_BREAK},     {u"case", 4, TOKEN_CASE},
    {u"clear", 5, TOKEN_CLEAR},       {u"const", 5, TOKEN_CONST},     {u"continue", 8, TOKEN_CONTINUE},
    {u"default", 7, TOKEN_DEFAULT},   {u"else", 4, TOKEN_ELSE},       {u"event", 5, TOKEN_EVENT},
    {u"false", 5, TOKEN_FALSE},       {u"float", 5, TOKEN_FLOAT},     {u"for", 3, TOKEN_FOR},
    {u"if", 2, TOKEN_IF},             {u"int", 3, TOKEN_INT},         {u"is", 2, TOKEN_IS},
    {u"null", 4, TOKEN_NULL},         {u"out", 3, TOKEN_OUT},         {u"ref", 3, TOKEN_REF},
    {u"return", 6, TOKEN_RETURN},     {u"string", 6, TOKEN_STRING},   {u"struct", 6, TOKEN_STRUCT},
    {u"switch", 6, TOKEN_SWITCH},     {u"true", 4, TOKEN_TRUE},       {u"type", 4, TOKEN_TYPE},
    {u"void", 4, TOKEN_VOID},         {u"while", 5, TOKEN_WHILE},
};

struct keyword_slot_table {
  const keyword* slots[1u << keyword_slot_bits] = {};
  bool distinct = true;
  constexpr keyword_slot_table() {
    for (const keyword& w : keywords) {
      const keyword*& slot = slots[keyword_slot(w.text, w.length)];
      if (slot != nullptr) distinct = false;
      slot = &w;
    }
  }
};

constexpr keyword_slot_table keyword_slots;
static_assert(keyword_slots.distinct, "two keywords share a hash slot");

// Powers 10^(2^i) for i = 0..8. The one for 2^5 and the one for 2^8 are the
// neighbours of the nearest doubles; scripts' floats depend on these bits.
double power_of_ten_table(int i) {
  static const uint64_t bits[9] = {
      0x4024000000000000, 0x4059000000000000, 0x40C3880000000000,
      0x4197D78400000000, 0x4341C37937E08000, 0x4693B8B5B5056E16,
      0x4D384F03E93FF9F5, 0x5A827748F9301D32, 0x75154FDD7F73BF3D,
  };
  double value;
  std::memcpy(&value, &bits[i], sizeof value);
  return value;
}

constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool is_word_start(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

// What the token reader does with a unit below 0x80; every unit from 0x80
// up is the start of an illegal token.
enum unit_class : uint8_t {
  UNIT_OTHER = 0,  // an operator or an illegal token
  UNIT_SPACE,
  UNIT_NEWLINE,
  UNIT_ZERO,
  UNIT_CONTROL,  // skipped
  UNIT_WORD,
  UNIT_DIGIT,
  UNIT_QUOTE,
};

struct unit_class_table {
  uint8_t classes[128] = {};
  bool word[128] = {};  // letters, digits and '_'
  constexpr unit_class_table() {
    for (int c = 1; c < 0x20; ++c) classes[c] = UNIT_CONTROL;
    classes[0] = UNIT_ZERO;
    classes[static_cast<int>(u'\n')] = UNIT_NEWLINE;
    classes[static_cast<int>(u' ')] = UNIT_SPACE;
    classes[static_cast<int>(u'"')] = UNIT_QUOTE;
    for (int c = 0; c < 128; ++c) {
      char16_t u = static_cast<char16_t>(c);
      if (is_word_start(u)) classes[c] = UNIT_WORD;
      if (is_digit(u)) classes[c] = UNIT_DIGIT;
      word[c] = is_word_start(u) || is_digit(u);
    }
  }
};

constexpr unit_class_table unit_classes;

inline bool is_word_unit(char16_t c) { return c < 128 && unit_classes.word[c]; }
inline int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

inline char16_t unit_at(std::size_t i) {
  // The final 0 unit stops every scan, so i never passes it; guard anyway.
  return i < compiler.source_length ? compiler.source[i] : 0;
}

inline uint32_t column_of(std::size_t index) {
  return static_cast<uint32_t>(static_cast<int64_t>(index) - compiler.line_start);
}

void read_word(token_record& t) {
  std::size_t start = compiler.position;
  std::size_t end = start;
  // The source's last unit is 0, which ends every word.
  const char16_t* units = compiler.source;
  while (is_word_unit(units[end])) ++end;
  compiler.position = end;
  std::size_t length = end - start;
  const char16_t* text = compiler.source + start;
  if (const keyword* w = keyword_slots.slots[keyword_slot(text, length)];
      w != nullptr && w->length == length) {
    uint32_t i = 0;
    while (i < length && w->text[i] == text[i]) ++i;
    if (i == length) {
      t.code = w->code;
      return;
    }
  }
  t.code = TOKEN_IDENTIFIER;
  if (length > max_identifier_length) {
    report_lexical_error("identifier exceeds 128 characters", t.position);
    length = max_identifier_length;
  }
  t.text = {text, static_cast<uint32_t>(length)};
}

// Digits with single '_' separators, accumulated in 64 bits.
void read_integer(token_record& t, int base) {
  bool bad = false;
  bool overflow = false;
  bool any_digit = false;
  uint64_t value = 0;
  const uint64_t limit = 0x7FFFFFFFFFFFFFFF;
  while (true) {
    char16_t c = unit_at(compiler.position);
    int digit = base == 16 ? hex_value(c) : (is_digit(c) ? c - u'0' : -1);
    if (digit >= 0) {
      any_digit = true;
      ++compiler.position;
      if (!overflow) {
        // The same test as value > (limit - digit) / base, without a division.
        if (static_cast<unsigned __int128>(value) * static_cast<unsigned>(base) +
                static_cast<unsigned>(digit) >
            limit) {
          overflow = true;
          if (!bad) report_lexical_error("overflow", t.position);
        } else {
          value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
      }
      continue;
    }
    if (c == u'_') {
      // A separator needs a digit before and after it.
      ++compiler.position;
      char16_t after = unit_at(compiler.position);
      int next = base == 16 ? hex_value(after) : (is_digit(after) ? 0 : -1);
      if (!any_digit || next < 0) {
        if (!bad && !overflow) report_lexical_error("syntax error", t.position);
        bad = true;
      }
      continue;
    }
    break;
  }
  if (!any_digit && !bad && !overflow) report_lexical_error("syntax error", t.position);
  if (base == 16) {
    t.int_value = static_cast<int32_t>(static_cast<uint32_t>(value));
  } else {
    t.int_value = static_cast<int64_t>(value);
  }
  t.code = TOKEN_INT_LITERAL;
}

// Float literal: the mantissa keeps its first 18 digits, the decimal
// exponent is applied with the fixed power table in double precision, and
// the result is rounded to 32 bits.
void read_float(token_record& t) {
  int64_t m = 0;
  int taken = 0;
  int integer_digits = 0;
  int fraction_digits = 0;
  int leading_fraction_zeros = 0;
  bool point = false;
  bool bad = false;
  bool overflow = false;
  bool underflow = false;
  std::size_t& p = compiler.position;

  // After a '_' or a first '.', a digit must follow.
  auto skip_separator = [&]() {
    char16_t c = unit_at(p);
    if (c == u'_' || (c == u'.' && !point)) {
      if (c == u'.') point = true;
      ++p;
      if (!is_digit(unit_at(p))) bad = true;
      return true;
    }
    return false;
  };

  while (!bad && unit_at(p) == u'0') {
    ++p;
    if (point) {
      ++fraction_digits;
      ++leading_fraction_zeros;
    }
    skip_separator();
  }
  while (!bad && is_digit(unit_at(p))) {
    int digit = unit_at(p) - u'0';
    ++p;
    if (taken < 18) {
      m = m * 10 + digit;
      ++taken;
    }
    if (point) {
      ++fraction_digits;
    } else {
      ++integer_digits;
    }
    skip_separator();
  }
  if (fraction_digits == 0) bad = true;

  int exponent = 0;
  char16_t e = unit_at(p);
  if (e == u'e' || e == u'E') {
    ++p;
    bool negative = false;
    if (unit_at(p) == u'-' || unit_at(p) == u'+') {
      negative = unit_at(p) == u'-';
      ++p;
    }
    if (!is_digit(unit_at(p))) bad = true;
    while (is_digit(unit_at(p))) {
      if (exponent < 512) exponent = exponent * 10 + (unit_at(p) - u'0');
      if (exponent >= 512) overflow = true;
      ++p;
      if (unit_at(p) == u'_') {
        ++p;
        if (!is_digit(unit_at(p))) bad = true;
      }
    }
    if (negative) exponent = -exponent;
  }

  double result = 1.0;
  if (!bad && !overflow) {
    int decimal_exponent = exponent - (taken - integer_digits) - leading_fraction_zeros;
    bool divide = decimal_exponent < 0;
    int n = divide ? -decimal_exponent : decimal_exponent;
    bool big_step = false;
    if (divide && n > 256) {
      n -= 128;
      big_step = true;
    }
    if (n >= 512) {
      overflow = true;
    } else {
      double factor = 1.0;
      for (int i = 0; i < 9; ++i) {
        if (n & (1 << i)) factor *= power_of_ten_table(i);
      }
      double value = static_cast<double>(m);
      if (divide) {
        if (big_step) value /= power_of_ten_table(7);
        value /= factor;
        if (big_step && value == 0 && m > 0) underflow = true;
      } else {
        value *= factor;
        if (!std::isfinite(value)) overflow = true;
      }
      if (!overflow && !underflow) {
        float single = static_cast<float>(value);
        if (!std::isfinite(single)) {
          overflow = true;
        } else if (single == 0 && m > 0) {
          underflow = true;
        } else {
          result = single;
        }
      }
    }
  }
  if (bad) {
    report_lexical_error("syntax error", t.position);
  } else if (overflow) {
    report_lexical_error("overflow", t.position);
    result = 1.0;
  } else if (underflow) {
    report_lexical_error("underflow", t.position);
    result = 0.0;
  }
  t.code = TOKEN_FLOAT_LITERAL;
  t.float_value = static_cast<float>(result);
}

void read_number(token_record& t) {
  std::size_t p = compiler.position;
  if (unit_at(p) == u'0' && unit_at(p + 1) == u'x') {
    compiler.position = p + 2;
    read_integer(t, 16);
    return;
  }
  std::size_t q = p;
  bool separators = false;
  while (true) {
    char16_t c = unit_at(q);
    if (is_digit(c)) {
      ++q;
    } else if (c == u'_') {
      separators = true;
      ++q;
    } else {
      break;
    }
  }
  // Up to 18 plain digits cannot overflow: the value is taken here, as the
  // integer reader would take it.
  if (!separators && q - p <= 18 && unit_at(q) != u'.') {
    int64_t value = 0;
    for (std::size_t i = p; i < q; ++i) value = value * 10 + (compiler.source[i] - u'0');
    compiler.position = q;
    t.int_value = value;
    t.code = TOKEN_INT_LITERAL;
    return;
  }
  if (unit_at(q) == u'.') {
    read_float(t);
  } else {
    read_integer(t, 10);
  }
}

void read_string(token_record& t) {
  std::size_t& p = compiler.position;
  ++p;  // opening quote
  std::size_t start = p;
  std::size_t value_end = p;
  bool too_long_reported = false;
  while (true) {
    char16_t c = unit_at(p);
    if (c == u'"') {
      value_end = p;
      ++p;
      break;
    }
    if (c == u'\n' || c == u'\r' || c == 0) {
      report_lexical_error("string literal not closed", t.position);
      value_end = p;
      break;
    }
    if (c < 0x20) {
      report_lexical_error("string literal contains control characters", t.position);
      value_end = p;
      // Skip the rest of the literal, its closing quote included.
      while (true) {
        char16_t d = unit_at(p);
        if (d == u'\n' || d == 0) break;
        ++p;
        if (d == u'"') break;
      }
      break;
    }
    if (p - start == max_string_literal_length && !too_long_reported) {
      report_lexical_error("string literal is too long (max 1024 characters)", t.position);
      too_long_reported = true;
    }
    ++p;
  }
  std::size_t length = value_end - start;
  if (length > max_string_literal_length) length = max_string_literal_length;
  t.text = {compiler.source + start, static_cast<uint32_t>(length)};
  t.code = TOKEN_STRING_LITERAL;
}

// The units that are a token by themselves whatever follows, with their
// codes (no_simple_token for every other unit).
constexpr uint8_t no_simple_token = 0xFF;
struct simple_token_table {
  uint8_t codes[128] = {};
  constexpr simple_token_table() {
    for (uint8_t& c : codes) c = no_simple_token;
    const char pairs[][2] = {{'{', TOKEN_LEFT_BRACE},    {'}', TOKEN_RIGHT_BRACE},
                             {'(', TOKEN_LEFT_PAREN},    {')', TOKEN_RIGHT_PAREN},
                             {'[', TOKEN_LEFT_BRACKET},  {']', TOKEN_RIGHT_BRACKET},
                             {':', TOKEN_COLON},         {',', TOKEN_COMMA},
                             {';', TOKEN_SEMICOLON},     {'~', TOKEN_TILDE},
                             {'.', TOKEN_DOT}};
    for (const auto& pair : pairs) codes[static_cast<int>(pair[0])] = static_cast<uint8_t>(pair[1]);
  }
};
constexpr simple_token_table simple_tokens;

// Two-unit and three-unit operators by longest match.
bool read_operator(token_record& t) {
  std::size_t& p = compiler.position;
  // c is not the final 0, so the unit after it exists; a third unit is read
  // only after a second one that is not 0 either.
  const char16_t* units = compiler.source;
  char16_t c = units[p];
  char16_t d = c == 0 ? char16_t{0} : units[p + 1];
  auto take = [&](uint32_t code, int units) {
    t.code = code;
    p += units;
    return true;
  };
  // A table instead of the switch's jump for the most frequent tokens.
  if (c < 128 && simple_tokens.codes[c] != no_simple_token) return take(simple_tokens.codes[c], 1);
  switch (c) {
    case u'+':
      if (d == u'+') return take(TOKEN_INCREMENT, 2);
      if (d == u'=') return take(TOKEN_PLUS_ASSIGN, 2);
      return take(TOKEN_PLUS, 1);
    case u'-':
      if (d == u'-') return take(TOKEN_DECREMENT, 2);
      if (d == u'=') return take(TOKEN_MINUS_ASSIGN, 2);
      return take(TOKEN_MINUS, 1);
    case u'*':
      return d == u'=' ? take(TOKEN_STAR_ASSIGN, 2) : take(TOKEN_STAR, 1);
    case u'/':
      return d == u'=' ? take(TOKEN_SLASH_ASSIGN, 2) : take(TOKEN_SLASH, 1);
    case u'%':
      return d == u'=' ? take(TOKEN_PERCENT_ASSIGN, 2) : take(TOKEN_PERCENT, 1);
    case u'!':
      return d == u'=' ? take(TOKEN_NOT_EQUAL, 2) : take(TOKEN_NOT, 1);
    case u'=':
      if (d == u'=') return take(TOKEN_EQUAL, 2);
      if (d == u'>') return take(TOKEN_ARROW, 2);
      return take(TOKEN_ASSIGN, 1);
    case u'&':
      if (d == u'&') return take(TOKEN_AND, 2);
      if (d == u'=') return take(TOKEN_AMPERSAND_ASSIGN, 2);
      return take(TOKEN_AMPERSAND, 1);
    case u'|':
      if (d == u'|') return take(TOKEN_OR, 2);
      if (d == u'=') return take(TOKEN_BAR_ASSIGN, 2);
      return take(TOKEN_BAR, 1);
    case u'^':
      return d == u'=' ? take(TOKEN_CARET_ASSIGN, 2) : take(TOKEN_CARET, 1);
    case u'<':
      if (d == u'=') return take(TOKEN_LESS_EQUAL, 2);
      if (d == u'<')
        return units[p + 2] == u'=' ? take(TOKEN_SHIFT_LEFT_ASSIGN, 3)
                                      : take(TOKEN_SHIFT_LEFT, 2);
      return take(TOKEN_LESS, 1);
    case u'>':
      if (d == u'=') return take(TOKEN_GREATER_EQUAL, 2);
      if (d == u'>')
        return units[p + 2] == u'=' ? take(TOKEN_SHIFT_RIGHT_ASSIGN, 3)
                                      : take(TOKEN_SHIFT_RIGHT, 2);
      return take(TOKEN_GREATER, 1);
    default:
      return false;
  }
}

void skip_block_comment() {
  std::size_t& p = compiler.position;
  source_position start{column_of(p), compiler.line};
  p += 2;
  while (true) {
    char16_t c = unit_at(p);
    if (c == u'*' && unit_at(p + 1) == u'/') {
      p += 2;
      return;
    }
    if (c == u'\n') {
      compiler.line_start = static_cast<int64_t>(p);
      ++compiler.line;
    } else if (c == 0) {
      if (p + 1 >= compiler.source_length) {
        report_lexical_error("comment not closed", start);
        return;
      }
      report_lexical_error("illegal character", {column_of(p), compiler.line});
    }
    ++p;
  }
}

void read_token_from_source(token_record& t) {
  std::size_t& p = compiler.position;
  t.text = {};
  t.int_value = 0;
  t.float_value = 0;
  const char16_t* units = compiler.source;
  while (true) {
    char16_t c = units[p];  // p stays on the final 0 unit at the latest
    if (c == u' ') {
      ++p;
      while (units[p] == u' ') ++p;
      continue;
    }
    uint8_t kind = c < 128 ? unit_classes.classes[c] : static_cast<uint8_t>(UNIT_OTHER);
    if (kind == UNIT_WORD) {
      t.position = {column_of(p), compiler.line};
      read_word(t);
      return;
    }
    if (kind == UNIT_NEWLINE) {
      compiler.line_start = static_cast<int64_t>(p);
      ++compiler.line;
      ++p;
      continue;
    }
    if (kind == UNIT_DIGIT) {
      t.position = {column_of(p), compiler.line};
      read_number(t);
      return;
    }
    if (kind == UNIT_QUOTE) {
      t.position = {column_of(p), compiler.line};
      read_string(t);
      return;
    }
    if (kind == UNIT_ZERO) {
      if (p + 1 >= compiler.source_length) {
        ++compiler.line;
        t.code = TOKEN_END;
        t.position = {1, compiler.line};
        return;
      }
      report_lexical_error("illegal character", {column_of(p), compiler.line});
      ++p;
      continue;
    }
    if (kind == UNIT_CONTROL) {
      ++p;
      continue;
    }
    t.position = {column_of(p), compiler.line};
    if (c == u'/' && unit_at(p + 1) == u'/') {
      while (unit_at(p) != u'\n' && unit_at(p) != 0) ++p;
      continue;
    }
    if (c == u'/' && unit_at(p + 1) == u'*') {
      skip_block_comment();
      continue;
    }
    if (read_operator(t)) return;
    report_lexical_error("illegal token", t.position);
    ++p;
  }
}

}  // namespace

void set_compile_source(const char16_t* source, std::size_t length) {
  if (compiler.source != nullptr)
    compiler_fault("set_compile_source() : a source is installed already");
  if (length == 0 || source[length - 1] != 0)
    compiler_fault("set_compile_source() : source does not end in 0");
  compiler.source = source;
  compiler.source_length = length;
  compiler.position = 0;
  compiler.line_start = -1;
  compiler.line = 1;
  compiler.token = {};
  compiler.peeked = {};
  compiler.has_peek = false;
}

void read_next_token() {
  if (compiler.has_peek) {
    compiler.token = compiler.peeked;
    compiler.has_peek = false;
    return;
  }
  read_token_from_source(compiler.token);
}

void peek_next_token() {
  if (compiler.has_peek) return;
  read_token_from_source(compiler.peeked);
  compiler.has_peek = true;
}

void release_compile_source() {
  compiler.source = nullptr;
  compiler.source_length = 0;
  compiler.position = 0;
  compiler.token = {};
  compiler.peeked = {};
  compiler.has_peek = false;
}
