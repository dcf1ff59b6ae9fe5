// The compiler's own records and the calls between its stages: lexer,
// symbol table, type layout, built-in declarations, constant pool and the
// recursive-descent parser with its type checks and constant folding.
//
// All state of a compilation lives in one process-wide compiler_state; the
// predefined vocabulary in it is made once and kept. Nodes, expressions and
// constant objects of a script live in per-compilation arenas that the driver
// empties at the end, so releasing the root's list releases everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <optional>
#include <type_traits>
#include <span>
#include <vector>

#include "core/float_bits.h"
#include "core/interval_set.h"
#include "script/instruction_set.h"

struct source_position {
  uint32_t column = 0;
  uint32_t line = 0;
};

// ---------------------------------------------------------------- tokens

// clang-format off
enum token_code : uint32_t {
  TOKEN_LEFT_BRACE = 0, TOKEN_RIGHT_BRACE, TOKEN_LEFT_PAREN, TOKEN_RIGHT_PAREN, TOKEN_LEFT_BRACKET,
  TOKEN_RIGHT_BRACKET, TOKEN_COLON, TOKEN_COMMA, TOKEN_SEMICOLON, TOKEN_TILDE, TOKEN_DOT,
  TOKEN_PLUS = 11, TOKEN_PLUS_ASSIGN, TOKEN_INCREMENT, TOKEN_MINUS, TOKEN_MINUS_ASSIGN, TOKEN_DECREMENT,
  TOKEN_STAR, TOKEN_STAR_ASSIGN, TOKEN_SLASH, TOKEN_SLASH_ASSIGN, TOKEN_PERCENT, TOKEN_PERCENT_ASSIGN,
  TOKEN_NOT = 23, TOKEN_NOT_EQUAL, TOKEN_ASSIGN, TOKEN_EQUAL, TOKEN_ARROW, TOKEN_AMPERSAND, TOKEN_AND,
  TOKEN_AMPERSAND_ASSIGN, TOKEN_BAR, TOKEN_OR, TOKEN_BAR_ASSIGN, TOKEN_CARET, TOKEN_CARET_ASSIGN,
  TOKEN_LESS = 36, TOKEN_LESS_EQUAL, TOKEN_SHIFT_LEFT, TOKEN_SHIFT_LEFT_ASSIGN, TOKEN_GREATER,
  TOKEN_GREATER_EQUAL, TOKEN_SHIFT_RIGHT, TOKEN_SHIFT_RIGHT_ASSIGN,
  TOKEN_IDENTIFIER = 44, TOKEN_INT_LITERAL, TOKEN_FLOAT_LITERAL, TOKEN_STRING_LITERAL,
  TOKEN_ABORT = 48, TOKEN_ALL, TOKEN_ASSERT, TOKEN_BOOL, TOKEN_BREAK, TOKEN_CASE, TOKEN_CLEAR, TOKEN_CONST,
  TOKEN_CONTINUE, TOKEN_DEFAULT, TOKEN_ELSE, TOKEN_EVENT, TOKEN_FALSE, TOKEN_FLOAT, TOKEN_FOR, TOKEN_IF,
  TOKEN_INT, TOKEN_IS, TOKEN_NULL, TOKEN_OUT, TOKEN_REF, TOKEN_RETURN, TOKEN_STRING, TOKEN_STRUCT,
  TOKEN_SWITCH, TOKEN_TRUE, TOKEN_TYPE, TOKEN_VOID, TOKEN_WHILE,
  TOKEN_END = 77,
};
// clang-format on

constexpr uint32_t max_identifier_length = 128;
constexpr uint32_t max_string_literal_length = 1024;

// A name: UTF-16 units that stay valid for the whole compilation (they point
// into the caller's source or into static tables). Length 0 means no name.
struct name_view {
  const char16_t* text = nullptr;
  uint32_t length = 0;
};

// Identifiers and string literals are views into the source (there are no
// escapes, so a literal's value is its text), cut to their limits.
struct token_record {
  uint32_t code = 0;
  source_position position;
  int64_t int_value = 0;
  float float_value = 0;
  name_view text;
};

// ---------------------------------------------------------------- tree

