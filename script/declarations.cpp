// Declarations: types, structs, constants, variables, functions and events,
// their order rules, storage of globals and locals, and the static placement
// of every frame in the shared work and parameter segments: a frame never
// overlaps the frame of any function it calls, directly or not.
#include <string_view>

#include "core/text_compare.h"
#include "script/codegen.h"
#include "script/compiler_internal.h"

namespace {

bool add_overflows(int32_t a, int32_t b, int32_t& out) {
  return __builtin_add_overflow(a, b, &out);
}

// Aligns value up; false on overflow.
bool align_up(int32_t value, int32_t alignment, int32_t& out) {
  int32_t r = alignment > 0 ? value % alignment : 0;
  if (r > 0) return !add_overflows(value, alignment - r, out);
  out = value;
  return true;
}

size_and_alignment storage_of(syntax_node* type, source_position position) {
  syntax_node* t = resolve_named_type(type);
  if (t == nullptr || t->kind == NODE_STRING_TYPE || t->kind == NODE_VOID_TYPE) return {0, 1};
  return size_and_alignment_of_type(t, position);
}

void parse_type_declaration() {
  read_next_token();
  if (token_code_now() != TOKEN_IDENTIFIER) {
    syntax_error_here("identifier is expected here");
    return;
  }
  source_position name_position = token_position();
  syntax_node* node = new_node(NODE_NAMED_TYPE, compiler.token.text);
  read_next_token();
  if (token_code_now() == TOKEN_IS) {
    read_next_token();
  } else {
    syntax_error_here("'is' expected here");
  }
  source_position type_position = token_position();
  syntax_node* type = parse_type();
  syntax_node* resolved = resolve_named_type(type);
  if (resolved != nullptr && resolved->kind == NODE_STRING_TYPE) {
    report_semantic_error("specify string length, i.e. string(N)", type_position);
  }
  node->type = type;
  node->resolved_target = resolved;
  declare_symbol(name_position, node);
  expect_here(TOKEN_SEMICOLON, "';' expected here");
}

void parse_field_line(layout_accumulator& layout) {
  source_position type_position = token_position();
  syntax_node* type = parse_type();
  while (true) {
    if (token_code_now() != TOKEN_IDENTIFIER) {
      syntax_error_here("identifier expected");
      return;
    }
    source_position name_position = token_position();
    syntax_node* field = new_node(NODE_FIELD, compiler.token.text);
    read_next_token();
    field->type = parse_array_suffix(type, type_position);
    syntax_node* resolved = resolve_named_type(field->type);
    if (resolved != nullptr && resolved->kind == NODE_STRING_TYPE) {
      report_semantic_error("specify string length, i.e. string(N)", type_position);
    }
    if (no_error_yet()) {
      place_struct_field(name_position, field, layout);
      advance_struct_field(name_position, field, layout);
    }
    set_under_declaration(field);
    declare_symbol(name_position, field);
    if (token_code_now() != TOKEN_COMMA) break;
    read_next_token();
  }
  expect_here(TOKEN_SEMICOLON, "';' expected here");
}

void parse_struct_declaration() {
  read_next_token();
  if (token_code_now() != TOKEN_IDENTIFIER) {
    syntax_error_here("identifier is expected here");
    return;
  }
  source_position name_position = token_position();
  syntax_node* node = new_node(NODE_STRUCT_TYPE, compiler.token.text);
  node->list = new_declaration_list();
  declare_symbol(name_position, node);
  set_under_declaration(node);
  read_next_token();
  expect_here(TOKEN_LEFT_BRACE, "'{' expected here");
  push_scope();
  attach_declaration_list(node->list);
  layout_accumulator layout;
  while (no_error_yet() && token_code_now() != TOKEN_RIGHT_BRACE && token_code_now() != TOKEN_END) {
    parse_field_line(layout);
  }
  finish_struct_layout(name_position, layout);
  node->type_size = layout.size;
  node->nesting = layout.nesting + 1;
  node->type_alignment = layout.alignment;
  pop_scope();
  clear_under_declaration();
  expect_here(TOKEN_RIGHT_BRACE, "'}' expected here");
}

// Items of a constant or variable declaration; the current token is the
// first item's name.
void parse_object_declarations(syntax_node* type, source_position type_position, bool global,
                               bool constant) {
  while (true) {
    if (token_code_now() != TOKEN_IDENTIFIER) {
      syntax_error_here("identifier expected");
      return;
    }
    source_position name_position = token_position();
    uint32_t kind =
        constant ? NODE_CONSTANT : (global ? NODE_GLOBAL_VARIABLE : NODE_LOCAL_VARIABLE);
    syntax_node* node = new_node(kind, compiler.token.text);
    read_next_token();
    syntax_node* item_type = resolve_named_type(parse_array_suffix(type, type_position));
    node->type = item_type;
    if (constant && item_type->kind == NODE_SIZED_STRING_TYPE) {
      report_semantic_error("do not specify string length, i.e. just string", type_position);
    } else if (!constant && item_type->kind == NODE_STRING_TYPE) {
      report_semantic_error("specify string length, i.e. string(N)", type_position);
    }
    if (constant) {
      node->position = name_position;
    } else {
      size_and_alignment sa = storage_of(item_type, name_position);
      node->offset = global ? allocate_global_space(sa.size, sa.alignment)
                            : allocate_frame_space(sa.size, sa.alignment, AREA_WORK);
      node->line = name_position.line;
    }
    if (token_code_now() == TOKEN_ASSIGN) {
      read_next_token();
      push_allocation_frame();
      expression_node* value = parse_expression(item_type);
      check_constant_range(value, token_position());
      pop_allocation_frame();
      if (!are_types_compatible(item_type, value->type, false))
        semantic_error_here("expression has wrong type");
      if ((constant || global) && !is_constant(value))
        semantic_error_here("expression must be constant");
      if (item_type->kind == NODE_SIZED_STRING_TYPE && value->kind == EXPR_OBJECT_CONSTANT &&
          is_string_kind(resolve_named_type(value->type)) &&
          object_string_length(value->object) > static_cast<uint32_t>(item_type->length)) {
        semantic_error_here("string is too long");
      }
      node->value = value;
    } else if (constant) {
      syntax_error_here("'=' expected here");
      node->value = new_int_constant(1);
    }
    declare_symbol(name_position, node);
    if (token_code_now() != TOKEN_COMMA) break;
    read_next_token();
  }
  expect_here(TOKEN_SEMICOLON, "';' expected here");
}

void parse_const_declaration(bool global) {
  read_next_token();
  source_position type_position = token_position();
  syntax_node* type = parse_type();
  parse_object_declarations(type, type_position, global, true);
}

void parse_parameter(syntax_node* owner) {
  uint32_t mode = MODE_IN;
  if (token_code_now() == TOKEN_OUT) {
    mode = MODE_OUT;
    read_next_token();
  } else if (token_code_now() == TOKEN_REF) {
    mode = MODE_REF;
    read_next_token();
  }
  source_position type_position = token_position();
  syntax_node* type = parse_type();
  if (token_code_now() != TOKEN_IDENTIFIER) {
    syntax_error_here("identifier expected");
    return;
  }
  source_position name_position = token_position();
  syntax_node* node = new_node(NODE_PARAMETER, compiler.token.text);
  read_next_token();
  type = parse_array_suffix(type, type_position);
  syntax_node* resolved = resolve_named_type(type);
  if (resolved->kind == NODE_SIZED_STRING_TYPE) {
    report_semantic_error("do not specify string length, i.e. just string", type_position);
  }
  bool by_address = mode != MODE_IN || is_aggregate_kind(resolved) || is_string_kind(resolved);
  if (by_address) {
    node->offset = allocate_frame_space(4, 4, AREA_ADDRESS);
    ++owner->routine->counters[1];
    if (mode != MODE_IN && is_string_kind(resolved)) {
      node->length_slot = allocate_frame_space(4, 4, AREA_WORK);
      ++owner->routine->counters[0];
    }
  } else {
    size_and_alignment sa = storage_of(resolved, name_position);
    node->offset = allocate_frame_space(sa.size, sa.alignment, AREA_WORK);
    ++owner->routine->counters[0];
  }
  node->type = type;
  node->mode = mode;
  node->position = name_position;
  node->by_value = by_address ? 0 : 1;
  declare_symbol(name_position, node);
  set_under_declaration(node);
}

void parse_parameter_list(syntax_node* owner) {
  if (token_code_now() != TOKEN_LEFT_PAREN) {
    syntax_error_here("'(' expected");
    return;
  }
  read_next_token();
  if (token_code_now() != TOKEN_RIGHT_PAREN) {
    while (no_error_yet()) {
      parse_parameter(owner);
      if (token_code_now() != TOKEN_COMMA) break;
      read_next_token();
    }
  }
  expect_here(TOKEN_RIGHT_PAREN, "')' expected");
}

syntax_node* new_void_return() {
  syntax_node* node = new_node(NODE_RETURN, {});
  node->type = compiler.void_type;
  node->line = token_position().line;
  node->position = token_position();
  return node;
}

// Gives the frame its bases: the lowest gaps of the function's occupied
// sets, which already hold every callee's frame.
void place_frame(syntax_node* node) {
  const allocation_frame& frame = compiler.allocation_frames.back();
  node->routine->work_size = frame.work_highest;
  node->routine->address_size = frame.address_highest;
  int32_t work_base = find_free_frame_base(*node->routine->work_set, node->routine->work_size);
  int32_t address_base = find_free_frame_base(*node->routine->address_set, node->routine->address_size);
  if (work_base > frame_area_limit - node->routine->work_size ||
      address_base > frame_area_limit - node->routine->address_size) {
    report_memory_error("too many large variables", token_position());
    return;
  }
  node->routine->work_base = work_base;
  node->routine->address_base = address_base;
  interval_set_add(*node->routine->work_set, work_base,
                   static_cast<int64_t>(work_base) + node->routine->work_size - 1);
  interval_set_add(*node->routine->address_set, address_base,
                   static_cast<int64_t>(address_base) + node->routine->address_size - 1);
  if (work_base + node->routine->work_size > compiler.highest_work_end)
    compiler.highest_work_end = work_base + node->routine->work_size;
  if (address_base + node->routine->address_size > compiler.highest_address_end) {
    compiler.highest_address_end = address_base + node->routine->address_size;
  }
}

// The body of a function or event: "{" local declarations, statements "}".
void parse_body(syntax_node* node, bool has_result) {
  if (token_code_now() == TOKEN_LEFT_BRACE) {
    read_next_token();
  } else {
    syntax_error_here("'{' expected here");
  }
  attach_declaration_list(node->body);
  syntax_node* saved_owner = compiler.current_owner;
  compiler.current_owner = node;
  compiler.compound_stack.push_back(node);
  parse_local_declarations();
  parse_statement_list();
  compiler.compound_stack.pop_back();
  compiler.current_owner = saved_owner;
  if (has_result) {
    if (!ends_with_return(node->body)) semantic_error_here("a return statement is expected here");
  } else if (!ends_with_return(node->body)) {
    enter_node(new_void_return());
  }
  // The tree of a body with an error holds substitutes; only a clean body
  // is analysed.
  if (no_error_yet()) analyse_body_flow(node->body, node->list);
  expect_here(TOKEN_RIGHT_BRACE, "'}' expected here");
}

void parse_function_declaration(syntax_node* result, source_position type_position) {
  syntax_node* resolved = resolve_named_type(result);
  if (resolved->kind == NODE_SIZED_STRING_TYPE) {
    report_semantic_error("do not specify string length, i.e. just string", type_position);
  }
  source_position name_position = token_position();
  syntax_node* node = new_node(NODE_FUNCTION, compiler.token.text);
  node->list = new_declaration_list();
  node->body = new_declaration_list();
  push_allocation_frame();
  if (is_aggregate_kind(resolved) || is_string_kind(resolved)) {
    node->routine->result_address_slot = allocate_frame_space(4, 4, AREA_ADDRESS);
    ++node->routine->counters[1];
    if (is_string_kind(resolved)) {
      node->routine->result_length_slot = allocate_frame_space(4, 4, AREA_WORK);
      ++node->routine->counters[0];
    }
  } else if (resolved->kind != NODE_VOID_TYPE) {
    node->routine->counters[3] = 1;
  }
  node->type = result;
  node->routine->minimum_arguments = -1;
  node->routine->work_set = new_occupied_range_set();
  node->routine->address_set = new_occupied_range_set();
  declare_symbol(name_position, node);
  set_under_declaration(node);
  read_next_token();
  push_scope();
  attach_declaration_list(node->list);
  parse_parameter_list(node);
  clear_under_declaration();
  tree_arena::mark body_start = compiler.tree.position();
  parse_body(node, resolved->kind != NODE_VOID_TYPE);
  place_frame(node);
  pop_scope();
  pop_allocation_frame();
  generate_routine_early(node, body_start);
}

void parse_event_declaration() {
  read_next_token();
  source_position name_position = token_position();
  name_view name = token_code_now() == TOKEN_IDENTIFIER ? compiler.token.text : name_view{};
  int event_number = -1;
  for (int e = 0; e < event_count && name.length > 0; ++e) {
    if (compare_wide_strings({name.text, name.length}, event_names[e]) == 0) {
      event_number = e;
      break;
    }
  }
  if (event_number < 0) {
    report_semantic_error("unknown event name", name_position);
    event_number = 0;
  } else if (compiler.event_declared[event_number]) {
    report_semantic_error("event already declared", name_position);
  } else {
    compiler.event_declared[event_number] = true;
  }
  syntax_node* node = new_node(NODE_EVENT, name);
  node->list = new_declaration_list();
  node->body = new_declaration_list();
  node->routine->event_number = static_cast<uint32_t>(event_number);
  node->type = compiler.void_type;
  node->routine->work_set = new_occupied_range_set();
  node->routine->address_set = new_occupied_range_set();
  declare_symbol(name_position, node);
  set_under_declaration(node);
  read_next_token();
  push_scope();
  attach_declaration_list(node->list);
  push_allocation_frame();
  parse_parameter_list(node);
  const std::vector<syntax_node*>& signature = compiler.event_signatures[event_number];
  std::size_t j = 0;
  for (syntax_node* p = node->list->first; p != nullptr; p = p->next) {
    if (p->kind != NODE_PARAMETER) continue;
    if (j >= signature.size()) {
      report_semantic_error("too many parameters for this event", name_position);
      break;
    }
    if (!are_types_compatible(p->type, signature[j], false)) {
      report_semantic_error("event parameters have wrong types", name_position);
    }
    if (p->mode != MODE_IN)
      report_semantic_error("event parameter must have mode in", name_position);
    ++j;
  }
  if (j < signature.size())
    report_semantic_error("missing parameters for this event", name_position);
  clear_under_declaration();
  tree_arena::mark body_start = compiler.tree.position();
  parse_body(node, false);
  place_frame(node);
  pop_scope();
  pop_allocation_frame();
  generate_routine_early(node, body_start);
}

void parse_variable_or_function() {
  source_position type_position = token_position();
  syntax_node* type = parse_type();
  if (token_code_now() != TOKEN_IDENTIFIER) {
    syntax_error_here("identifier expected");
    return;
  }
  peek_next_token();
  if (compiler.peeked.code == TOKEN_LEFT_PAREN) {
    parse_function_declaration(type, type_position);
    compiler.function_or_event_seen = true;
    return;
  }
  if (compiler.function_or_event_seen) {
    syntax_error_here("a variable declaration is not allowed after a function or event");
  }
  parse_object_declarations(type, type_position, true, false);
}

bool names_a_type(const token_record& token) {
  for (std::size_t i = compiler.scopes.size(); i > 0; --i) {
    const scope_frame& frame = compiler.scopes[i - 1];
    for (const declaration_list* list = frame.first; list != nullptr; list = list->next) {
      if (syntax_node* found = find_in_declaration_list(token.text, list))
        return found->kind <= NODE_NAMED_TYPE;
    }
  }
  return false;
}

}  // namespace

