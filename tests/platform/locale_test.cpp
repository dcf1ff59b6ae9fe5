#include "platform/locale.h"

#include <gtest/gtest.h>

#include "tests/platform/temp_folder.h"

TEST(Locale, ParsesLanguageAndTerritory) {
  const struct {
    const char* value;
    const char* language;
    const char* territory;
  } cases[] = {
      {"fr_CH.UTF-8", "fr", "CH"},
      {"de_DE@euro", "de", "DE"},
      {"en", "en", ""},
      {"C", "", ""},
      {"POSIX", "", ""},
      {"C.UTF-8", "", ""},
      {"es_419.UTF-8", "es", "419"},
      {"", "", ""},
      {"EN_gb", "en", "gb"},
      {"1x_YY", "", ""},
  };
  for (const auto& c : cases) {
    locale_name l = parse_locale_name(c.value);
    EXPECT_EQ(l.language, c.language) << c.value;
    EXPECT_EQ(l.territory, c.territory) << c.value;
  }
  EXPECT_EQ(parse_locale_name(nullptr).language, "");
}

TEST(Locale, VariablesInOrder) {
  env_override all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
      lang("LANG", "de_AT.UTF-8");
  EXPECT_EQ(user_locale_name().language, "de");
  {
    env_override m("LC_MESSAGES", "fr_BE.UTF-8");
    EXPECT_EQ(user_locale_name().territory, "BE");
    env_override a("LC_ALL", "it_IT");
    EXPECT_EQ(user_locale_name().language, "it");
    env_override empty("LC_ALL", "");  // empty counts as unset
    EXPECT_EQ(user_locale_name().language, "fr");
  }
}
