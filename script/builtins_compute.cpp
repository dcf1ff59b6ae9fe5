// The built-ins that only compute (text, conversions, numbers, dates, the
// per-script timers) and the small ones the machine answers itself (keys,
// the object's own state, ports, the server's id). Arguments are popped last
// first; a string result's destination and capacity lie below them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/text_compare.h"
#include "core/time.h"
#include "core/trace.h"
#include "emoticons/emoticons.h"
#include "script/builtin_call.h"
#include "script/builtin_math.h"

namespace {

using destination = string_destination;

int bad_argument(pcode_machine& m, const char* text) {
  set_builtin_error(*m.context, "error: %s\n", text);
  return E_BAD_ARGUMENT;
}

// Pops a string argument; false on a damaged address (the machine faults).
bool pop_string(pcode_machine& m, std::u16string& text) {
  return m.read_string(m.pop_address(), text);
}

int finish_string(pcode_machine& m, const destination& d, std::u16string_view text) {
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, text);
}

std::u16string ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// ---- strings ----

int cmd_concat(pcode_machine& m) {
  std::u16string left, right;
  pop_string(m, right);
  pop_string(m, left);
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (2 * (uint64_t(left.size()) + right.size()) + 2 > d.capacity) return E_STRING_TOO_LONG;
  return finish_string(m, d, left + right);
}

// The capacity is measured against the text as given: the result is never
// longer.
int cmd_resolve_icons(pcode_machine& m) {
  std::u16string value;
  pop_string(m, value);
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (2 * uint64_t(value.size()) + 2 > d.capacity) return E_STRING_TOO_LONG;
  std::u16string text;
  resolve_emoticon_codes(text, value);
  return finish_string(m, d, text);
}

int cmd_len(pcode_machine& m) {
  std::u16string s;
  pop_string(m, s);
  m.push_int(int32_t(s.size()));
  return 0;
}

int cmd_chr(pcode_machine& m) {
  int32_t codes[16];
  int n = m.count_ints;
  for (int i = n - 1; i >= 0; --i) codes[i] = m.pop_int();
  destination d = pop_string_destination(m);
  std::u16string text;
  for (int i = 0; i < n; ++i) {
    if (codes[i] < 0 || codes[i] > 65535)
      return bad_argument(m, "chr : character code out of range");
    text.push_back(char16_t(codes[i]));
  }
  return finish_string(m, d, text);
}

// Reads the one unit in place: a copy of the string would make a loop over
// its characters quadratic.
int cmd_asc(pcode_machine& m) {
  int32_t index = m.count_ints >= 1 ? m.pop_int() : 1;
  const uint32_t address = m.pop_address();
  const uint8_t* p = m.bytes(address, 2, false);
  if (p == nullptr) return 0;
  const uint32_t length = load_u16(p);
  p = m.bytes(address, 2 + 2 * length, false);
  if (p == nullptr || m.fault) return 0;
  if (index < 1 || uint32_t(index) > length) return bad_argument(m, "asc : index out of range");
  m.push_int(load_u16(p + 2 * uint32_t(index)));
  return 0;
}

int cmd_left_right(pcode_machine& m, bool left) {
  int32_t count = m.pop_int();
  std::u16string s;
  pop_string(m, s);
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (count < 0 || uint32_t(count) > s.size())
    return bad_argument(m, left ? "left : bad count" : "right : bad count");
  return finish_string(m, d, left ? s.substr(0, count) : s.substr(s.size() - count));
}
int cmd_left(pcode_machine& m) { return cmd_left_right(m, true); }
int cmd_right(pcode_machine& m) { return cmd_left_right(m, false); }

int cmd_mid(pcode_machine& m) {
  bool counted = m.count_ints >= 2;
  int32_t count = counted ? m.pop_int() : 0;
  int32_t index = m.pop_int();
  std::u16string s;
  pop_string(m, s);
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  int64_t length = int64_t(s.size());
  if (index < 1 || index > length + 1) return bad_argument(m, "mid : bad index");
  if (!counted) count = int32_t(length - index + 1);
  if (count < 0 || count > length || count > length - index + 1)
    return bad_argument(m, "mid : bad count");
  return finish_string(m, d, s.substr(index - 1, count));
}

