// The rule for profile names.
#include <gtest/gtest.h>

#include "client/app/client_settings.h"

TEST(user_name_test, accepted_and_refused_names) {
  struct name_case {
    std::u16string name;
    bool allow;
    bool valid;
  } cases[] = {
      {u"Anna", false, true},
      {u"Anna-Lena", false, true},
      {u"Anna Lena", false, true},
      {u"O'Brien", false, true},
      {u"J\u00f6rg", false, true},
      {u"\u00c0\u00d6\u00d8\u00f6\u00f8\u00ff", false, true},
      {u"Anna-", false, false},
      {u"-Anna", false, false},
      {u"Anna  Lena", false, false},
      {u"Anna2", false, false},
      {u"Anna!", false, false},
      {u"A\u00d7b", false, false},  // the multiplication sign sits between the letter ranges
      {u"A\u00f7b", false, false},
      {u"", false, false},
      {u"Administrator", false, false},
      {u"myADMINistratorX", false, false},
      {u"administrato", false, true},
      {u"Anna-", true, true},
      {u"-Anna", true, true},
      {u"", true, true},
      {u"x administrator", true, false},
      {u"Anna2", true, false},
      // Only the first 24 units count: the digit after them is not seen.
      {std::u16string(24, u'a') + u"1", false, true},
      {std::u16string(23, u'a') + u"-1", false, false},
      // The name ends at its first zero.
      {std::u16string(u"Ann\0a1", 6), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_user_name(c.allow, c.name), c.valid)
        << std::string(c.name.begin(), c.name.end()) << " allow=" << c.allow;
  }
}