enum node_kind : uint32_t {
  NODE_BOOL_TYPE = 0,
  NODE_INT_TYPE = 1,
  NODE_FLOAT_TYPE = 2,
  NODE_STRING_TYPE = 3,
  NODE_SIZED_STRING_TYPE = 4,
  NODE_ARRAY_TYPE = 5,
  NODE_STRUCT_TYPE = 6,
  NODE_NAMED_TYPE = 7,
  NODE_VOID_TYPE = 8,
  NODE_FIELD = 10,
  NODE_CONSTANT = 11,
  NODE_GLOBAL_VARIABLE = 12,
  NODE_LOCAL_VARIABLE = 13,
  NODE_PARAMETER = 14,
  NODE_FUNCTION = 15,
  NODE_EVENT = 16,
  NODE_ROOT = 17,
  NODE_CLEAR = 19,
  NODE_ASSIGNMENT = 20,
  NODE_INCREMENT = 21,
  NODE_CALL_STATEMENT = 22,
  NODE_RETURN = 23,
  NODE_BREAK = 24,
  NODE_CONTINUE = 25,
  NODE_ABORT = 26,
  NODE_ASSERT = 27,
  NODE_BLOCK = 28,
  NODE_IF = 29,
  NODE_SWITCH = 30,
  NODE_WHILE = 31,
  NODE_FOR = 32,
};

enum parameter_mode : uint32_t { MODE_IN = 0, MODE_OUT = 1, MODE_REF = 2 };

struct syntax_node;
struct expression_node;

// Empties an array of a record that an arena hands out again: the storage
// stays for the next compilation unless it grew large.
template <class V>
void recycle_vector(V& v) {
  if (v.capacity() * sizeof(typename V::value_type) > 4096) {
    V().swap(v);
  } else {
    v.clear();
  }
}

struct declaration_list {
  syntax_node* first = nullptr;
  syntax_node* last = nullptr;
  syntax_node* root = nullptr;  // name index (AVL tree)
  declaration_list* next = nullptr;
  syntax_node* owner = nullptr;  // report mode only
};

struct case_clause {
  bool is_default = false;
  std::vector<int64_t> labels;  // reverse of source order
  declaration_list* list = nullptr;
  case_clause* next = nullptr;
  uint32_t generated = 0;

  void recycle() {
    recycle_vector(labels);
    is_default = false;
    list = nullptr;
    next = nullptr;
    generated = 0;
  }
};

// What only functions, events and the root carry: their frames, call
// counts and code position. Kept apart so that the many other nodes stay
// small (a compilation walks all of them again when it generates code).
struct routine_record {
  int32_t minimum_arguments = -1;
  int32_t work_size = 0;
  int32_t address_size = 0;
  int32_t result_address_slot = -1;
  int32_t result_length_slot = -1;
  int32_t work_base = 0;
  int32_t address_base = 0;
  uint32_t entry_pc = 0;
  uint32_t event_number = 0;
  int32_t builtin_index = -1;
  interval_set* work_set = nullptr;
  interval_set* address_set = nullptr;
  uint32_t counters[9] = {};
};

// The lists of a for statement and the clauses of a switch.
struct control_statement_record {
  declaration_list* init_list = nullptr;
  declaration_list* condition_list = nullptr;
  declaration_list* step_list = nullptr;
  case_clause* first_clause = nullptr;
  case_clause* last_clause = nullptr;
  uint32_t case_count = 0;
};

// One record for every kind; the fields a kind does not use stay zero.
// Fields are ordered so that the record has no holes and a statement's
// fields that the later passes walk lie in its first 64 bytes.
struct syntax_node {
  uint32_t kind = 0;
  uint32_t serial = 0;
  syntax_node* next = nullptr;
  expression_node* value = nullptr;   // initial value, statement expression, condition, selector
  expression_node* value2 = nullptr;  // assigned value
  declaration_list* list =
      nullptr;  // struct fields, root list, parameters, block, then, while/for body
  declaration_list* else_list = nullptr;
  source_position position;
  uint32_t line = 0;
  uint32_t assignment_code = 0;

  syntax_node* type = nullptr;  // element, named target, declared type, result type
  int32_t offset = 0;           // field, variable offset, parameter slot
  int32_t length_slot = -1;
  uint32_t mode = 0;
  int32_t length = 0;  // sized string N, array count
  name_view name;
  syntax_node* left = nullptr;
  syntax_node* right = nullptr;
  declaration_list* enclosing_list = nullptr;
  syntax_node* resolved_target = nullptr;  // of a named type: the end of its chain, once known
  declaration_list* body = nullptr;        // function and event body
  syntax_node* enclosing = nullptr;  // compound statements, break, continue
  routine_record* routine = nullptr;  // functions, events and the root
  control_statement_record* control = nullptr;  // for and switch statements