bool starts_local_declaration() {
  switch (token_code_now()) {
    case TOKEN_TYPE:
    case TOKEN_STRUCT:
    case TOKEN_CONST:
    case TOKEN_BOOL:
    case TOKEN_INT:
    case TOKEN_FLOAT:
    case TOKEN_STRING:
      return true;
    case TOKEN_IDENTIFIER:
      return names_a_type(compiler.token);
    default:
      return false;
  }
}

void parse_local_declarations() {
  while (no_error_yet() && starts_local_declaration()) {
    switch (token_code_now()) {
      case TOKEN_TYPE:
        parse_type_declaration();
        break;
      case TOKEN_STRUCT:
        parse_struct_declaration();
        break;
      case TOKEN_CONST:
        parse_const_declaration(false);
        break;
      default: {
        source_position type_position = token_position();
        syntax_node* type = parse_type();
        parse_object_declarations(type, type_position, false, false);
        break;
      }
    }
  }
}

void parse_declarations() {
  bool more = true;
  while (more && no_error_yet()) {
    switch (token_code_now()) {
      case TOKEN_IDENTIFIER:
      case TOKEN_BOOL:
      case TOKEN_FLOAT:
      case TOKEN_INT:
      case TOKEN_STRING:
        parse_variable_or_function();
        break;
      case TOKEN_CONST:
        if (compiler.function_or_event_seen) {
          syntax_error_here("a const declaration is not allowed after a function or event");
        }
        parse_const_declaration(true);
        break;
      case TOKEN_STRUCT:
        if (compiler.function_or_event_seen) {
          syntax_error_here("a struct declaration is not allowed after a function or event");
        }
        parse_struct_declaration();
        break;
      case TOKEN_TYPE:
        if (compiler.function_or_event_seen) {
          syntax_error_here("a type declaration is not allowed after a function or event");
        }
        parse_type_declaration();
        break;
      case TOKEN_VOID: {
        source_position type_position = token_position();
        read_next_token();
        if (token_code_now() != TOKEN_IDENTIFIER) {
          syntax_error_here("identifier expected");
          break;
        }
        parse_function_declaration(compiler.void_type, type_position);
        compiler.function_or_event_seen = true;
        break;
      }
      case TOKEN_EVENT:
        parse_event_declaration();
        compiler.function_or_event_seen = true;
        break;
      default:
        more = false;
        break;
    }
  }
  if (token_code_now() != TOKEN_END) syntax_error_here("unrecognized declaration");
}

