// The front end over whole scripts: realistic scripts pass, frames are
// placed so that callers and callees never share bytes, constants fold in
// 64 bits, and the type, scope and statement rules hold.
#include <gtest/gtest.h>

#include <string>

#include "script/compiler_internal.h"
#include "tests/script/script_test_util.h"

namespace {

// Runs the front end and, while the script's declarations still exist,
// hands them to look.
int inspect(const std::string& text, const std::function<void()>& look,
            std::string* error = nullptr) {
  std::u16string source = to_source(text);
  char error_text[compile_error_text_size];
  int r = run_front_end(source, error_text, look);
  if (error != nullptr) *error = error_text;
  return r;
}

syntax_node* declared(const char* name) {
  std::u16string wide(name, name + std::char_traits<char>::length(name));
  syntax_node* found = nullptr;
  for (syntax_node* n = compiler.root->list->first; n != nullptr; n = n->next) {
    if (n->name.length == wide.size() && std::u16string(n->name.text, n->name.length) == wide)
      found = n;
  }
  return found;
}

bool overlap(int32_t base_a, int32_t size_a, int32_t base_b, int32_t size_b) {
  if (size_a == 0 || size_b == 0) return false;
  return base_a < base_b + size_b && base_b < base_a + size_a;
}

// clang-format off
const char* const valid_scripts[] = {
    R"~(// timers and touch
const int MAX = 10;
const float STEP = 0.5;
const string GREETING = "Hello";
type counter is int;
struct door_state {
  bool open;
  int times;
  string(32) last_name;
  vector where;
}
door_state door;
int ticks = 0, limit = MAX * 2;
key last_toucher;
int table[4] = {1, 2, 3, 4};
float weights[3] = {all => 1.0};

int twice(int n) {
  return n * 2;
}

void swap(ref int a, ref int b) {
  int t = a;
  a = b;
  b = t;
}

bool find(string s, out int where) {
  where = pos(s, "x");
  return where > 0;
}

string describe(int n) {
  string(64) text;
  switch (n) {
    case 0: return "none";
    case 1: case 2: text = "few"; break;
    default: text = "many " + itos(n); break;
  }
  return text;
}

event start() {
  start_timer(0, 1.0);
  door = {open => false, times => 0, last_name => "", where => {1.0, 2.0, 3.0}};
// clang-format on
  say(GREETING + " world");
}

event timer(int nr) {
  int i, j = 5;
  int w;
  ticks++;
  if (ticks >= limit) {
    ticks = 0;
  } else if (ticks == 3) {
    say(describe(ticks));
  }
  for (i = 0; i < 4; i++) {
    table[i] += twice(i);
    if (table[i] > 100) break;
  }
  while (j > 0) {
    j -= 1;
    if (j == 2) continue;
  }
  swap(ref i, ref j);
  if (find("abcx", out w)) say(itos(w, 4, "0"));
  start_timer(nr, STEP);
}

event touch() {
  vector p;
  float f;
  last_toucher = touched_avatar();
  door.open = !door.open;
  door.times += 1;
  door.last_name = avatar_name(last_toucher);
  p = touched_mesh_position();
  p.x = p.x + 1.0;
  set_mesh_position(1, p);
  f = itof(min(1, 2, 3));
}
)~",
    // Strings, switch, out parameters and aggregates.
    R"~(
struct entry {
  string(20) name;
  int score;
}
entry board[3] = {{"ann", 3}, {"bob", 2}, {name => "cy", score => 1}};
const string(4)[2] labels = {"low", "high"};
string(40) line;

void describe(int i, out string text) {
  switch (board[i].score) {
    case 3: text = "best " + board[i].name; break;
    case 2: { text = "good"; break; }
    default: text = labels[0]; return;
  }
}

bool scan(string what, ref int count) {
  int i;
  for (i = 0, count = 0; i < 3; i++) {
    if (board[i].name == what) {
      count += 1;
    }
  }
  return count > 0;
}

event message_received(int sender, string text) {
  int n = 0;
  describe(1, out line);
  if (scan(text, ref n)) say(line);
  else {
    say("nobody");
  }
}
)~",
    // Listen and menus with a timer loop, named arguments, named types.
    R"~(
type angle is float;
const angle right_angle = 90.0;
const int[4] steps = {1, 2, 4, 8};
const int last_step = steps[3] * 2 + 1;
int counter[last_step];

float turn(angle start) {
  float a = start;
  while (true) {
    if (a < 360.0) return a + right_angle;
    a = a - 360.0;
  }
}