  int32_t type_size = 0;       // struct, once laid out; array, once layout_known
  int32_t type_alignment = 1;  // struct, once laid out; array, once layout_known
  uint32_t nesting = 0;  // array, struct: levels of arrays and structs down to a basic type

  int8_t balance = 0;
  bool under_declaration = false;
  uint8_t by_value = 0;
  bool layout_known =
      false;  // array: its size was computed, so wider arrays need not walk it again
};

enum expression_kind : uint32_t {
  EXPR_BOOL_CONSTANT = 0,
  EXPR_INT_CONSTANT,
  EXPR_FLOAT_CONSTANT,
  EXPR_OBJECT_CONSTANT,
  EXPR_OPERATION,
  EXPR_CALL,
  EXPR_FILL_AGGREGATE,
  EXPR_LIST_AGGREGATE,
  EXPR_GLOBAL_REFERENCE,
  EXPR_LOCAL_REFERENCE,
  EXPR_PARAMETER_REFERENCE,
  EXPR_INDEX,
  EXPR_FIELD_SELECTION,
};

enum access_kind : uint32_t { ACCESS_CONSTANT = 0, ACCESS_READ_ONLY = 1, ACCESS_READ_WRITE = 2 };

enum operation_code : uint32_t {
  OP_BOOL_AND_THEN = 0,
  OP_BOOL_OR_ELSE,
  OP_BOOL_AND,
  OP_BOOL_OR,
  OP_BOOL_XOR,
  OP_INT_AND,
  OP_INT_OR,
  OP_INT_XOR,
  OP_COMPARE,
  OP_COMPARE_STRINGS,
  OP_SHIFT_LEFT,
  OP_SHIFT_RIGHT,
  OP_INT_ADD,
  OP_INT_SUBTRACT,
  OP_INT_MULTIPLY,
  OP_INT_DIVIDE,
  OP_INT_REMAINDER,
  OP_FLOAT_ADD,
  OP_FLOAT_SUBTRACT,
  OP_FLOAT_MULTIPLY,
  OP_FLOAT_DIVIDE,
  OP_INT_PLUS,
  OP_INT_NEGATE,
  OP_FLOAT_PLUS,
  OP_FLOAT_NEGATE,
  OP_NOT,
  OP_COMPLEMENT,
  OP_PRE_DECREMENT,
  OP_PRE_INCREMENT,
  OP_POST_DECREMENT,
  OP_POST_INCREMENT,
  OP_STRING_ADD_IN_ERROR,
};

struct constant_object {
  std::vector<uint8_t> bytes;
  uint32_t alignment = 1;
  uint32_t serial = 0;
  std::vector<uint32_t> references;

  // Made fresh for the next compilation; small arrays keep their storage.
  void recycle() {
    recycle_vector(bytes);
    recycle_vector(references);
    alignment = 1;
    serial = 0;
  }
};

struct argument_cell {
  argument_cell* previous = nullptr;
  argument_cell* next = nullptr;
  expression_node* expression = nullptr;
  source_position position;
  syntax_node* parameter = nullptr;
};

// The fields every pass reads first lie in the record's first 64 bytes; the
// kind, value flag, access and operation codes are small numbers.
struct expression_node {
  uint8_t kind = 0;
  uint8_t is_value = 1;
  uint8_t access = ACCESS_CONSTANT;
  uint8_t operation = 0;
  uint32_t relation_mask = 0;
  syntax_node* type = nullptr;
  expression_node* left = nullptr;   // operand, array, struct, fill value
  expression_node* right = nullptr;  // operand, index
  syntax_node* node = nullptr;       // referenced variable or parameter, selected field
  int64_t int_value = 0;             // bool and int constants
  double float_value = 0;
  constant_object* object = nullptr;
  syntax_node* function = nullptr;
  argument_cell* first_argument = nullptr;  // call arguments, list elements
  argument_cell* last_argument = nullptr;
  source_position position;
  int32_t temporary = -1;
  uint32_t height = 1;  // levels of the tree from this node down
};

// ---------------------------------------------------------------- state

struct scope_frame {
  declaration_list* first = nullptr;
  declaration_list* last = nullptr;
};

struct allocation_frame {
  int32_t work_current = 0;
  int32_t work_highest = 0;
  int32_t address_current = 0;
  int32_t address_highest = 0;
};

enum allocation_area { AREA_WORK = 0, AREA_ADDRESS = 1 };

