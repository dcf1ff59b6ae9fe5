// The three-language text table: the form of the interface language, the
// table's check on planted faults, and the UTF-16 forms.
#include "client/ui/ui_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/os_services.h"

namespace {

class ui_texts_test : public ::testing::Test {
 protected:
  void TearDown() override { interface_language = saved; }
  int saved = interface_language;
};

TEST_F(ui_texts_test, the_interface_language_picks_the_form) {
  struct row {
    int language;
    const char* text;
  };
  const row cases[] = {
      {0, " Ce serveur semble mort."},
      {1, " This server seems to be dead."},
      {2, " Dieser Server scheint tot zu sein."},
      {3, " This server seems to be dead."},  // any other language: English
      {-1, " This server seems to be dead."},
  };
  for (const row& c : cases) {
    interface_language = c.language;
    EXPECT_STREQ(text_in_language(TEXT_SERVER_DEAD), c.text) << c.language;
  }
}

TEST_F(ui_texts_test, the_wide_form_decodes_the_texts_letters) {
  interface_language = 2;
  EXPECT_EQ(text16_in_language(TEXT_NO_SUCH_SERVER),
            u" Dieser Server existiert nicht, bitte w\u00e4hlen Sie einen anderen.");
  interface_language = 0;
  EXPECT_EQ(text16_in_language(TEXT_TITLE_CONNECT), u"Connexion");
  EXPECT_EQ(utf16_of_utf8("\xe2\x82\xac 5"), u"\u20ac 5");
  // A cut sequence and a stray continuation byte: one replacement per byte.
  EXPECT_EQ(utf16_of_utf8("a\xc3"), u"a\ufffd");
  EXPECT_EQ(utf16_of_utf8("\x80z"), u"\ufffdz");
  EXPECT_EQ(utf16_of_utf8("\xf0\x9f\x98\x80"), u"\ufffd\ufffd\ufffd\ufffd");
}

using table = std::array<ui_text_row, UI_TEXT_COUNT>;

table copy_of_table() {
  table t{};
  std::span<const ui_text_row> rows = ui_text_table();
  EXPECT_EQ(rows.size(), t.size());
  std::copy_n(rows.begin(), std::min(rows.size(), t.size()), t.begin());
  return t;
}

TEST(ui_text_table, every_id_has_its_row_in_order) {
  table t = copy_of_table();
  EXPECT_TRUE(ui_text_rows_in_order(t));
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].id, i);
}

TEST(ui_text_table, the_check_finds_planted_faults) {
  table swapped = copy_of_table();
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(ui_text_rows_in_order(swapped));

  table twice = copy_of_table();
  twice[2].id = twice[1].id;
  EXPECT_FALSE(ui_text_rows_in_order(twice));

  table t = copy_of_table();
  EXPECT_FALSE(ui_text_rows_in_order(std::span<const ui_text_row>(t).first(t.size() - 1)));

  table missing_form = copy_of_table();
  missing_form[3].german = nullptr;
  EXPECT_FALSE(ui_text_rows_in_order(missing_form));

  const char* bad_forms[] = {
      "bloqu\xc3",         // cut short
      "bloqu\xa9",         // a continuation byte without its start
      "\xc0\xa9",          // overlong two-byte form
      "\xe0\x80\xa9",      // overlong three-byte form
      "\xed\xa0\x80",      // a surrogate
      "\xf0\x9f\x98\x80",  // beyond U+FFFF: no whole UTF-16 form here
      "bloqu\xc3\x28",     // the second byte is no continuation
  };
  for (const char* bad : bad_forms) {
    table planted = copy_of_table();
    planted[4].french = bad;
    EXPECT_FALSE(ui_text_rows_in_order(planted)) << bad;
  }
  EXPECT_TRUE(is_utf8_within_bmp("Verbindung w\xc3\xa4hlen \xe2\x82\xac"));
}

}  // namespace
