// The highest precedence level: literals, parentheses, aggregates and names
// with their postfix index, field and increment operators; calls with their
// argument checks, the record of which functions a function calls (so that
// frames never overlap), and the temporaries that results need at run time.
#include <string_view>

#include "script/compiler.h"
#include "script/compiler_internal.h"

namespace {

constexpr int set_avatar_rank_index = 105;

expression_node* string_literal_constant(name_view text) {
  uint32_t length = 0;
  while (length < text.length && length < max_string_literal_length && text.text[length] != 0)
    ++length;
  constant_object* object =
      new_constant_object(static_cast<int32_t>(2 + 2 * length), 16, token_position());
  if (object == nullptr) return error_expression();
  object->bytes[0] = static_cast<uint8_t>(length);
  object->bytes[1] = static_cast<uint8_t>(length >> 8);
  for (uint32_t i = 0; i < length; ++i) {
    object->bytes[2 + 2 * i] = static_cast<uint8_t>(text.text[i]);
    object->bytes[3 + 2 * i] = static_cast<uint8_t>(text.text[i] >> 8);
  }
  return new_object_constant(object, compiler.string_type);
}

void expect_token(uint32_t code, const char* message) {
  if (token_code_now() == code) {
    read_next_token();
  } else {
    syntax_error_here(message);
  }
}

expression_node* parse_index(expression_node* prefix) {
  syntax_node* array = resolve_named_type(prefix->type);
  if (array == nullptr || array->kind != NODE_ARRAY_TYPE) {
    semantic_error_here("prefix is not an array");
    read_next_token();
    return prefix;
  }
  read_next_token();
  expression_node* index = parse_expression(nullptr);
  syntax_node* index_type = resolve_named_type(index->type);
  if (index_type == nullptr || index_type->kind != NODE_INT_TYPE)
    semantic_error_here("array index must have type int");
  bool in_range = true;
  if (index->kind == EXPR_INT_CONSTANT &&
      (index->int_value < 0 || index->int_value >= array->length)) {
    semantic_error_here("array index is out of range");
    in_range = false;
  }
  expression_node* result;
  if (prefix->kind == EXPR_OBJECT_CONSTANT && index->kind == EXPR_INT_CONSTANT && in_range &&
      no_error_yet()) {
    size_and_alignment element = size_and_alignment_of_type(array->type, token_position());
    result = load_constant_object_from_pool(prefix->object,
                                            static_cast<int32_t>(index->int_value) * element.size,
                                            element.size, element.alignment, array->type);
  } else {
    result = new_expression(EXPR_INDEX, array->type, prefix->is_value, prefix->access);
    result->left = prefix;
    result->right = index;
    add_subtree_height(result, prefix);
    add_subtree_height(result, index);
    reserve_call_result(prefix);
    reserve_call_result(index);
  }
  expect_token(TOKEN_RIGHT_BRACKET, "']' expected");
  return result;
}

expression_node* parse_field_selection(expression_node* prefix) {
  read_next_token();
  if (token_code_now() != TOKEN_IDENTIFIER) {
    syntax_error_here("field name expected here");
    return prefix;
  }
  name_view name = compiler.token.text;
  syntax_node* structure = resolve_named_type(prefix->type);
  expression_node* result = prefix;
  if (structure == nullptr || structure->kind != NODE_STRUCT_TYPE) {
    semantic_error_here("prefix is not a struct");
  } else if (syntax_node* field = find_in_declaration_list(name, structure->list);
             field == nullptr) {
    semantic_error_here("field name not found in struct");
  } else if (prefix->kind == EXPR_OBJECT_CONSTANT && no_error_yet()) {
    size_and_alignment sa = size_and_alignment_of_type(field->type, token_position());
    result = load_constant_object_from_pool(prefix->object, field->offset, sa.size, sa.alignment,
                                            field->type);
  } else {
    result = new_expression(EXPR_FIELD_SELECTION, field->type, prefix->is_value, prefix->access);
    result->left = prefix;
    result->node = field;
    add_subtree_height(result, prefix);
    reserve_call_result(prefix);
  }
  read_next_token();
  return result;
}

void append_argument(expression_node* call, expression_node* value, source_position position,
                     syntax_node* parameter) {
  argument_cell& cell = compiler.tree.make<argument_cell>();
  cell.expression = value;
  add_subtree_height(call, value);
  cell.position = position;
  cell.parameter = parameter;
  cell.previous = call->last_argument;
  if (call->last_argument == nullptr) {
    call->first_argument = &cell;
  } else {
    call->last_argument->next = &cell;
  }
  call->last_argument = &cell;
}

syntax_node* next_parameter(syntax_node* member) {
  while (member != nullptr && member->kind != NODE_PARAMETER) member = member->next;
  return member;
}

expression_node* parse_argument(syntax_node* parameter) {
  uint32_t keyword = token_code_now();
  uint32_t given = keyword == TOKEN_OUT ? MODE_OUT : (keyword == TOKEN_REF ? MODE_REF : MODE_IN);
  if (given != parameter->mode) {
    if (parameter->mode == MODE_IN) {
      syntax_error_here("no mode keyword allowed");
    } else if (parameter->mode == MODE_OUT) {
      syntax_error_here("'out' expected");
    } else {
      syntax_error_here("'ref' expected");
    }
    return error_expression();
  }
  if (given != MODE_IN) read_next_token();
  peek_next_token();
  if (compiler.peeked.code == TOKEN_ARROW) {
    if (token_code_now() != TOKEN_IDENTIFIER) {
      syntax_error_here("identifier expected");
    } else if (parameter->name.length > 0 && !names_equal(parameter->name, compiler.token.text)) {
      syntax_error_here("mismatching parameter name");
    }
    read_next_token();
    read_next_token();
  }
  expression_node* value = parse_expression(parameter->type);
  if (!are_types_compatible(parameter->type, value->type, false))
    semantic_error_here("parameter has incompatible type");
  check_constant_range(value, token_position());
  if (parameter->mode != MODE_IN) {
    if (value->is_value != 0) {
      semantic_error_here("a variable is expected here, not a value");
    } else if (value->access != ACCESS_READ_WRITE) {
      semantic_error_here("a read-only variable is not allowed here");
    }
  }
  reserve_call_result(value);
  reserve_aggregate_temporary(value);
  return value;
}

void parse_arguments(syntax_node* function, expression_node* call) {
  if (token_code_now() != TOKEN_LEFT_PAREN) {
    syntax_error_here("'(' expected");
    return;
  }
  read_next_token();
  syntax_node* parameter = next_parameter(function->list->first);
  int count = 0;
  int int_stack = 0;
  int address_stack = 0;
  if (token_code_now() != TOKEN_RIGHT_PAREN) {
    while (true) {
      if (parameter == nullptr) {
        semantic_error_here("')' expected");
        return;
      }
      source_position position = token_position();
      expression_node* value = parse_argument(parameter);
      ++count;
      append_argument(call, value, position, parameter);
      syntax_node* t = resolve_named_type(parameter->type);
      if (parameter->by_value) {
        ++int_stack;
      } else {
        ++address_stack;
        if (parameter->mode != MODE_IN && is_string_kind(t)) ++int_stack;
      }
      parameter = next_parameter(parameter->next);
      if (token_code_now() != TOKEN_COMMA) break;
      read_next_token();
    }
  }
  if (parameter != nullptr) {
    if (function->routine->minimum_arguments < 0 || count < function->routine->minimum_arguments) {
      semantic_error_here("too few parameters");
    }
  }
  // A call of a built-in with optional parameters tells the machine its
  // argument counts in one byte, at most 15 per stack; more cannot be coded.
  if (function->routine->minimum_arguments >= 0 && (int_stack >= 16 || address_stack >= 16)) {
    semantic_error_here("too many parameters");
  }
  expect_token(TOKEN_RIGHT_PAREN, "')' expected");
}

void merge_occupied_ranges(interval_set& into, const interval_set& from) {
  for (const interval& range : from.tree) {
    int64_t position = range.start;
    while (position <= range.end) {
      int64_t start, end;
      if (!interval_set_find_from(into, position, start, end) || start > range.end) {
        interval_set_add(into, position, range.end);
        break;
      }
      if (start > position) interval_set_add(into, position, start - 1);
      if (end >= range.end) break;
      position = end + 1;
    }
  }
}

expression_node* parse_call(syntax_node* function) {
  syntax_node* owner = compiler.current_owner;
  if (owner == function) {
    semantic_error_here("recursive function calls are not allowed");
  } else if (owner == nullptr || (owner->kind != NODE_FUNCTION && owner->kind != NODE_EVENT)) {
    semantic_error_here("function calls are only allowed in functions or events");
  }
  if (function->routine->builtin_index == set_avatar_rank_index && !compiled_by_object_owner) {
    semantic_error_here("can only be compiled by object owner");
  }
  expression_node* call = new_expression(EXPR_CALL, function->type, 1, ACCESS_READ_ONLY);
  call->function = function;
  call->position = token_position();
  parse_arguments(function, call);
  if (owner != nullptr && owner != function &&
      (owner->kind == NODE_FUNCTION || owner->kind == NODE_EVENT)) {
    merge_occupied_ranges(*owner->routine->work_set, *function->routine->work_set);
    merge_occupied_ranges(*owner->routine->address_set, *function->routine->address_set);
  }
  return call;
}

bool all_constant(const expression_node* aggregate) {
  for (const argument_cell* cell = aggregate->first_argument; cell != nullptr; cell = cell->next) {
    if (!is_constant(cell->expression)) return false;
  }
  return true;
}

expression_node* parse_array_aggregate(syntax_node* type, syntax_node* array) {
  syntax_node* element = array->type;
  if (token_code_now() == TOKEN_ALL) {
    read_next_token();
    if (token_code_now() != TOKEN_ARROW) {
      syntax_error_here("'=>' expected");
      return error_expression();
    }
    read_next_token();
    expression_node* value = parse_expression(element);
    if (!are_types_compatible(element, value->type, false))
      semantic_error_here("expression has wrong type");
    check_constant_range(value, token_position());
    expect_token(TOKEN_RIGHT_BRACE, "'}' expected");
    if (is_constant(value) && no_error_yet()) {
      size_and_alignment whole = size_and_alignment_of_type(type, token_position());
      size_and_alignment one = size_and_alignment_of_type(element, token_position());
      constant_object* object = new_constant_object(whole.size, whole.alignment, token_position());
      if (object == nullptr) return error_expression();
      for (int32_t i = 0; i < array->length && no_error_yet(); ++i) {
        store_constant_value_in_pool(value, object, i * one.size, one.size, element,
                                     token_position());
      }
      return new_object_constant(object, type);
    }
    expression_node* fill = new_expression(EXPR_FILL_AGGREGATE, type, 1, ACCESS_READ_ONLY);
    fill->left = value;
    add_subtree_height(fill, value);
    return fill;
  }
  expression_node* list = new_expression(EXPR_LIST_AGGREGATE, type, 1, ACCESS_READ_ONLY);
  int64_t count = 0;
  while (token_code_now() != TOKEN_RIGHT_BRACE) {
    source_position position = token_position();
    expression_node* value = parse_expression(element);
    if (!are_types_compatible(element, value->type, false))
      semantic_error_here("expression has wrong type");
    check_constant_range(value, token_position());
    append_argument(list, value, position, nullptr);
    ++count;
    if (token_code_now() != TOKEN_COMMA) break;
    read_next_token();
  }
  if (count < array->length) semantic_error_here("too few values");
  if (count > array->length) semantic_error_here("too many values");
  expect_token(TOKEN_RIGHT_BRACE, "'}' expected");
  if (all_constant(list) && no_error_yet()) {
    size_and_alignment whole = size_and_alignment_of_type(type, token_position());
    size_and_alignment one = size_and_alignment_of_type(element, token_position());
    constant_object* object = new_constant_object(whole.size, whole.alignment, token_position());
    if (object == nullptr) return error_expression();
    int32_t i = 0;
    for (argument_cell* cell = list->first_argument; cell != nullptr && no_error_yet();
         cell = cell->next, ++i) {
      store_constant_value_in_pool(cell->expression, object, i * one.size, one.size, element,
                                   cell->position);
    }
    return new_object_constant(object, type);
  }
  return list;
}

expression_node* parse_struct_aggregate(syntax_node* type, syntax_node* structure) {
  expression_node* list = new_expression(EXPR_LIST_AGGREGATE, type, 1, ACCESS_READ_ONLY);
  syntax_node* field = next_field_member(structure->list->first);
  bool named = false;
  if (token_code_now() != TOKEN_RIGHT_BRACE) {
    peek_next_token();
    named = compiler.peeked.code == TOKEN_ARROW;
  }
  while (token_code_now() != TOKEN_RIGHT_BRACE) {
    if (field == nullptr) {
      semantic_error_here("'}' expected");
      break;
    }
    if (named) {
      if (token_code_now() != TOKEN_IDENTIFIER) {
        syntax_error_here("field name expected");
        break;
      }
      if (!names_equal(compiler.token.text, field->name)) syntax_error_here("wrong field name");
      read_next_token();
      if (token_code_now() != TOKEN_ARROW) {
        semantic_error_here("'=>' expected");
      } else {
        read_next_token();
      }
    }
    source_position position = token_position();
    expression_node* value = parse_expression(field->type);
    if (!are_types_compatible(field->type, value->type, false))
      semantic_error_here("expression has wrong type");
    check_constant_range(value, token_position());
    append_argument(list, value, position, field);
    field = next_field_member(field->next);
    if (token_code_now() != TOKEN_COMMA) break;
    read_next_token();
  }
  if (field != nullptr) semantic_error_here("too few expressions");
  expect_token(TOKEN_RIGHT_BRACE, "'}' expected");
  if (all_constant(list) && no_error_yet()) {
    size_and_alignment whole = size_and_alignment_of_type(type, token_position());
    constant_object* object = new_constant_object(whole.size, whole.alignment, token_position());
    if (object == nullptr) return error_expression();
    for (argument_cell* cell = list->first_argument; cell != nullptr && no_error_yet();
         cell = cell->next) {
      size_and_alignment sa = size_and_alignment_of_type(cell->parameter->type, cell->position);
      store_constant_value_in_pool(cell->expression, object, cell->parameter->offset, sa.size,
                                   cell->parameter->type, cell->position);
    }
    return new_object_constant(object, type);
  }
  return list;
}

}  // namespace

