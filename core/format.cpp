// The printf engine of format.h. One template serves 8-bit and 16-bit
// output; the arguments are read with va_arg in the order the format names
// them, and every conversion is rendered into small local buffers, so the
// engine neither allocates nor consults the locale.
#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>

namespace {

constexpr size_t piece_units = 512;
constexpr int max_float_precision = 350;

// Wrapped so that helpers can take the list by reference on every ABI.
struct arg_list {
  va_list ap;
};

template <class Unit>
struct emitter {
  int (*put)(void*, const Unit*, size_t);
  void* context;
  size_t fill = 0;
  int64_t total = 0;
  int stop = 0;
  Unit piece[piece_units];  // left uninitialised: only [0, fill) is ever read

  emitter(int (*p)(void*, const Unit*, size_t), void* c) : put(p), context(c) {}

  void flush() {
    if (fill == 0 || stop != 0) return;
    int r = put(context, piece, fill);
    total += static_cast<int64_t>(fill);
    fill = 0;
    if (r != 0) stop = r;
  }
  void unit(Unit u) {
    if (stop != 0) return;
    if (fill == piece_units) flush();
    piece[fill++] = u;
  }
  void repeat(Unit u, int64_t count) {
    for (int64_t i = 0; i < count && stop == 0; ++i) unit(u);
  }
  void bytes(const char* text, size_t count) {
    if constexpr (std::is_same_v<Unit, char>) {
      // Whole runs into the piece; flushed as it fills, as unit() would.
      while (count > 0 && stop == 0) {
        if (fill == piece_units) flush();
        if (stop != 0) return;
        size_t n = std::min(count, piece_units - fill);
        std::memcpy(piece + fill, text, n);
        fill += n;
        text += n;
        count -= n;
      }
    } else {
      for (size_t i = 0; i < count && stop == 0; ++i)
        unit(static_cast<Unit>(static_cast<unsigned char>(text[i])));
    }
  }
};

struct spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  int64_t width = 0;
  int64_t precision = -1;  // -1: none
  enum { none, hh, h, l, ll, z, j, t, i32, ld } size = none;
};

template <class Unit>
void pad_before(emitter<Unit>& e, const spec& s, int64_t length) {
  if (!s.left && s.width > length) e.repeat(Unit(' '), s.width - length);
}

template <class Unit>
void pad_after(emitter<Unit>& e, const spec& s, int64_t length) {
  if (s.left && s.width > length) e.repeat(Unit(' '), s.width - length);
}

long long fetch_signed(arg_list& a, const spec& s) {
  switch (s.size) {
    case spec::hh:
      return static_cast<signed char>(va_arg(a.ap, int));
    case spec::h:
      return static_cast<short>(va_arg(a.ap, int));
    case spec::l:
      return va_arg(a.ap, long);
    case spec::ll:
    case spec::ld:
      return va_arg(a.ap, long long);
    case spec::z:
    case spec::t:
      return va_arg(a.ap, ptrdiff_t);
    case spec::j:
      return static_cast<long long>(va_arg(a.ap, intmax_t));
    case spec::i32:
    case spec::none:
      break;
  }
  return va_arg(a.ap, int);
}

unsigned long long fetch_unsigned(arg_list& a, const spec& s) {
  switch (s.size) {
    case spec::hh:
      return static_cast<unsigned char>(va_arg(a.ap, unsigned));
    case spec::h:
      return static_cast<unsigned short>(va_arg(a.ap, unsigned));
    case spec::l:
      return va_arg(a.ap, unsigned long);
    case spec::ll:
    case spec::ld:
      return va_arg(a.ap, unsigned long long);
    case spec::z:
    case spec::t:
      return va_arg(a.ap, size_t);
    case spec::j:
      return static_cast<unsigned long long>(va_arg(a.ap, uintmax_t));
    case spec::i32:
    case spec::none:
      break;
  }
  return va_arg(a.ap, unsigned);
}