int cmd_pos(pcode_machine& m) {
  std::u16string phrase, word;
  pop_string(m, word);
  pop_string(m, phrase);
  std::size_t at = phrase.find(word);
  m.push_int(at == std::u16string::npos ? 0 : int32_t(at + 1));
  return 0;
}

int cmd_dup(pcode_machine& m) {
  int32_t count = m.pop_int();
  std::u16string s;
  pop_string(m, s);
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (count < 0 || count > 1024) return bad_argument(m, "dup : bad count");
  if (2 * uint64_t(s.size()) * uint64_t(count) + 2 > d.capacity) return E_STRING_TOO_LONG;
  std::u16string text;
  for (int32_t i = 0; i < count; ++i) text += s;
  return finish_string(m, d, text);
}

}  // namespace

// Accents are folded (core's table) before a case change.
char16_t lower_char(char16_t c) {
  c = fold_accented_letter(c);
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

namespace {

int cmd_case(pcode_machine& m, bool upper) {
  std::u16string s;
  pop_string(m, s);
  destination d = pop_string_destination(m);
  for (char16_t& c : s) {
    if (upper) {
      c = fold_accented_letter(c);
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    } else {
      c = lower_char(c);
    }
  }
  return finish_string(m, d, s);
}
int cmd_upper(pcode_machine& m) { return cmd_case(m, true); }
int cmd_lower(pcode_machine& m) { return cmd_case(m, false); }

int cmd_trim_sides(pcode_machine& m, bool start, bool end) {
  std::u16string s;
  pop_string(m, s);
  destination d = pop_string_destination(m);
  std::size_t a = 0, b = s.size();
  if (start) {
    while (a < b && s[a] == u' ') ++a;
  }
  if (end) {
    while (b > a && s[b - 1] == u' ') --b;
  }
  return finish_string(m, d, std::u16string_view(s).substr(a, b - a));
}
int cmd_trim(pcode_machine& m) { return cmd_trim_sides(m, true, true); }
int cmd_ltrim(pcode_machine& m) { return cmd_trim_sides(m, true, false); }
int cmd_rtrim(pcode_machine& m) { return cmd_trim_sides(m, false, true); }

// ---- conversions ----

int cmd_itos(pcode_machine& m) {
  std::u16string filler = u" ";
  if (m.count_addresses >= 1) pop_string(m, filler);
  int32_t width = m.count_ints >= 2 ? m.pop_int() : 0;
  int32_t value = m.pop_int();
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (width < 0 || width > 1024) return bad_argument(m, "itos : bad width");
  if (filler.size() != 1) return bad_argument(m, "itos : filler must be one character");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  std::u16string text = ascii(digits);
  std::size_t field = std::max<std::size_t>(text.size(), std::size_t(width));
  std::u16string out(field, filler[0]);
  std::copy(text.begin(), text.end(), out.end() - text.size());
  if (filler[0] == u'0' && value < 0) {
    out[field - text.size()] = u'0';
    out[0] = u'-';
  }
  return finish_string(m, d, out);
}

int cmd_ftos(pcode_machine& m) {
  int32_t decimals = m.count_ints >= 3 ? m.pop_int() : 5;
  int32_t width = m.count_ints >= 2 ? m.pop_int() : 0;
  float value = m.pop_float();
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (width < 0 || width > 1024) return bad_argument(m, "ftos : bad width");
  if (decimals < 0 || decimals > 10) return bad_argument(m, "ftos : bad number of decimals");
  char text[1100];
  std::snprintf(text, sizeof text, "%*.*f", int(width), int(decimals), double(value));
  return finish_string(m, d, ascii(text));
}

int cmd_btos(pcode_machine& m) {
  int32_t width = m.count_ints >= 2 ? m.pop_int() : 0;
  int32_t value = m.pop_int();
  destination d = pop_string_destination(m);
  if (m.fault) return 0;
  if (width < 0 || width > 1024) return bad_argument(m, "btos : bad width");
  std::u16string text = value != 0 ? u"true" : u"false";
  if (text.size() < std::size_t(width)) text.resize(width, u' ');
  return finish_string(m, d, text);
}

bool is_white(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The text without the white space around it, in ASCII; false when it holds
// anything outside ASCII.
bool trimmed_ascii(const std::u16string& s, std::string& out) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_white(s[a])) ++a;
  while (b > a && is_white(s[b - 1])) --b;
  out.clear();
  for (std::size_t i = a; i < b; ++i) {
    if (s[i] >= 128) return false;
    out.push_back(char(s[i]));
  }
  return true;
}

int cmd_stob(pcode_machine& m) {
  std::u16string s;
  pop_string(m, s);
  if (m.fault) return 0;
  std::string t;
  if (!trimmed_ascii(s, t)) return bad_argument(m, "stob : not a bool");
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  if (t != "true" && t != "false") return bad_argument(m, "stob : not a bool");
  m.push_int(t == "true");
  return 0;
}

int cmd_stoi(pcode_machine& m) {
  std::u16string s;
  pop_string(m, s);
  if (m.fault) return 0;
  std::string t;
  if (!trimmed_ascii(s, t)) return bad_argument(m, "stoi : not an int");
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return bad_argument(m, "stoi : not an int");
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return bad_argument(m, "stoi : not an int");
    v = v * 10 + (t[i] - '0');
    if (v > 2147483648LL) return bad_argument(m, "stoi : out of the int range");
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return bad_argument(m, "stoi : out of the int range");
  m.push_int(int32_t(v));
  return 0;
}

int cmd_stof(pcode_machine& m) {
  std::u16string s;
  pop_string(m, s);
  if (m.fault) return 0;
  std::string t;
  if (!trimmed_ascii(s, t)) return bad_argument(m, "stof : not a float");
  // Sign, digits with at most one point, an optional exponent; no words.
  std::size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool point = false;
  for (; i < t.size() && ((t[i] >= '0' && t[i] <= '9') || (t[i] == '.' && !point)); ++i) {
    if (t[i] == '.')
      point = true;
    else
      ++digits;
  }
  if (digits == 0) return bad_argument(m, "stof : not a float");
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return bad_argument(m, "stof : not a float");
  }
  if (i != t.size()) return bad_argument(m, "stof : not a float");
  m.push_float(std::strtof(t.c_str(), nullptr));
  return 0;
}

