#include <gtest/gtest.h>

#include "tests/script/script_test_util.h"

TEST(ScriptSmoke, EmptyAndSimple) {
  EXPECT_EQ(compile_text("").result, 0);
  auto r = compile_text("int x;\nevent start() { x = 1; say(\"hi\"); }\n");
  EXPECT_EQ(r.result, 0) << r.error;
  r = compile_text("int x\n");
  EXPECT_EQ(r.error, "line 2 col 1 : syntax error : ';' expected here\n");
}