constexpr int builtin_function_count = builtin_declaration_count;
constexpr int event_count = 30;
constexpr int32_t frame_area_limit = 1048576;
constexpr int32_t globals_limit = 65536;
constexpr int32_t type_size_limit = 0x100000;
// Deepest nesting of statements (blocks, if, while, for, switch) that the
// parser follows; deeper text is a syntax error instead of a stack overflow.
constexpr int max_statement_depth = 100;
// Links of one else-if chain: its writer sees one level, the parser still
// recurses once per link.
constexpr int max_else_if_links = 1000;
constexpr int max_expression_depth = 100;
// Operator chains grow trees without nesting the parser; later passes walk
// them recursively, so a tree may be at most this many levels high.
constexpr uint32_t max_expression_height = 4000;
// Arrays of arrays and structs of structs: later passes (the report's value
// dump) walk types recursively, so a type may nest at most this deep.
constexpr uint32_t max_type_nesting = 100;

// Records of one kind, handed out from chunks that stay allocated from one
// compilation to the next; reset makes every record available again.
template <class T>
struct record_arena {
  static constexpr std::size_t chunk_size = 256;
  std::vector<std::unique_ptr<T[]>> chunks;
  std::size_t used = 0;

  T& emplace_back() {
    std::size_t chunk = used / chunk_size;
    if (chunk == chunks.size()) chunks.push_back(std::make_unique<T[]>(chunk_size));
    T* record = &chunks[chunk][used % chunk_size];
    if constexpr (requires(T& t) { t.recycle(); }) {
      // Records with arrays keep their storage from one compilation to the next.
      record->recycle();
    } else {
      // Built in place: assigning a fresh T would build it twice.
      std::destroy_at(record);
      std::construct_at(record);
    }
    ++used;
    return *record;
  }
  void clear() { used = 0; }
};

// The records of a script's tree of every kind (nodes, routine records,
// declaration lists, expressions, argument cells) in one sequence of chunks,
// in the order the parser makes them: the later passes then walk memory
// mostly forwards. The chunks stay from one compilation to the next; reset
// hands them out again from the first.
class tree_arena {
 public:
  template <class T>
  T& make() {
    static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= 8);
    constexpr std::size_t size = (sizeof(T) + 7) & ~static_cast<std::size_t>(7);
    if (size > room_) next_chunk();
    T* record = std::construct_at(reinterpret_cast<T*>(at_));
    at_ += size;
    room_ -= size;
    return *record;
  }
  void clear() {
    chunk_ = 0;
    at_ = chunks_.empty() ? nullptr : reinterpret_cast<unsigned char*>(chunks_[0].get());
    room_ = chunks_.empty() ? 0 : chunk_size;
  }
  // A place in the sequence; rewinding to it hands out again every record
  // made after it (none of them may be used any more).
  struct mark {
    std::size_t chunk = 0;
    unsigned char* at = nullptr;
    std::size_t room = 0;
  };
  mark position() const { return {chunk_, at_, room_}; }
  void rewind(const mark& m) {
    chunk_ = m.chunk;
    at_ = m.at;
    room_ = m.room;
  }

 private:
  static constexpr std::size_t chunk_size = 65536;
  struct alignas(16) block {
    unsigned char bytes[16];
  };
  void next_chunk() {
    if (at_ != nullptr) ++chunk_;
    if (chunk_ == chunks_.size())
      chunks_.push_back(std::unique_ptr<block[]>(new block[chunk_size / sizeof(block)]));
    at_ = reinterpret_cast<unsigned char*>(chunks_[chunk_].get());
    room_ = chunk_size;
  }
  std::vector<std::unique_ptr<block[]>> chunks_;
  std::size_t chunk_ = 0;
  unsigned char* at_ = nullptr;
  std::size_t room_ = 0;
};

struct compiler_state {
  // Source and tokens.
  const char16_t* source = nullptr;
  std::size_t source_length = 0;  // units, the final 0 included
  std::size_t position = 0;
  int64_t line_start = -1;
  uint32_t line = 1;
  token_record token;
  token_record peeked;
  bool has_peek = false;

  // First error.
  bool no_error = true;
  char error_text[120] = {};