int cmd_itof(pcode_machine& m) {
  m.push_float(builtin_itof(m.pop_int()));
  return 0;
}

int cmd_ftoi(pcode_machine& m) {
  float v = m.pop_float();
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) {
    set_builtin_error(*m.context, "error: ftoi : value out of the int range\n");
    return E_OVERFLOW;
  }
  m.push_int(int32_t(v));
  return 0;
}

// ---- numbers ----

int cmd_abs(pcode_machine& m) {
  int32_t v = m.pop_int();
  m.push_int(v < 0 ? int32_t(0u - uint32_t(v)) : v);
  return 0;
}

int cmd_min_max(pcode_machine& m, bool max) {
  int32_t best = m.pop_int();
  for (int i = 1; i < m.count_ints; ++i) {
    int32_t v = m.pop_int();
    if (max ? v > best : v < best) best = v;
  }
  m.push_int(best);
  return 0;
}
int cmd_min(pcode_machine& m) { return cmd_min_max(m, false); }
int cmd_max(pcode_machine& m) { return cmd_min_max(m, true); }

uint32_t random_u32() {
  uint32_t r;
  random_bytes(&r, sizeof r);
  return r;
}

int cmd_rnd(pcode_machine& m) {
  int32_t b = m.pop_int();
  int32_t a = m.pop_int();
  if (a > b) return bad_argument(m, "rnd : a > b");
  // b - a + 1 reaches 2^32 over the whole int range: count it in 64 bits.
  uint64_t range = uint64_t(int64_t(b) - int64_t(a) + 1);
  m.push_int(int32_t(int64_t(a) + int64_t(random_u32() % range)));
  return 0;
}