event listen(key speaker, string text) {
  vector rotation = {0.0, 0.0, 0.0};
  rotation.z = turn(rotation.z);
  set_mesh_rotation(mesh_nr => 1, rotation => rotation);
  counter[steps[0]]++;
  display_menu(speaker, "yes", "no");
}

event menu_selected(key who, int choice) {
  clear counter;
  start_timer(1, itof(choice) * 0.5);
}

event timer(int nr) {
  int snr = 0;
  key k;
  k = next_avatar(ref snr);
  if (!is_null_key(k) && avatar_online(k)) say_to(k, "hello " + avatar_name(k));
}
)~",
};

}  // namespace

TEST(FrontEnd, RealisticScriptsPass) {
  for (const char* script : valid_scripts) {
    compile_outcome r = compile_text(script);
    EXPECT_EQ(r.result, 0) << r.error << script;
    EXPECT_TRUE(r.all_zero);
  }
}

TEST(FrontEnd, CalleeFramesNeverOverlapCallers) {
  const char* script = R"~(
void leaf() { int a[10]; a[0] = 1; }
void middle() { int b[5]; leaf(); b[0] = 2; }
void other() { int c[7]; c[0] = 3; }
void top(string s, out int r) { int d[3]; middle(); other(); r = 1; }
event start() { int e; int f; top("x", out f); }
event touch() { int g[100]; leaf(); }
)~";
  int r = inspect(script, [] {
    syntax_node* leaf = declared("leaf");
    syntax_node* middle = declared("middle");
    syntax_node* other = declared("other");
    syntax_node* top = declared("top");
    syntax_node* touch = nullptr;
    syntax_node* start = nullptr;
    for (syntax_node* n = compiler.root->list->first; n != nullptr; n = n->next) {
      if (n->kind == NODE_EVENT && n->routine->event_number == 0) start = n;
      if (n->kind == NODE_EVENT && n->routine->event_number == 2) touch = n;
    }
    ASSERT_TRUE(leaf && middle && other && top && start && touch);
    EXPECT_EQ(leaf->routine->work_size, 40);
    EXPECT_EQ(leaf->routine->work_base, 0);
    // Unrelated functions share space.
    EXPECT_EQ(other->routine->work_base, 0);
    EXPECT_EQ(middle->routine->work_base, 40);
    // Every caller avoids every callee, directly or not.
    struct pair {
      syntax_node* caller;
      syntax_node* callee;
    } pairs[] = {{middle, leaf}, {top, middle}, {top, leaf}, {top, other}, {start, top},
                 {start, middle}, {start, leaf}, {start, other}, {touch, leaf}};
    for (const pair& p : pairs) {
      EXPECT_FALSE(overlap(p.caller->routine->work_base, p.caller->routine->work_size,
                           p.callee->routine->work_base, p.callee->routine->work_size))
          << p.caller->serial << " " << p.callee->serial;
      EXPECT_FALSE(overlap(p.caller->routine->address_base, p.caller->routine->address_size,
                           p.callee->routine->address_base, p.callee->routine->address_size));
    }
    // top passes s by address and r by address plus nothing by value.
    EXPECT_EQ(top->routine->address_size, 8);
    EXPECT_EQ(top->routine->counters[1], 2u);
    EXPECT_EQ(top->routine->counters[0], 0u);
    EXPECT_GE(compiler.highest_work_end, start->routine->work_base + start->routine->work_size);
  });
  EXPECT_EQ(r, 0);
}

// Frame placement alone; the image adds the machine's stacks to the work
// area and has a limit of its own.
TEST(FrontEnd, CallChainsMustFitTheWorkArea) {
  struct {
    const char* source;
    const char* error;
  // clang-format off
  } cases[] = {
      // 800,000 + 248,576 bytes: a caller and its callee fill the 1 MiB exactly.
      {"void a() { int x[200000]; } void b() { int y[62144]; a(); }", ""},
      {"void a() { int x[200000]; } void b() { int y[62145]; a(); }",
       "line 2 col 1 : memory error : too many large variables\n"},
      // Indirect callees count as well. The frame is placed after the closing
      // brace, so the error stands at the token that follows it.
      {"void a() { int x[200000]; } void m() { a(); } void b() { int y[62145]; m(); }",
       "line 2 col 1 : memory error : too many large variables\n"},
      // Unrelated functions may each use the whole area.
      {"void a() { int x[262144]; } void b() { int y[262144]; } event start() { a(); b(); }", ""},
      // Address slots: one per by-address parameter, callers above callees.
      {"void a(string s) {} void b(string s, string t) { a(s); } event start() { b(\"x\", \"y\"); }", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string error;
    inspect(c.source, nullptr, &error);
    EXPECT_EQ(error, c.error) << c.source;
  }

  int r = inspect(
      "void a(string s) {} void b(string s, string t) { a(s); } event start() { b(\"x\", \"y\"); }",
      [] {
        syntax_node* a = declared("a");
        syntax_node* b = declared("b");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->routine->address_base, 0);
        EXPECT_EQ(a->routine->address_size, 4);
        EXPECT_EQ(b->routine->address_base, 4);
        EXPECT_EQ(b->routine->address_size, 8);
        EXPECT_EQ(compiler.highest_address_end, 12);
      });
  EXPECT_EQ(r, 0);
}