// Sign or radix prefix, zeros, digits, with the usual printf rules.
template <class Unit>
void emit_integer(emitter<Unit>& e, const spec& s, char conversion, arg_list& a) {
  bool negative = false;
  unsigned long long value;
  if (conversion == 'd' || conversion == 'i') {
    long long v = fetch_signed(a, s);
    negative = v < 0;
    value =
        negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  } else {
    value = fetch_unsigned(a, s);
  }
  unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[32];
  int count = 0;
  for (unsigned long long v = value; v != 0; v /= base) digits[count++] = digit_set[v % base];
  if (value == 0 && s.precision != 0) digits[count++] = '0';

  char prefix[2];
  int prefix_length = 0;
  if (negative)
    prefix[prefix_length++] = '-';
  else if ((conversion == 'd' || conversion == 'i') && s.plus)
    prefix[prefix_length++] = '+';
  else if ((conversion == 'd' || conversion == 'i') && s.blank)
    prefix[prefix_length++] = ' ';
  else if (s.alternate && base == 16 && value != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = conversion;
  }
  int64_t zeros = s.precision > count ? s.precision - count : 0;
  if (s.alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0')) zeros = 1;
  int64_t length = prefix_length + zeros + count;
  if (s.zero && !s.left && s.precision < 0 && s.width > length) {
    zeros += s.width - length;
    length = s.width;
  }
  pad_before(e, s, length);
  e.bytes(prefix, static_cast<size_t>(prefix_length));
  e.repeat(Unit('0'), zeros);
  while (count > 0) e.unit(static_cast<Unit>(digits[--count]));
  pad_after(e, s, length);
}

template <class Unit>
void emit_pointer(emitter<Unit>& e, const spec& s, arg_list& a) {
  uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(a.ap, void*));
  char digits[16];
  for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 15];
  pad_before(e, s, 16);
  e.bytes(digits, 16);
  pad_after(e, s, 16);
}

template <class Unit>
void emit_float(emitter<Unit>& e, const spec& s, char conversion, arg_list& a) {
  double value =
      s.size == spec::ld ? static_cast<double>(va_arg(a.ap, long double)) : va_arg(a.ap, double);
  int precision = s.precision < 0                     ? 6
                  : s.precision > max_float_precision ? max_float_precision
                                                      : static_cast<int>(s.precision);
  std::chars_format form = (conversion == 'f' || conversion == 'F') ? std::chars_format::fixed
                           : (conversion == 'e' || conversion == 'E')
                               ? std::chars_format::scientific
                               : std::chars_format::general;
  char text[720];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, form, precision);
  if (error != std::errc()) {
    end = text;
    *end++ = '?';
  }
  size_t length = static_cast<size_t>(end - text);
  if (conversion == 'F' || conversion == 'E' || conversion == 'G') {
    for (size_t i = 0; i < length; ++i)
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
  }
  const char* body = text;
  char sign = 0;
  if (length > 0 && text[0] == '-') {
    sign = '-';
    ++body;
    --length;
  } else if (s.plus) {
    sign = '+';
  } else if (s.blank) {
    sign = ' ';
  }
  int64_t total = static_cast<int64_t>(length) + (sign ? 1 : 0);
  int64_t zeros = 0;
  bool finite = length > 0 && body[0] >= '0' && body[0] <= '9';
  if (s.zero && !s.left && finite && s.width > total) zeros = s.width - total;
  pad_before(e, s, total + zeros);
  if (sign) e.unit(Unit(sign));
  e.repeat(Unit('0'), zeros);
  e.bytes(body, length);
  pad_after(e, s, total + zeros);
}

size_t bounded_length(const char* text, int64_t limit) {
  if (limit < 0) return std::strlen(text);
  const void* zero = std::memchr(text, 0, static_cast<size_t>(limit));
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - text)
              : static_cast<size_t>(limit);
}

size_t bounded_length(const char16_t* text, int64_t limit) {
  size_t n = 0;
  while ((limit < 0 || static_cast<int64_t>(n) < limit) && text[n] != 0) ++n;
  return n;
}

template <class Unit>
void emit_text_8(emitter<Unit>& e, const spec& s, const char* text) {
  if (!text) text = "(null)";
  size_t length = bounded_length(text, s.precision);
  pad_before(e, s, static_cast<int64_t>(length));
  e.bytes(text, length);
  pad_after(e, s, static_cast<int64_t>(length));
}