int cmd_frnd(pcode_machine& m) {
  m.push_float(float(random_u32() >> 8) / 16777216.0f);
  return 0;
}

constexpr double degrees = builtin_degrees;

int cmd_fabs(pcode_machine& m) {
  m.push_float(std::fabs(m.pop_float()));
  return 0;
}
int cmd_sin(pcode_machine& m) {
  m.push_float(builtin_sin(m.pop_float()));
  return 0;
}
int cmd_cos(pcode_machine& m) {
  m.push_float(builtin_cos(m.pop_float()));
  return 0;
}
int cmd_sqrt(pcode_machine& m) {
  float v = m.pop_float();
  if (v < 0.0f) return bad_argument(m, "sqrt : negative value");
  m.push_float(builtin_sqrt(v));
  return 0;
}
int cmd_trunc(pcode_machine& m) {
  m.push_float(std::floor(m.pop_float()));
  return 0;
}
int cmd_round(pcode_machine& m) {
  m.push_float(std::nearbyint(m.pop_float()));
  return 0;
}

int cmd_fmin_fmax(pcode_machine& m, bool max) {
  float best = m.pop_float();
  for (int i = 1; i < m.count_ints; ++i) {
    float v = m.pop_float();
    if (max ? v > best : v < best) best = v;
  }
  m.push_float(best);
  return 0;
}
int cmd_fmin(pcode_machine& m) { return cmd_fmin_fmax(m, false); }
int cmd_fmax(pcode_machine& m) { return cmd_fmin_fmax(m, true); }

int cmd_atan2(pcode_machine& m) {
  float x = m.pop_float();
  float y = m.pop_float();
  m.push_float(float(std::atan2(double(y), double(x)) / degrees));
  return 0;
}

// ---- dates ----

struct script_date {
  int32_t field[7];  // year, month, day, hour, min, sec, msec
};

bool read_date(pcode_machine& m, uint32_t address, int fields, script_date& d) {
  const uint8_t* p = m.bytes(address, 4 * fields, false);
  if (p == nullptr) return false;
  for (int i = 0; i < fields; ++i) d.field[i] = int32_t(load_u32(p + 4 * i));
  return true;
}

void write_date(pcode_machine& m, uint32_t address, int fields, const script_date& d) {
  uint8_t* p = m.bytes(address, 4 * fields, true);
  if (p == nullptr) return;
  for (int i = 0; i < fields; ++i) store_u32(p + 4 * i, uint32_t(d.field[i]));
}

bool valid_day(const script_date& d) {
  return d.field[0] >= 1901 && d.field[0] <= 9999 && d.field[1] >= 1 && d.field[1] <= 12 &&
         is_valid_date(d.field[2], d.field[1], d.field[0]);
}

int cmd_now_fields(pcode_machine& m, int fields) {
  uint32_t address = m.pop_address();
  date_time_record r{};
  get_utc_date_time(r);
  script_date d{{r.year, r.month, r.day, r.hour, r.minute, r.second, r.milliseconds}};
  write_date(m, address, fields, d);
  return 0;
}
int cmd_now_obsolete(pcode_machine& m) { return cmd_now_fields(m, 6); }
int cmd_now(pcode_machine& m) { return cmd_now_fields(m, 7); }

int cmd_day_number(pcode_machine& m, bool weekday) {
  script_date d;
  if (!read_date(m, m.pop_address(), 3, d)) return 0;
  if (!valid_day(d))
    return bad_argument(m,
                        weekday ? "weekday : invalid date" : "nb_days_since_1901 : invalid date");
  int32_t n = date_to_day_number(d.field[2], d.field[1], d.field[0]);
  m.push_int(weekday ? (n + 1) % 7 + 1 : n);
  return 0;
}
int cmd_weekday(pcode_machine& m) { return cmd_day_number(m, true); }
int cmd_nb_days_since_1901(pcode_machine& m) { return cmd_day_number(m, false); }