  // Symbols: scopes[0] is the predefined frame, kept for the process.
  std::vector<scope_frame> scopes;
  uint32_t serial_counter = 0;
  uint32_t script_first_serial = 0;
  bool predefined_made = false;
  bool declaring_predefined = false;
  syntax_node* root = nullptr;
  syntax_node* bool_type = nullptr;
  syntax_node* int_type = nullptr;
  syntax_node* float_type = nullptr;
  syntax_node* string_type = nullptr;
  syntax_node* void_type = nullptr;
  syntax_node* builtins[builtin_function_count] = {};
  std::vector<syntax_node*> event_signatures[event_count];
  bool event_declared[event_count] = {};
  uint32_t event_entry[event_count] = {};

  // Per-compilation parser state.
  std::vector<syntax_node*> under_declaration;
  std::vector<allocation_frame> allocation_frames;
  int32_t globals_size = 0;
  int32_t highest_work_end = 0;
  int32_t highest_address_end = 0;
  bool function_or_event_seen = false;
  int expression_depth = 0;
  int statement_depth = 0;
  int else_if_links = 0;
  // The function or event whose text is being read (the root outside them),
  // and the compound statements open inside it, innermost last.
  syntax_node* current_owner = nullptr;
  std::vector<syntax_node*> compound_stack;

  // Constant pool of the compilation.
  std::vector<constant_object*> constants;
  uint32_t constant_count = 0;
  int64_t constant_budget = 0;

  // Arenas: permanent ones for the predefined vocabulary, per-compilation
  // ones for everything a script makes.
  std::deque<syntax_node> predefined_nodes;
  std::deque<routine_record> predefined_routines;
  std::deque<declaration_list> predefined_lists;
  std::deque<interval_set> predefined_sets;
  tree_arena tree;
  record_arena<interval_set> sets;
  record_arena<case_clause> clauses;
  record_arena<constant_object> objects;
};

extern compiler_state compiler;

// Parses source with every check and, before the script's declarations are
// released, calls inspect (tests look at frames and constants there). Fills
// the 120 bytes of error_text like compile_script; returns 0 or -1.
int run_front_end(std::span<const char16_t> source, char* error_text,
                  const std::function<void()>& inspect);
// The whole compiler like compile_script, with inspect called after the
// image is made and before the declarations are released.
int run_compiler_inspecting(std::span<const char16_t> source, char* error_text,
                            std::optional<std::vector<uint8_t>>& image,
                            const std::function<void()>& inspect);

// Internal consistency check failed: trace and end the process.
[[noreturn]] void compiler_fault(const char* what);

// ---------------------------------------------------------------- errors

void report_compile_error(const char* category, const char* message, source_position position);
void report_lexical_error(const char* message, source_position position);
void report_syntax_error(const char* message, source_position position);
void report_semantic_error(const char* message, source_position position);
void report_internal_compiler_error(const char* message, source_position position);
void report_memory_error(const char* message, source_position position);
// The same with the current token's position.
void syntax_error_here(const char* message);
void semantic_error_here(const char* message);
// Reads past the current token when it is code, else reports message at it.
void expect_here(uint32_t code, const char* message);
inline bool no_error_yet() { return compiler.no_error; }

// ---------------------------------------------------------------- lexer

void set_compile_source(const char16_t* source, std::size_t length);
void read_next_token();
void peek_next_token();
void release_compile_source();
inline uint32_t token_code_now() { return compiler.token.code; }
inline source_position token_position() { return compiler.token.position; }

// ---------------------------------------------------------------- symbols

syntax_node* new_node(uint32_t kind, name_view name);
declaration_list* new_declaration_list();
interval_set* new_occupied_range_set();
void push_scope();
void pop_scope();
void attach_declaration_list(declaration_list* list);
void declare_symbol(source_position position, syntax_node* node);
// Appends an anonymous node (types made while parsing, statements).
void enter_node(syntax_node* node);
syntax_node* find_in_declaration_list(name_view name, const declaration_list* list);
syntax_node* lookup_identifier(name_view name, source_position position);
int compare_names(name_view a, name_view b);
bool names_equal(name_view a, name_view b);
void set_under_declaration(syntax_node* node);
void clear_under_declaration();
bool is_statement_kind(uint32_t kind);

// ---------------------------------------------------------------- types

