// The code generator's internal interface: the phase that turns the parsed
// script into pcode, and the calls between its routine, expression and
// statement parts. Shared with the image and report-mode files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler.h"
#include "script/compiler_internal.h"
#include "script/emitter.h"

// Where a generated value is (the result), or where it must go (a context).
enum value_kind : int {
  VALUE_NONE = 0,        // nothing left: written into the destination, or no value
  VALUE_INT_CONSTANT,    // not emitted yet
  VALUE_FLOAT_CONSTANT,  // not emitted yet
  VALUE_ON_INT_STACK,
  VALUE_ADDRESS,  // the value's address on the address stack
};

enum capacity_mode : int { CAPACITY_NONE = 0, CAPACITY_CONSTANT, CAPACITY_SLOT };

struct value_descriptor {
  int kind = VALUE_NONE;
  int64_t int_value = 0;
  double float_value = 0;
  int capacity_mode = CAPACITY_NONE;
  int64_t capacity = 0;        // bytes (constant mode)
  int64_t slot = 0;            // work-segment offset of the length slot (slot mode)
  int64_t pending_offset = 0;  // context only: bytes to add to the address
};

// ---------------------------------------------------------------- codegen.cpp

// The routine being generated (none for the START code made for globals).
extern syntax_node* current_routine;

int64_t routine_work_base();
int64_t routine_address_base();
void load_work_area_address(int64_t offset);
void load_address_area_address(int64_t offset);
void load_global_address(int64_t offset);
int64_t type_size(syntax_node* type);
// The generator's own defects: trace and stop.
[[noreturn]] void generator_fault(const char* what);
// A type's end of chain; none is a generator defect.
inline syntax_node* resolved_type(syntax_node* type) {
  syntax_node* t = resolve_named_type(type);
  if (t == nullptr) generator_fault("resolved_type() : no type");
  return t;
}

// Runs generation, constant placement and the header over the parsed script
// (the back half of compile_script). Records the first error itself; on
// success image receives the finished image. end is the end-of-text position
// that the image limits are reported at.
void generate_pcode_image(source_position end, std::vector<uint8_t>& image);

// Generation routine by routine while the parser runs, each one as soon as its
// body is parsed and its frame placed, so that its tree is still in the cache
// (the code and its order are those of generating after the parse). Called
// before parsing; not in report mode, whose hook needs the linked tree.
// With reuse_bodies (not when the tree is inspected afterwards) the records
// made for a generated body are handed out again for the next one.
void begin_early_generation(bool reuse_bodies);
// The parser's call for a finished function or event, with the tree's
// position before its body; nothing after an error.
void generate_routine_early(syntax_node* node, const tree_arena::mark& body_start);

// ---------------------------------------------------------------- codegen_expressions.cpp

void generate_expression(value_descriptor& result, const value_descriptor& context,
                         expression_node* e);
void load_value(syntax_node* type, value_descriptor& result);
void store_value(syntax_node* type, value_descriptor& result);
void push_string_capacity(const value_descriptor& place);
void generate_condition(expression_node* e, bool jump_when, uint32_t label);
void generate_call(value_descriptor& result, const value_descriptor& context,
                   expression_node* call);
void emit_int_constant(int64_t value);
void emit_float_constant(double value);
void emit_add_offset(int64_t bytes);
int builtin_index(const syntax_node* function);
// A context whose destination lies on the address stack, with the capacity of
// a string(N) place when the type is one.
value_descriptor destination_context(syntax_node* type);

// ---------------------------------------------------------------- codegen_statements.cpp

// Returns true when control never reaches the statement after the list.
bool generate_statement_list(syntax_node* first, int64_t break_label, int64_t continue_label,
                             bool* break_used, bool* continue_used);
bool is_empty_statement_list(const syntax_node* first);