expression_node* parse_aggregate(syntax_node* expected) {
  syntax_node* type = resolve_named_type(expected);
  if (!is_aggregate_kind(type)) {
    semantic_error_here("an aggregate is only allowed in an array or struct context");
    read_next_token();
    return error_expression();
  }
  read_next_token();
  if (type->kind == NODE_ARRAY_TYPE) return parse_array_aggregate(expected, type);
  return parse_struct_aggregate(expected, type);
}

expression_node* parse_name() {
  syntax_node* declaration = lookup_identifier(compiler.token.text, token_position());
  source_position position = token_position();
  read_next_token();
  if (declaration == nullptr) return error_expression();
  expression_node* result;
  switch (declaration->kind) {
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
    case NODE_NAMED_TYPE:
      result = parse_aggregate(declaration);
      break;
    case NODE_CONSTANT: {
      const expression_node* value = declaration->value;
      result = new_expression(value->kind, value->type, 1, ACCESS_CONSTANT);
      result->int_value = value->int_value;
      result->float_value = value->float_value;
      result->object = value->object;
      // A constant whose initialiser failed holds no constant; the first
      // error stands and the substitute keeps parsing going.
      if (!is_constant(value)) result = error_expression();
      break;
    }
    case NODE_GLOBAL_VARIABLE:
      result = new_expression(EXPR_GLOBAL_REFERENCE, declaration->type, 0, ACCESS_READ_WRITE);
      result->node = declaration;
      break;
    case NODE_LOCAL_VARIABLE:
      result = new_expression(EXPR_LOCAL_REFERENCE, declaration->type, 0, ACCESS_READ_WRITE);
      result->node = declaration;
      result->position = position;
      break;
    case NODE_PARAMETER:
      result = new_expression(EXPR_PARAMETER_REFERENCE, declaration->type, 0,
                              declaration->mode == MODE_IN ? ACCESS_READ_ONLY : ACCESS_READ_WRITE);
      result->node = declaration;
      result->position = position;
      break;
    case NODE_FUNCTION:
      result = parse_call(declaration);
      break;
    default:
      semantic_error_here("object name expected here");
      return error_expression();
  }
  while (true) {
    uint32_t code = token_code_now();
    if (code == TOKEN_LEFT_BRACKET) {
      result = parse_index(result);
    } else if (code == TOKEN_DOT) {
      result = parse_field_selection(result);
    } else if (code == TOKEN_INCREMENT || code == TOKEN_DECREMENT) {
      result = parse_postfix_increment(result);
    } else {
      return result;
    }
  }
}

