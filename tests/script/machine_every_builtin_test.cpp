// The dispatch made from the compiler's built-in list: every declaration
// has its handler, the placeholder has no pcode, and the run-context
// built-ins answer without a world.
#include <gtest/gtest.h>

#include <string>

#include "script/builtin_call.h"
#include "script/instruction_set.h"
#include "tests/script/machine_test_util.h"

namespace {

TEST(EveryBuiltin, EveryDeclarationHasItsHandler) {
  bind_world_builtins();  // the world-access families, as the server binds them
  const builtin_dispatch* table = builtin_dispatch_table();
  for (int i = 0; i < builtin_declaration_count; ++i)
    EXPECT_TRUE(table[i].built) << i << " " << builtin_name(i);
}

TEST(EveryBuiltin, ThePlaceholderHasNoPcode) {
  EXPECT_EQ(first_builtin_pcode + builtin_placeholder_index, int(P_EXTENDED_FUNCTION));
  EXPECT_EQ(builtin_name(builtin_placeholder_index), "$PH");
  // Its name cannot be written, and 254 always reads a sub-operation: with
  // 0 it is sudoku, which refuses destinations too small for 81 characters.
  EXPECT_FALSE(compile_text("event start() { $PH(); }").error.empty());
  test_machine t;
  std::vector<uint8_t> code = {P_LOAD_GLOBAL1,      0, P_ONE, P_LOAD_GLOBAL1, 0, P_ONE, P_ONE,
                               P_EXTENDED_FUNCTION, 0, 0,     P_RETURN};
  ASSERT_TRUE(t.load_image(assemble_start_image(code))) << t.error;
  EXPECT_EQ(t.run_event(0), E_STRING_TOO_LONG);
}

// A START image with 64 bytes of globals; the source text of the built-in
// at 32, the result at 0.
std::vector<uint8_t> resolve_icons_image(uint8_t capacity) {
  std::vector<uint8_t> code = {
      P_LOAD_GLOBAL1, 0, P_CTE1, capacity, P_LOAD_GLOBAL1, 32, uint8_t(first_builtin_pcode + 146),
      P_RETURN};
  std::vector<uint8_t> image = assemble_start_image(code);
  store_u32(image.data() + 8, 64);
  return image;
}

TEST(EveryBuiltin, ResolveIconsMeasuresTheTextAsGiven) {
  ASSERT_EQ(builtin_name(146), "resolve_icons");
  const std::u16string text = u"ab (brb)";  // 8 characters, 5 once resolved
  for (uint8_t capacity : {uint8_t(12), uint8_t(18)}) {
    test_machine t;
    ASSERT_TRUE(t.load_image(resolve_icons_image(capacity))) << t.error;
    store_u16(t.script.globals.data() + 32, uint16_t(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
      store_u16(t.script.globals.data() + 34 + 2 * i, text[i]);
    int r = t.run_event(0);
    if (capacity == 12) {
      EXPECT_EQ(r, E_STRING_TOO_LONG);
      EXPECT_EQ(load_u16(t.script.globals.data()), 0);  // destination unchanged
    } else {
      ASSERT_EQ(r, 0) << t.error_text();
      EXPECT_EQ(t.global_string(0), (std::u16string{u'a', u'b', u' ', 0, 96}));
    }
  }
}

TEST(EveryBuiltin, ContextBuiltinsWithoutAWorld) {
  test_machine t;
  ASSERT_TRUE(
      t.load("int id, mesh; key k;\n"
             "event touch() { id = object_id(); mesh = touched_mesh_nr(); "
             "k = touched_avatar(); }\n"
             "event start() { id = parent_object_id(); }"))
      << t.error;
  t.context.object_id = 0x80000123u;
  std::vector<uint8_t> data(44, 0);
  data[0] = 0x41;
  data[16] = 4;
  ASSERT_EQ(t.run_event(2, data), 0) << t.error_text();
  EXPECT_EQ(uint32_t(t.global(0)), 0x80000123u);
  EXPECT_EQ(t.global(4), 5);
  EXPECT_EQ(t.global(8), 0x41);
  // Built-ins that read the world stop without one.
  EXPECT_EQ(t.run_event(0), E_INTERN_ERROR);
  // Outside its events an accessor clears its result.
  ASSERT_TRUE(t.load("key k; event start() { k[0] = 9; k = touched_avatar(); }")) << t.error;
  EXPECT_EQ(t.run_event(0), E_ONLY_IN_EVENT_TOUCH);
  EXPECT_EQ(t.error_text(), "error: only allowed in event touch/image_dropped\n");
}

}  // namespace