int cmd_add_seconds_fields(pcode_machine& m, int fields) {
  int64_t s = m.pop_int();
  uint32_t source = m.pop_address();
  uint32_t target = m.pop_address();
  script_date d;
  if (!read_date(m, source, fields, d)) return 0;
  if (!valid_day(d) || d.field[3] < 0 || d.field[3] > 23 || d.field[4] < 0 || d.field[4] > 59 ||
      d.field[5] < 0 || d.field[5] > 59 || (fields == 7 && (d.field[6] < 0 || d.field[6] > 999))) {
    return bad_argument(m, "add_seconds : invalid date");
  }
  int64_t days = s >= 0 ? s / 86400 : -((-s) / 86400);
  s = s >= 0 ? s % 86400 : -((-s) % 86400);
  s += int64_t(d.field[3]) * 3600 + d.field[4] * 60 + d.field[5];
  while (s < 0) {
    --days;
    s += 86400;
  }
  while (s >= 86400) {
    ++days;
    s -= 86400;
  }
  int64_t n = date_to_day_number(d.field[2], d.field[1], d.field[0]) + days;
  // The calendar ends in 1901 and 9999; a result beyond is refused.
  if (n < 0 || n > last_day_number) return bad_argument(m, "add_seconds : date out of range");
  int day, month, year;
  day_number_to_date(day_number(n), day, month, year);
  d.field[0] = year;
  d.field[1] = month;
  d.field[2] = day;
  d.field[3] = int32_t(s / 3600);
  d.field[4] = int32_t(s / 60 % 60);
  d.field[5] = int32_t(s % 60);
  write_date(m, target, fields, d);
  return 0;
}
int cmd_add_seconds_obsolete(pcode_machine& m) { return cmd_add_seconds_fields(m, 6); }
int cmd_add_seconds(pcode_machine& m) { return cmd_add_seconds_fields(m, 7); }

// ---- timers ----

int cmd_start_timer(pcode_machine& m) {
  float seconds = m.pop_float();
  int32_t nr = m.pop_int();
  if (nr < 0 || nr > 15) return bad_argument(m, "start_timer : timer number must be 0 to 15");
  if (std::isnan(seconds)) return bad_argument(m, "start_timer : bad delay");
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->script_clock_now == nullptr || w->set_timer == nullptr) {
    trace_printf("script %u/%u: start_timer without a timer table\n", m.context->object_id,
                 m.context->item_nr);
    return E_INTERN_ERROR;
  }
  double units = double(seconds) * 10000000.0;
  if (units > 9.0e18) units = 9.0e18;
  if (units < -9.0e18) units = -9.0e18;
  uint8_t id[8];
  m.context->script_id(id);
  int r = w->set_timer(w->user, id, uint32_t(nr), w->script_clock_now(w->user) + int64_t(units));
  if (r < 0) {
    trace_printf("script %u/%u: timer table write failed (%d)\n", m.context->object_id,
                 m.context->item_nr, r);
    return E_INTERN_ERROR;
  }
  return 0;
}

// ---- carried out by the machine itself ----

int cmd_delete_object(pcode_machine& m) {
  m.context->remove_object = true;
  return builtin_end_run;
}

int cmd_begin_move_obsolete(pcode_machine&) { return E_BAD_SEQUENCE; }

int compare_records(pcode_machine& m, uint32_t size, bool null_test) {
  const uint8_t* b = m.bytes(m.pop_address(), size, false);
  if (null_test) {
    if (b == nullptr) return 0;
    bool zero = true;
    for (uint32_t i = 0; i < size; ++i) zero = zero && b[i] == 0;
    m.push_int(zero);
    return 0;
  }
  const uint8_t* a = m.bytes(m.pop_address(), size, false);
  if (a == nullptr || b == nullptr) return 0;
  m.push_int(std::memcmp(a, b, size) == 0);
  return 0;
}
int cmd_same_key(pcode_machine& m) { return compare_records(m, 16, false); }
int cmd_is_null_key(pcode_machine& m) { return compare_records(m, 16, true); }
int cmd_same_pid(pcode_machine& m) { return compare_records(m, 8, false); }

int cmd_block_avatar(pcode_machine& m) {
  (void)m.pop_address();
  (void)m.pop_int();
  (void)m.pop_address();
  return 0;
}