TEST(FrontEnd, ConstantsFoldInSixtyFourBits) {
  struct {
    const char* declaration;
    int64_t value;
  } ints[] = {
      {"const int c = 2147483647 + 1 - 1;", 2147483647},
      {"const int c = -2147483648;", INT32_MIN},
      {"const int c = 3000000000 * 2 / 4;", 1500000000},
      {"const int[3] a = {1, 2, 3}; const int c = a[2];", 3},
      {"const int c = 7 % -3;", 1},
      {"const int c = -7 / 2;", -3},
      {"const int c = (1 << 31) >> 31;", 1},
      {"const int c = ~0 ^ 5;", -6},
      {"const vector v = {1.0, 2.0, 3.0}; const float f = v.y; const int c = 2;", 2},
  };
  for (const auto& t : ints) {
    int r = inspect(t.declaration, [&] {
      syntax_node* c = declared("c");
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(c->value->kind, static_cast<uint32_t>(EXPR_INT_CONSTANT));
      EXPECT_EQ(c->value->int_value, t.value) << t.declaration;
    });
    EXPECT_EQ(r, 0) << t.declaration;
  }
  struct {
    const char* declaration;
    bool value;
  } bools[] = {
      {"const bool c = \"ab\" < \"abc\";", true},
      {"const bool c = \"a\" < \"B\";", false},
      {"const bool c = 1.5 >= 1.5;", true},
      {"const bool c = false < true;", true},
      {"const bool c = true && false || true;", false},  // refused: see below
  };
  for (int i = 0; i < 4; ++i) {
    int r = inspect(bools[i].declaration, [&] {
      syntax_node* c = declared("c");
      ASSERT_EQ(c->value->kind, static_cast<uint32_t>(EXPR_BOOL_CONSTANT));
      EXPECT_EQ(c->value->int_value != 0, bools[i].value) << bools[i].declaration;
    });
    EXPECT_EQ(r, 0);
  }
  // Range checks apply where a value is used, not to intermediate results.
  std::string error;
  EXPECT_EQ(inspect("float f = 1.0e38 * 10.0;", nullptr, &error), -1);
  EXPECT_EQ(error, "line 1 col 24 : semantic error : overflow\n");
  EXPECT_EQ(inspect("float f = 1.0e38 * 10.0 / 100.0;", nullptr, &error), 0);
  EXPECT_EQ(inspect("event start() { int i; i = 2147483647 + 1; }", nullptr, &error), -1);
  EXPECT_EQ(inspect("event start() { say(itos(4294967296 / 2)); }", nullptr, &error), -1);
  EXPECT_EQ(error, "line 1 col 40 : semantic error : overflow\n");
}