// The end of a named type's chain (any other type is its own end); the
// common case, a type that names nothing, is decided here without a call.
syntax_node* resolve_type_chain(syntax_node* named);
inline syntax_node* resolve_named_type(syntax_node* type) {
  return type == nullptr || type->kind != NODE_NAMED_TYPE ? type : resolve_type_chain(type);
}
struct size_and_alignment {
  int32_t size;
  int32_t alignment;
};
size_and_alignment size_and_alignment_of_type(syntax_node* type, source_position position);
struct layout_accumulator {
  int32_t last_offset = 0;
  int32_t last_size = 0;
  int32_t size = 0;
  int32_t alignment = 1;
  uint32_t nesting = 0;  // the deepest field type's nesting
};
void place_struct_field(source_position position, syntax_node* field, layout_accumulator& layout);
// Levels of arrays and structs in a type (0 for bool, int, float, strings).
uint32_t type_nesting(syntax_node* type);
// Gives a new array type its nesting; too deep is "type is nested too deeply".
void set_array_nesting(syntax_node* array, source_position position);
void advance_struct_field(source_position position, syntax_node* field, layout_accumulator& layout);
void finish_struct_layout(source_position position, layout_accumulator& layout);
bool are_types_compatible(syntax_node* first, syntax_node* second, bool strict);
inline bool is_string_kind(const syntax_node* t) {
  return t != nullptr && (t->kind == NODE_STRING_TYPE || t->kind == NODE_SIZED_STRING_TYPE);
}
inline bool is_aggregate_kind(const syntax_node* t) {  // array or struct
  return t != nullptr && (t->kind == NODE_ARRAY_TYPE || t->kind == NODE_STRUCT_TYPE);
}

// ---------------------------------------------------------------- predefined

void declare_builtin_functions();
extern const char16_t* const event_names[event_count];

// ---------------------------------------------------------------- constant pool

constant_object* new_constant_object(int32_t size, int32_t alignment, source_position position);
void store_constant_value_in_pool(expression_node* value, constant_object* target, int32_t offset,
                                  int32_t size, syntax_node* type, source_position position);
expression_node* load_constant_object_from_pool(constant_object* source, int32_t offset,
                                                int32_t size, int32_t alignment, syntax_node* type);
syntax_node* next_field_member(syntax_node* member);
void release_constant_pool();

// ---------------------------------------------------------------- expressions

expression_node* new_expression(uint32_t kind, syntax_node* type, uint32_t is_value,
                                uint32_t access);
expression_node* new_int_constant(int64_t value);
expression_node* new_bool_constant(bool value);
expression_node* new_float_constant(double value);
expression_node* new_object_constant(constant_object* object, syntax_node* type);
expression_node* error_expression();  // the int constant 1
// Makes child a subtree of parent in the height count; a tree higher than
// max_expression_height is "expression is too complex".
void add_subtree_height(expression_node* parent, const expression_node* child);
expression_node* parse_expression(syntax_node* expected);
expression_node* parse_postfix_increment(expression_node* operand);

// folding
bool is_constant(const expression_node* e);
void check_constant_range(const expression_node* e, source_position position);
int compare_utf16(const char16_t* a, uint32_t a_length, const char16_t* b, uint32_t b_length);
expression_node* fold_binary(uint32_t token, expression_node* left, expression_node* right,
                             uint32_t mask, source_position position);
expression_node* fold_unary(uint32_t token, expression_node* operand, source_position position);
uint32_t object_string_length(const constant_object* object);

// names, calls and aggregates
expression_node* parse_primary(syntax_node* expected);
expression_node* parse_name();
expression_node* parse_aggregate(syntax_node* expected);
void reserve_call_result(expression_node* e);
void reserve_aggregate_temporary(expression_node* e);
bool is_int_constant(const expression_node* e, int64_t value);

// type syntax
syntax_node* parse_type();
syntax_node* parse_type_name();
syntax_node* parse_array_suffix(syntax_node* type, source_position position);
int32_t parse_constant_int();
syntax_node* make_array_type(syntax_node* element, int32_t count, source_position position);

// declarations and frames
void parse_declarations();
void parse_local_declarations();
bool starts_local_declaration();
void push_allocation_frame();
void pop_allocation_frame();
int32_t allocate_frame_space(int32_t size, int32_t alignment, allocation_area area);
int32_t allocate_global_space(int32_t size, int32_t alignment);
int32_t find_free_frame_base(const interval_set& set, int32_t size);
bool ends_with_return(const declaration_list* list);
bool contains_break(const declaration_list* list);
syntax_node* enclosing_node();  // innermost compound statement, function or event, or root
syntax_node* surrounding_statement(syntax_node* node);

// statements
void parse_statement(bool nested_if);
void parse_statement_list();

// definite assignment: reads of unset locals and out parameters, and out
// parameters that a path leaves unset, over one finished body
void analyse_body_flow(declaration_list* body, declaration_list* parameters);