// UTF-16 text: copied as it is into 16-bit output, encoded as UTF-8 into
// 8-bit output (a first pass measures the bytes so the width can be met).
template <class Unit>
void emit_text_16(emitter<Unit>& e, const spec& s, std::u16string_view text) {
  if constexpr (std::is_same_v<Unit, char16_t>) {
    pad_before(e, s, static_cast<int64_t>(text.size()));
    for (char16_t u : text) e.unit(u);
    pad_after(e, s, static_cast<int64_t>(text.size()));
  } else {
    char encoded[4];
    size_t used = 0;
    int64_t length = 0;
    for (size_t i = 0; i < text.size(); i += used)
      length += utf16_to_utf8(text.substr(i), encoded, &used);
    pad_before(e, s, length);
    for (size_t i = 0; i < text.size(); i += used) {
      int n = utf16_to_utf8(text.substr(i), encoded, &used);
      e.bytes(encoded, static_cast<size_t>(n));
    }
    pad_after(e, s, length);
  }
}

template <class Unit>
const Unit* parse_number(const Unit* p, int64_t& value) {
  value = 0;
  while (*p >= Unit('0') && *p <= Unit('9')) {
    if (value < 100000000) value = value * 10 + (*p - Unit('0'));
    ++p;
  }
  return p;
}

template <class Unit>
int64_t run_engine(int (*put)(void*, const Unit*, size_t), void* context, const Unit* format,
                   va_list args) {
  emitter<Unit> e(put, context);
  arg_list a;
  va_copy(a.ap, args);
  const Unit* p = format;
  while (*p != 0 && e.stop == 0) {
    if (*p != Unit('%')) {
      if constexpr (std::is_same_v<Unit, char>) {
        // The literal run up to the next conversion, in one copy.
        size_t n = std::strcspn(p, "%");
        e.bytes(p, n);
        p += n;
      } else {
        e.unit(*p++);
      }
      continue;
    }
    const Unit* start = p++;
    spec s;
    for (;; ++p) {
      if (*p == Unit('-'))
        s.left = true;
      else if (*p == Unit('0'))
        s.zero = true;
      else if (*p == Unit('+'))
        s.plus = true;
      else if (*p == Unit(' '))
        s.blank = true;
      else if (*p == Unit('#'))
        s.alternate = true;
      else
        break;
    }
    if (*p == Unit('*')) {
      s.width = va_arg(a.ap, int);
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
      ++p;
    } else {
      p = parse_number(p, s.width);
    }
    if (*p == Unit('.')) {
      ++p;
      if (*p == Unit('*')) {
        s.precision = va_arg(a.ap, int);
        if (s.precision < 0) s.precision = -1;
        ++p;
      } else {
        p = parse_number(p, s.precision);
      }
    }
    if (p[0] == Unit('h') && p[1] == Unit('h'))
      s.size = spec::hh, p += 2;
    else if (p[0] == Unit('h'))
      s.size = spec::h, p += 1;
    else if (p[0] == Unit('l') && p[1] == Unit('l'))
      s.size = spec::ll, p += 2;
    else if (p[0] == Unit('l'))
      s.size = spec::l, p += 1;
    else if (p[0] == Unit('q'))
      s.size = spec::ll, p += 1;
    else if (p[0] == Unit('L'))
      s.size = spec::ld, p += 1;
    else if (p[0] == Unit('z'))
      s.size = spec::z, p += 1;
    else if (p[0] == Unit('j'))
      s.size = spec::j, p += 1;
    else if (p[0] == Unit('t'))
      s.size = spec::t, p += 1;
    else if (p[0] == Unit('I') && p[1] == Unit('6') && p[2] == Unit('4'))
      s.size = spec::ll, p += 3;
    else if (p[0] == Unit('I') && p[1] == Unit('3') && p[2] == Unit('2'))
      s.size = spec::i32, p += 3;
    else if (p[0] == Unit('I'))
      s.size = spec::z, p += 1;

    Unit c = *p;
    if (c != 0) ++p;
    switch (c) {
      case Unit('d'):
      case Unit('i'):
      case Unit('u'):
      case Unit('x'):
      case Unit('X'):
      case Unit('o'):
        emit_integer(e, s, static_cast<char>(c), a);
        break;
      case Unit('f'):
      case Unit('F'):
      case Unit('e'):
      case Unit('E'):
      case Unit('g'):
      case Unit('G'):
        emit_float(e, s, static_cast<char>(c), a);
        break;
      case Unit('p'):
        emit_pointer(e, s, a);
        break;
      case Unit('c'):
      case Unit('C'): {
        int value = va_arg(a.ap, int);
        bool wide = c == Unit('C') || s.size == spec::l;
        pad_before(e, s, 1);
        if (!wide) {
          e.unit(static_cast<Unit>(static_cast<unsigned char>(value)));
        } else if constexpr (std::is_same_v<Unit, char16_t>) {
          e.unit(static_cast<char16_t>(value));
        } else {
          char16_t unit = static_cast<char16_t>(value);
          char encoded[4];
          size_t used;
          e.bytes(encoded, static_cast<size_t>(
                               utf16_to_utf8(std::u16string_view(&unit, 1), encoded, &used)));
        }
        pad_after(e, s, 1);
        break;
      }
      case Unit('s'):
      case Unit('S'):
        if (c == Unit('S') || s.size == spec::l) {
          const char16_t* text = va_arg(a.ap, const char16_t*);
          if (!text) {
            spec plain = s;
            emit_text_8(e, plain, "(null)");
          } else {
            emit_text_16(e, s, std::u16string_view(text, bounded_length(text, s.precision)));
          }
        } else {
          emit_text_8(e, s, va_arg(a.ap, const char*));
        }
        break;
      case Unit('n'):
        (void)va_arg(a.ap, void*);
        break;
      case Unit('%'):
        e.unit(Unit('%'));
        break;
      default:
        // Unknown or cut short: written out as it stands.
        for (const Unit* q = start; q < p; ++q) e.unit(*q);
        break;
    }
  }
  va_end(a.ap);
  e.flush();
  return e.stop != 0 ? e.stop : e.total;
}

