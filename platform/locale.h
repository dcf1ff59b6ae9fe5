// The user's locale as the environment gives it: LC_ALL, then LC_MESSAGES,
// then LANG (the first that is set and not empty), in the form
// language[_TERRITORY][.codeset][@modifier].
#pragma once

#include <string>

struct locale_name {
  std::string language;   // lower case, "" when unknown ("C", "POSIX" or unset)
  std::string territory;  // as written, "" when none
};

// Splits a locale value into its language and territory.
locale_name parse_locale_name(const char* value);
// The user's locale from the environment.
locale_name user_locale_name();
