#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

locale_name parse_locale_name(const char* value) {
  locale_name out;
  if (!value) return out;
  std::string_view v = value;
  v = v.substr(0, v.find_first_of(".@"));
  size_t us = v.find('_');
  std::string_view lang = v.substr(0, us);
  if (lang == "C" || lang == "POSIX") return out;
  for (char c : lang) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return locale_name{};
    out.language += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (us != std::string_view::npos) out.territory = v.substr(us + 1);
  return out;
}

locale_name user_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return parse_locale_name(value);
  }
  return {};
}