expression_node* parse_primary(syntax_node* expected) {
  switch (token_code_now()) {
    case TOKEN_LEFT_BRACE:
      return parse_aggregate(expected);
    case TOKEN_LEFT_PAREN: {
      read_next_token();
      expression_node* e = parse_expression(expected);
      expect_token(TOKEN_RIGHT_PAREN, "')' expected");
      return e;
    }
    case TOKEN_TRUE:
    case TOKEN_FALSE: {
      expression_node* e = new_bool_constant(token_code_now() == TOKEN_TRUE);
      read_next_token();
      return e;
    }
    case TOKEN_INT_LITERAL: {
      expression_node* e = new_int_constant(compiler.token.int_value);
      read_next_token();
      return e;
    }
    case TOKEN_FLOAT_LITERAL: {
      expression_node* e = new_float_constant(compiler.token.float_value);
      read_next_token();
      return e;
    }
    case TOKEN_STRING_LITERAL: {
      expression_node* e = string_literal_constant(compiler.token.text);
      read_next_token();
      return e;
    }
    case TOKEN_IDENTIFIER:
      return parse_name();
    default:
      syntax_error_here("expression expected");
      return error_expression();
  }
}

void reserve_call_result(expression_node* e) {
  if (!no_error_yet() || e == nullptr || e->kind != EXPR_CALL || e->temporary >= 0) return;
  syntax_node* t = resolve_named_type(e->type);
  if (is_aggregate_kind(t)) {
    size_and_alignment sa = size_and_alignment_of_type(t, token_position());
    e->temporary = allocate_frame_space(sa.size, sa.alignment, AREA_WORK);
  } else if (is_string_kind(t)) {
    e->temporary = allocate_frame_space(2050, 2, AREA_WORK);
  }
}

void reserve_aggregate_temporary(expression_node* e) {
  if (e == nullptr || (e->kind != EXPR_FILL_AGGREGATE && e->kind != EXPR_LIST_AGGREGATE) ||
      e->temporary >= 0)
    return;
  size_and_alignment sa = size_and_alignment_of_type(e->type, token_position());
  e->temporary = allocate_frame_space(sa.size, sa.alignment, AREA_WORK);
}
