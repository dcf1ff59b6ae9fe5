// The user's language, country and computer name. Languages carry the
// system's numbers (primary language and country variant) so that callers
// keep comparing with the values they know.
#include <cstring>

#include "core/os_services.h"
#include "platform/host.h"
#include "platform/locale.h"

int interface_language = 1;

namespace {

struct language_row {
  const char* code;
  int primary;
};

// ISO 639 codes and the system's primary language numbers.
const language_row languages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
    {"he", 0x0d}, {"hu", 0x0e}, {"is", 0x0f}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1a}, {"sk", 0x1b}, {"sq", 0x1c},
    {"sv", 0x1d}, {"th", 0x1e}, {"tr", 0x1f}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29},
    {"vi", 0x2a}, {"hy", 0x2b}, {"eu", 0x2d}, {"mk", 0x2f}, {"af", 0x36}, {"ka", 0x37},
    {"hi", 0x39}, {"ga", 0x3c}, {"ms", 0x3e}, {"kk", 0x3f}, {"sw", 0x41}, {"gl", 0x56},
    {"cy", 0x52},
};

struct variant_row {
  int primary;
  const char* territory;
  int sublanguage;
};

// Country variants that differ from the main one (1).
const variant_row variants[] = {
    {0x0c, "BE", 2},  {0x0c, "CA", 3},  {0x0c, "CH", 4}, {0x0c, "LU", 5}, {0x0c, "MC", 6},
    {0x07, "CH", 2},  {0x07, "AT", 3},  {0x07, "LU", 4}, {0x07, "LI", 5}, {0x09, "GB", 2},
    {0x09, "AU", 3},  {0x09, "CA", 4},  {0x09, "NZ", 5}, {0x09, "IE", 6}, {0x09, "ZA", 7},
    {0x09, "IN", 16}, {0x09, "SG", 18}, {0x0a, "MX", 2}, {0x0a, "ES", 3}, {0x0a, "AR", 11},
    {0x10, "CH", 2},  {0x13, "BE", 2},  {0x16, "PT", 2}, {0x1d, "FI", 2}, {0x04, "CN", 2},
    {0x04, "HK", 3},  {0x04, "SG", 4},
};

}  // namespace

user_language get_user_language() {
  locale_name loc = user_locale_name();
  if (loc.language.empty()) return {0x09, 1};  // no locale chosen: the program's own language
  int primary = 0;
  for (const language_row& row : languages)
    if (loc.language == row.code) primary = row.primary;
  if (primary == 0) return {0, 0};  // a language the system has no number for
  int sub = 1;
  for (const variant_row& row : variants)
    if (row.primary == primary && loc.territory == row.territory) sub = row.sublanguage;
  return {primary, sub};
}

void choose_interface_language() {
  int primary = get_user_language().primary;
  interface_language = primary == 0x0c ? 0 : primary == 0x07 ? 2 : 1;
}

void get_user_country(std::array<char16_t, 3>& country) {
  country.fill(0);
  std::string t = user_locale_name().territory;
  // Only a two-letter code fits with its terminating zero; region numbers such as 419 do not.
  if (t.size() != 2) return;
  for (size_t i = 0; i < 2; ++i) {
    char c = t[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') {
      country.fill(0);
      return;
    }
    country[i] = static_cast<char16_t>(c);
  }
}

void get_computer_name(std::array<char, 32>& name) {
  name.fill(0);
  std::string host = host_computer_name();
  std::memcpy(name.data(), host.data(),
              host.size() < name.size() - 1 ? host.size() : name.size() - 1);
}