void push_allocation_frame() {
  allocation_frame frame;
  if (!compiler.allocation_frames.empty()) {
    const allocation_frame& outer = compiler.allocation_frames.back();
    frame.work_current = frame.work_highest = outer.work_current;
    frame.address_current = frame.address_highest = outer.address_current;
  }
  compiler.allocation_frames.push_back(frame);
}

void pop_allocation_frame() {
  if (compiler.allocation_frames.empty()) compiler_fault("pop_allocation_frame() : no frame");
  allocation_frame frame = compiler.allocation_frames.back();
  compiler.allocation_frames.pop_back();
  if (compiler.allocation_frames.empty()) return;
  allocation_frame& outer = compiler.allocation_frames.back();
  if (frame.work_highest > outer.work_highest) outer.work_highest = frame.work_highest;
  if (frame.address_highest > outer.address_highest) outer.address_highest = frame.address_highest;
}

int32_t allocate_frame_space(int32_t size, int32_t alignment, allocation_area area) {
  if (compiler.allocation_frames.empty()) {
    // Outside any function (a global initialiser): nothing runs there, the
    // value must be constant anyway.
    return 0;
  }
  allocation_frame& frame = compiler.allocation_frames.back();
  int32_t& current = area == AREA_WORK ? frame.work_current : frame.address_current;
  int32_t& highest = area == AREA_WORK ? frame.work_highest : frame.address_highest;
  int32_t offset, end;
  if (!align_up(current, alignment, offset) || add_overflows(offset, size, end)) {
    semantic_error_here("too many large variables");
    return current;
  }
  current = end;
  if (end > highest) highest = end;
  return offset;
}