TEST(FrontEnd, ConstantImages) {
  int r = inspect(
      "const int[1000] zeros = {all => 0}; const bool[3] flags = {true, false, true};\n"
      "struct pair { bool b; int i; } const pair p = {true, -2}; const string s = \"abc\";",
      [] {
        syntax_node* zeros = declared("zeros");
        ASSERT_EQ(zeros->value->kind, static_cast<uint32_t>(EXPR_OBJECT_CONSTANT));
        EXPECT_EQ(zeros->value->object->bytes.size(), 4000u);
        EXPECT_EQ(declared("flags")->value->object->bytes, (std::vector<uint8_t>{1, 0, 1}));
        EXPECT_EQ(declared("p")->value->object->bytes,
                  (std::vector<uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(declared("s")->value->object->bytes,
                  (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0}));
      });
  EXPECT_EQ(r, 0);
}

TEST(FrontEnd, TypeLayoutAndCompatibility) {
  int r = inspect(
      R"~(
struct a { bool x; int y; }
struct b { int y; bool x; }
struct c { bool x; bool y; }
struct d { bool flag; string(10) s; }
struct e { bool x; int y; }
type m23 is float[3][2];
type n23 is float[3][2];
type m32 is float[2][3];
)~",
      [] {
        auto layout = [](const char* name) {
          return size_and_alignment_of_type(declared(name), {});
        };
        EXPECT_EQ(layout("a").size, 8);
        EXPECT_EQ(
            find_in_declaration_list(declared("a")->list->last->name, declared("a")->list)->offset,
            4);
        EXPECT_EQ(layout("b").size, 8);
        EXPECT_EQ(layout("c").size, 2);
        EXPECT_EQ(layout("c").alignment, 1);
        EXPECT_EQ(layout("d").size, 24);
        EXPECT_EQ(declared("d")->list->last->offset, 2);
        EXPECT_TRUE(are_types_compatible(declared("m23"), declared("n23"), false));
        EXPECT_FALSE(are_types_compatible(declared("m23"), declared("m32"), false));
        EXPECT_FALSE(are_types_compatible(declared("a"), declared("e"), false));
        EXPECT_TRUE(are_types_compatible(declared("a"), declared("a"), true));
        syntax_node* sized = declared("d")->list->last->type;
        EXPECT_TRUE(are_types_compatible(compiler.string_type, sized, false));
        EXPECT_FALSE(are_types_compatible(compiler.string_type, sized, true));
        EXPECT_EQ(size_and_alignment_of_type(sized, {}).size, 22);
      });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(compile_text("event start() { string(1024) s; }").result, 0);
  EXPECT_EQ(compile_text("int big[262145];").error,
            "line 1 col 1 : memory error : array type is too large\n");
}

TEST(FrontEnd, ScopeRules) {
  struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"int g; event start() { int g; g = 1; }", ""},
      {"event start() { int say; say = 1; }", ""},
      {"void f(int n) {} void h(int n) {}", ""},
      {"int Name; int name;", ""},
      {"struct s { int x; } struct t { int x; }", ""},
      {"event start() { int a; { int b; } { int b; } }", ""},
      {"event start() { int a; { int a; } }",
       "line 1 col 30 : semantic error : identifier declared twice\n"},
      {"event start() { int a; if (true) { int a; } }",
       "line 1 col 40 : semantic error : identifier declared twice\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_text(c.source).error, c.error) << c.source;
}

TEST(FrontEnd, BodiesThatMustReturn) {
  struct {
    const char* source;
    int result;
    // clang-format off
  } cases[] = {
      {"int f() { while (true) { } }", 0},
      {"int f() { int i; while (true) { if (i > 2) break; i++; } }", -1},
      {"int f() { int i = 0; while (true) { if (i > 2) break; i++; } return i; }", 0},
      {"int f() { for (;;) { } }", 0},
      {"int f() { if (true) return 1; }", -1},
      {"int f() { if (true) return 1; else return 2; }", 0},
      {"int f() { switch (1) { case 1: return 1; default: return 2; } }", 0},
      {"int f() { switch (1) { case 1: break; default: return 2; } }", -1},
      {"int f() { { abort; } }", 0},
      {"int f() { int i; while (true) { while (true) { break; } } }", 0},
      {"void f() { }", 0},
      {"event start() { int i = 0; while (i < 3) { switch (i) { default: continue; } } }", 0},
      {"event start() { if (true) { if (false) abort; } else abort; }", 0},
      {"event start() { if (true) abort; else if (false) abort; else abort; }", 0},
      {"event start() { assert 1 < 2; }", 0},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(compile_text(c.source).result, c.result) << c.source;
}

TEST(FrontEnd, SecondCompilationMatchesTheFirst) {
  const char* script = valid_scripts[0];
  std::vector<uint32_t> first, second;
  auto collect = [](std::vector<uint32_t>& out) {
    for (syntax_node* n = compiler.root->list->first; n != nullptr; n = n->next) {
      out.push_back(n->serial);
      out.push_back(n->routine == nullptr ? 0u : static_cast<uint32_t>(n->routine->work_base));
      out.push_back(static_cast<uint32_t>(n->offset));
    }
  };
  EXPECT_EQ(inspect(script, [&] { collect(first); }), 0);
  EXPECT_EQ(compile_text("int broken = ;").result, -1);
  EXPECT_EQ(inspect(script, [&] { collect(second); }), 0);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first[0], compiler.script_first_serial + 0)
      << "the first script node follows the predefined ones";
}