template <class Unit>
struct bounded_out {
  Unit* out;
  size_t capacity;
  size_t fill;
};

template <class Unit>
int put_bounded(void* context, const Unit* text, size_t count) {
  auto* b = static_cast<bounded_out<Unit>*>(context);
  size_t room = b->capacity - 1 - b->fill;
  size_t n = count < room ? count : room;
  std::memcpy(b->out + b->fill, text, n * sizeof(Unit));
  b->fill += n;
  return b->fill + 1 == b->capacity ? 1 : 0;  // full: no need to format further
}

template <class Unit>
int format_bounded(Unit* out, size_t capacity, const Unit* format, va_list args) {
  if (capacity == 0 || out == nullptr) return 0;
  bounded_out<Unit> b{out, capacity, 0};
  if (capacity > 1) run_engine<Unit>(put_bounded<Unit>, &b, format, args);
  out[b.fill] = 0;
  return static_cast<int>(b.fill);
}

template <class String>
int put_string(void* context, const typename String::value_type* text, size_t count) {
  static_cast<String*>(context)->append(text, count);
  return 0;
}

}  // namespace

int utf16_to_utf8(std::u16string_view units, char out[4], size_t* used) {
  char32_t c = units[0];
  *used = 1;
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (units.size() < 2) {
      out[0] = '?';
      return 1;
    }
    char32_t second = units[1];
    *used = 2;
    if (c > 0xDBFF || second < 0xDC00 || second > 0xDFFF) {
      out[0] = '?';
      return 1;
    }
    c = 0x10000 + ((c - 0xD800) << 10) + (second - 0xDC00);
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0xFFFE) {
    out[0] = '?';
    return 1;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

int64_t format_to_sink_v(format_put_8 put, void* context, const char* format, va_list args) {
  return run_engine<char>(put, context, format, args);
}

int64_t format_wide_to_sink_v(format_put_16 put, void* context, const char16_t* format,
                              va_list args) {
  return run_engine<char16_t>(put, context, format, args);
}

int format_text_v(char* out, size_t capacity, const char* format, va_list args) {
  return format_bounded<char>(out, capacity, format, args);
}

int format_text(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

int format_wide_text_v(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  return format_bounded<char16_t>(out, capacity, format, args);
}

int format_wide_text(char16_t* out, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_wide_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

std::string format_string_v(const char* format, va_list args) {
  std::string result;
  run_engine<char>(put_string<std::string>, &result, format, args);
  return result;
}

std::string format_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = format_string_v(format, args);
  va_end(args);
  return result;
}

std::u16string format_wide_string_v(const char16_t* format, va_list args) {
  std::u16string result;
  run_engine<char16_t>(put_string<std::u16string>, &result, format, args);
  return result;
}

std::u16string format_wide_string(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string result = format_wide_string_v(format, args);
  va_end(args);
  return result;
}