int cmd_is_worn(pcode_machine& m) {
  m.push_int(m.context->object_id >= attachment_id_first);
  return 0;
}

int cmd_unwear_object0(pcode_machine& m) {
  if (m.context->object_id < attachment_id_first) {
    set_builtin_error(*m.context, "error: allowed only for worn object\n");
    return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
  }
  m.context->remove_object = true;
  return builtin_end_run;
}

uint32_t udp_port(pcode_machine& m) {
  return m.context->world != nullptr ? m.context->world->udp_port : 0;
}
int cmd_server_udp_port(pcode_machine& m) {
  m.push_int(int32_t(udp_port(m)));
  return 0;
}
int cmd_server_tcp_port(pcode_machine& m) {
  uint32_t port = udp_port(m);
  m.push_int(port == 13000 ? 80 : int32_t(port));
  return 0;
}

int cmd_control_vehicle_obsolete(pcode_machine& m) {
  set_builtin_error(*m.context, "error: obsolete function\n");
  return E_BAD_ARGUMENT;
}

int cmd_get_kerova_id(pcode_machine& m) {
  uint8_t* p = m.bytes(m.pop_address(), 8, true);
  if (p == nullptr) return 0;
  static const uint8_t none[8] = {};
  std::memcpy(p, m.context->world != nullptr ? m.context->world->kerova_id : none, 8);
  return 0;
}

const builtin_binding computing[] = {
    {u"$concat", cmd_concat},
    {u"itos", cmd_itos},
    {u"ftos", cmd_ftos},
    {u"btos", cmd_btos},
    {u"stob", cmd_stob},
    {u"stoi", cmd_stoi},
    {u"stof", cmd_stof},
    {u"itof", cmd_itof},
    {u"ftoi", cmd_ftoi},
    {u"len", cmd_len},
    {u"chr", cmd_chr},
    {u"asc", cmd_asc},
    {u"left", cmd_left},
    {u"right", cmd_right},
    {u"mid", cmd_mid},
    {u"pos", cmd_pos},
    {u"dup", cmd_dup},
    {u"upper", cmd_upper},
    {u"lower", cmd_lower},
    {u"trim", cmd_trim},
    {u"ltrim", cmd_ltrim},
    {u"rtrim", cmd_rtrim},
    {u"resolve_icons", cmd_resolve_icons},
    {u"$now", cmd_now_obsolete},
    {u"weekday", cmd_weekday},
    {u"$add_seconds", cmd_add_seconds_obsolete},
    {u"nb_days_since_1901", cmd_nb_days_since_1901},
    {u"abs", cmd_abs},
    {u"min", cmd_min},
    {u"max", cmd_max},
    {u"rnd", cmd_rnd},
    {u"frnd", cmd_frnd},
    {u"fabs", cmd_fabs},
    {u"sin", cmd_sin},
    {u"cos", cmd_cos},
    {u"sqrt", cmd_sqrt},
    {u"trunc", cmd_trunc},
    {u"round", cmd_round},
    {u"fmin", cmd_fmin},
    {u"fmax", cmd_fmax},
    {u"atan2", cmd_atan2},
    {u"start_timer", cmd_start_timer},
    {u"now", cmd_now},
    {u"add_seconds", cmd_add_seconds},
};

const builtin_binding machine_own[] = {
    {u"delete_object", cmd_delete_object},
    {u"$bm", cmd_begin_move_obsolete},
    {u"same_key", cmd_same_key},
    {u"block_avatar", cmd_block_avatar},
    {u"is_worn", cmd_is_worn},
    {u"$uwo", cmd_unwear_object0},
    {u"is_null_key", cmd_is_null_key},
    {u"server_udp_port", cmd_server_udp_port},
    {u"server_tcp_port", cmd_server_tcp_port},
    {u"$cv", cmd_control_vehicle_obsolete},
    {u"get_kerova_id", cmd_get_kerova_id},
    {u"same_pid", cmd_same_pid},
};

}  // namespace

std::span<const builtin_binding> computing_builtin_bindings() { return computing; }
std::span<const builtin_binding> machine_builtin_bindings() { return machine_own; }
