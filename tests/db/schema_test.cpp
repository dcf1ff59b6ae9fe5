#include <gtest/gtest.h>

#include <string>

#include "db/db_errors.h"
#include "db/schema.h"

namespace {

struct table_case {
  std::string text;
  int result;
};

TEST(SchemaLanguage, TableDefinitionResults) {
  std::string long_name(32, 'n');
  std::string sixty_five;
  for (int i = 0; i < 65; i++) sixty_five += "byte1 f" + std::to_string(i) + " ";
  std::string sixty_four;
  for (int i = 0; i < 64; i++) sixty_four += "byte1 f" + std::to_string(i) + " ";
  // clang-format off
    const table_case cases[] = {
        {"uint domain_id uint menu_id uint order byte480 filler", 0},
        {"int4  cs ", 0},
        {"byte65500 big", 0},
        {"byte65501", db_err_bad_name},  // the digit 1 becomes the field name
        {"byte65501big", db_err_bad_name},
        {"byte65501 big", db_err_field_type},
        {"byte0 a int4 b", db_err_field_width},
        {"byte4", db_err_bad_name},
        {"byte4   ", db_err_bad_name},
        {"int", db_err_syntax},
        {"integer4 x", db_err_syntax},
        {"int\tx", db_err_syntax},
        {"blob4 x", db_err_field_type},
        {"", db_err_record_length},
        {"int4 a int4 a", db_err_exists},
        {"byte4 " + long_name, 0},
        {"byte4 " + long_name + "x", db_err_bad_name},
        {"byte4 9lives", db_err_bad_name},
        {"byte4 a-b", db_err_bad_name},
        {sixty_four, 0},
        {sixty_five, db_err_field_count},
        {"byte40000 a byte30000 b", db_err_record_length},
        {"wstring64 name string20 text float8 f char4 c", 0},
    };
  // clang-format on
  for (const table_case& c : cases) {
    table_definition def;
    EXPECT_EQ(db_construct_table_definition(def, c.text), c.result) << c.text;
  }
}

TEST(SchemaLanguage, TableDefinitionLayout) {
  table_definition def;
  ASSERT_EQ(
      db_construct_table_definition(def, "uint domain_id uint menu_id uint order byte480 filler"),
      0);
  EXPECT_EQ(def.field_count, 4u);
  EXPECT_EQ(def.record_length, 483u);
  const uint32_t widths[] = {1, 1, 1, 480}, offsets[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(def.fields[i].width, widths[i]);
    EXPECT_EQ(def.fields[i].offset, offsets[i]);
  }
  EXPECT_EQ(def.fields[0].type, field_uint);
  EXPECT_STREQ(def.fields[3].name, "filler");

  ASSERT_EQ(db_construct_table_definition(def, "wstring64 n float8 f"), 0);
  EXPECT_EQ(def.fields[0].type, field_wstring);
  EXPECT_EQ(def.fields[1].type, field_float);
  EXPECT_EQ(def.fields[1].offset, 64u);

  // The effective text ends at the first zero byte.
  std::string with_zero("int4 a\0int4 b", 13);
  ASSERT_EQ(db_construct_table_definition(def, with_zero), 0);
  EXPECT_EQ(def.field_count, 1u);
}

TEST(SchemaLanguage, DefinitionRecordChecks) {
  table_definition def;
  ASSERT_EQ(db_construct_table_definition(def, "int4 a int4 b"), 0);
  table_definition bad = def;
  bad.fields[1].offset = 2;  // overlaps a
  EXPECT_EQ(check_table_definition(bad), db_err_field_offset);
  bad = def;
  bad.fields[1].type = 7;
  EXPECT_EQ(check_table_definition(bad), db_err_field_type);
  bad = def;
  bad.record_length = 7;  // fields reach past the record
  EXPECT_EQ(check_table_definition(bad), db_err_record_length);
  bad = def;
  bad.fields[1].offset = 6;  // a gap and trailing bytes are allowed in records
  bad.record_length = 12;
  EXPECT_EQ(check_table_definition(bad), 0);
  bad = def;
  bad.field_count = 0;
  EXPECT_EQ(check_table_definition(bad), db_err_field_count);
}

TEST(SchemaLanguage, IndexFieldLists) {
  const table_case cases[] = {
      {"current, signature", 0},      {"a, b,", 0},
      {"a b", db_err_syntax},         {",a", db_err_bad_name},
      {"", db_err_index_field_count}, {"a,,b", db_err_bad_name},
      {"9a", db_err_bad_name},        {std::string(33, 'x'), db_err_bad_name},
  };
  for (const table_case& c : cases) {
    index_definition_record r;
    EXPECT_EQ(db_construct_index_definition(r, c.text), c.result) << c.text;
  }
  std::string thirty_three;
  for (int i = 0; i < 33; i++) thirty_three += "f" + std::to_string(i) + ",";
  index_definition_record r;
  EXPECT_EQ(db_construct_index_definition(r, thirty_three), db_err_index_field_count);
  ASSERT_EQ(db_construct_index_definition(r, " current , signature ,"), 0);
  EXPECT_EQ(r.field_count, 2);
  EXPECT_STREQ(r.names[0], "current");
  EXPECT_STREQ(r.names[1], "signature");
}

TEST(SchemaLanguage, NameRule) {
  EXPECT_EQ(check_object_name("PRIMARY"), 0);
  EXPECT_EQ(check_object_name("_x9"), 0);
  EXPECT_EQ(check_object_name(""), db_err_bad_name);
  EXPECT_EQ(check_object_name("1x"), db_err_bad_name);
  EXPECT_EQ(check_object_name("a b"), db_err_bad_name);
  EXPECT_EQ(check_object_name(std::string(33, 'a')), db_err_bad_name);
  EXPECT_EQ(check_object_name(std::string("ab\0cd", 5)), 0);
}

}  // namespace
