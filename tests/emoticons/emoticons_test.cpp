#include "emoticons/emoticons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
std::u16string code(int row) { return emoticon_table[row].code; }
}  // namespace

TEST(Emoticons, TableIdsFollowTheRules) {
  const std::set<std::u16string> repeats = {u":-)", u":>", u":-(", u":<", u"(up)", u"(fr)"};
  const struct {
    const char16_t* code;
    int id;
  } fixed[] = {{u"(o)", 32}, {u"(p)", 35}, {u"(h)", 45}, {u"+o(", 62}, {u"$ro", 389}};
  EXPECT_EQ(code(0), u":)");
  EXPECT_EQ(emoticon_table[0].id, 0);
  for (int i = 1; i < EMOTICON_ROWS; ++i) {
    int expect = emoticon_table[i - 1].id + 1;
    if (repeats.count(code(i))) expect = emoticon_table[i - 1].id;
    for (const auto& f : fixed)
      if (code(i) == f.code) expect = f.id;
    EXPECT_EQ(emoticon_table[i].id, expect) << i;
  }
  EXPECT_EQ(code(EMOTICON_ROWS - 1), u"$e5");
  EXPECT_EQ(emoticon_table[EMOTICON_ROWS - 1].id, 415);
  std::set<int> ids;
  std::set<std::u16string> codes;
  for (const emoticon_row& r : emoticon_table) {
    ids.insert(r.id);
    codes.insert(r.code);
    size_t n = std::u16string(r.code).size();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 5u);
    EXPECT_GE(r.group, 0);
    EXPECT_LT(r.group, EMOTICON_GROUPS);
  }
  EXPECT_EQ(ids.size(), 395u);
  EXPECT_EQ(codes.size(), 401u);
  // Spot checks along the list.
  const struct {
    int row;
    const char16_t* code;
  } spots[] = {{1, u":-)"},     {14, u":'("}, {47, u"+o("},  {133, u"$zz"}, {134, u"$?"},
               {310, u"(888)"}, {322, u"$%"}, {374, u"$ro"}, {375, u"$rO"}};
  for (const auto& s : spots) EXPECT_EQ(code(s.row), s.code) << s.row;
}

TEST(Emoticons, IndexHoldsEveryPictureOnceInGroupOrder) {
  build_emoticon_index();
  ASSERT_EQ(emoticon_index.count, EMOTICON_IDS);
  std::set<int> seen(emoticon_index.ids, emoticon_index.ids + emoticon_index.count);
  EXPECT_EQ(seen.size(), 395u);
  auto group_of = [](int id) {
    for (const emoticon_row& r : emoticon_table)
      if (r.id == id) return static_cast<int>(r.group);
    return -1;
  };
  for (int i = 1; i < emoticon_index.count; ++i)
    EXPECT_LE(group_of(emoticon_index.ids[i - 1]), group_of(emoticon_index.ids[i])) << i;
  build_emoticon_index();  // again: same count, nothing appended twice
  EXPECT_EQ(emoticon_index.count, EMOTICON_IDS);
}

TEST(Emoticons, SheetCellsCarryTheirIds) {
  ASSERT_EQ(load_emoticon_sheet(), 0);
  EXPECT_EQ(emoticon_sheet.width % EMOTICON_CELL, 0u);
  EXPECT_EQ(emoticon_cells_per_row(), int(emoticon_sheet.width / 21));
  EXPECT_EQ(emoticon_cell_count(), int(emoticon_sheet.width * emoticon_sheet.height / 441));
  ASSERT_GT(emoticon_cell_count(), 415);
  // Each drawn cell's bottom row holds its id in 9 dark or light pixels.
  for (const emoticon_row& r : emoticon_table) {
    int x = -1, y = -1;
    ASSERT_TRUE(emoticon_picture_position(r.id, x, y));
    EXPECT_EQ(x, 21 * (r.id % emoticon_cells_per_row()));
    EXPECT_EQ(y, 21 * (r.id / emoticon_cells_per_row()));
    int value = 0;
    for (int bit = 0; bit < 9; ++bit) {
      uint32_t p = emoticon_sheet.pixel(uint32_t(x + 1 + 2 * bit), uint32_t(y + 20));
      value = value << 1 | ((p & 0xFF) < 100 ? 1 : 0);
    }
    EXPECT_EQ(value, r.id);
  }
  int x, y;
  EXPECT_FALSE(emoticon_picture_position(emoticon_cell_count(), x, y));
  EXPECT_FALSE(emoticon_picture_position(-1, x, y));
}

TEST(Emoticons, CellsOutsideAShortSheetHaveNoPicture) {
  ASSERT_EQ(load_emoticon_sheet(), 0);
  // 420 x 430: the rule counts 409 cells, but row 20 would end below the picture.
  allocate_pixel_image(emoticon_sheet, 420, 430);
  int x, y;
  EXPECT_EQ(emoticon_cell_count(), 409);
  EXPECT_TRUE(emoticon_picture_position(399, x, y));
  EXPECT_FALSE(emoticon_picture_position(400, x, y));
  emoticon_sheet = pixel_image{};
  EXPECT_FALSE(emoticon_picture_position(0, x, y));
}