int32_t allocate_global_space(int32_t size, int32_t alignment) {
  int32_t offset, end;
  if (!align_up(compiler.globals_size, alignment, offset) || add_overflows(offset, size, end)) {
    semantic_error_here("too many large global variables");
    return compiler.globals_size;
  }
  compiler.globals_size = end;
  if (end > globals_limit) semantic_error_here("too many large global variables");
  return offset;
}

int32_t find_free_frame_base(const interval_set& set, int32_t size) {
  int64_t base = 0;
  while (true) {
    int64_t start, end;
    if (!interval_set_find_from(set, base, start, end) || start - base >= size) break;
    base = end + 1;
  }
  if (base > frame_area_limit) {
    report_memory_error("too many large variables", token_position());
    return frame_area_limit;
  }
  return static_cast<int32_t>(base);
}

bool ends_with_return(const declaration_list* list) {
  const syntax_node* last = list != nullptr ? list->last : nullptr;
  if (last == nullptr) return false;
  switch (last->kind) {
    case NODE_RETURN:
    case NODE_ABORT:
      return true;
    case NODE_BLOCK:
      return ends_with_return(last->list);
    case NODE_IF:
      return ends_with_return(last->list) && ends_with_return(last->else_list);
    case NODE_SWITCH:
      for (const case_clause* c = last->control->first_clause; c != nullptr; c = c->next) {
        if (!ends_with_return(c->list)) return false;
      }
      return last->control->first_clause != nullptr;
    case NODE_WHILE:
      return last->value != nullptr && last->value->kind == EXPR_BOOL_CONSTANT &&
             last->value->int_value == 1 && !contains_break(last->list);
    case NODE_FOR:
      return (last->value == nullptr ||
              (last->value->kind == EXPR_BOOL_CONSTANT && last->value->int_value == 1)) &&
             !contains_break(last->list);
    default:
      return false;
  }
}

bool contains_break(const declaration_list* list) {
  if (list == nullptr) return false;
  for (const syntax_node* node = list->first; node != nullptr; node = node->next) {
    switch (node->kind) {
      case NODE_BREAK:
        return true;
      case NODE_BLOCK:
        if (contains_break(node->list)) return true;
        break;
      case NODE_IF:
        if (contains_break(node->list) || contains_break(node->else_list)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

syntax_node* enclosing_node() {
  return compiler.compound_stack.empty() ? compiler.root : compiler.compound_stack.back();
}

syntax_node* surrounding_statement(syntax_node* node) {
  if (node == nullptr || node->kind < NODE_BLOCK || node->kind > NODE_FOR) {
    compiler_fault("surrounding_statement");
  }
  return node->enclosing;
}
