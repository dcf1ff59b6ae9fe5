#include "core/little_endian.h"
#include "core/user_name.h"

namespace {

constexpr size_t name_units = 24;

struct name_writer {
  char16_t* out;
  size_t length = 0;

  void put(char16_t c) {
    if (length < user_name_max) out[length++] = c;
  }
  // The name stops at its first zero unit or after 24 units (a full field has none).
  void put_name_with_number(const uint8_t* block) {
    for (size_t i = 0; i < name_units; ++i) {
      char16_t c = static_cast<char16_t>(block[2 * i] | (block[2 * i + 1] << 8));
      if (c == 0) break;
      put(c);
    }
    uint32_t number = load_u32(block + 2 * name_units);
    if (number == 0) return;
    char16_t digits[10];
    int n = 0;
    while (number != 0) {
      digits[n++] = static_cast<char16_t>(u'0' + number % 10);
      number /= 10;
    }
    while (n > 0) put(digits[--n]);
  }
};

}  // namespace

size_t format_user_name(char16_t out[user_name_max + 1],
                        std::span<const uint8_t, user_names_block_size> names) {
  name_writer w{out};
  w.put_name_with_number(names.data());
  const uint8_t* previous = names.data() + 52;
  if (previous[0] != 0 || previous[1] != 0) {
    w.put(u' ');
    w.put(u'(');
    w.put_name_with_number(previous);
    w.put(u')');
  }
  out[w.length] = 0;
  return w.length;
}
