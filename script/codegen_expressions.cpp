// Code for expressions. A generation returns a descriptor of where its value
// is, so constants are emitted only when a value is needed, constant field
// offsets and indexes fold into one address load, and string or aggregate
// results are written straight into their destination when there is one.
#include <cstring>
#include <vector>

#include "script/builtin_list.h"
#include "script/codegen.h"
#include "script/instruction_set.h"

namespace {

bool is_kind(syntax_node* type, uint32_t kind) {
  syntax_node* t = resolved_type(type);
  return t != nullptr && t->kind == kind;
}

// The capacity of a string(N) place: 2N + 2 bytes.
void set_place_capacity(value_descriptor& r, syntax_node* type) {
  syntax_node* t = resolved_type(type);
  if (t != nullptr && t->kind == NODE_SIZED_STRING_TYPE) {
    r.capacity_mode = CAPACITY_CONSTANT;
    r.capacity = 2 * static_cast<int64_t>(t->length) + 2;
  }
}

value_descriptor address_result(syntax_node* type) {
  value_descriptor r;
  r.kind = VALUE_ADDRESS;
  set_place_capacity(r, type);
  return r;
}

void require_address(const value_descriptor& r) {
  if (r.kind != VALUE_ADDRESS) generator_fault("generate_expression() : address expected");
}

bool passes_by_address(const syntax_node* parameter) {
  syntax_node* t = resolved_type(parameter->type);
  return parameter->mode != MODE_IN || is_aggregate_kind(t) || t->kind == NODE_STRING_TYPE;
}

int binary_pcode(uint32_t operation) {
  switch (operation) {
    case OP_BOOL_AND:
    case OP_INT_AND:
      return P_BITAND4;
    case OP_BOOL_OR:
    case OP_INT_OR:
      return P_BITOR4;
    case OP_BOOL_XOR:
    case OP_INT_XOR:
      return P_BITXOR4;
    case OP_SHIFT_LEFT:
      return P_ASL4;
    case OP_SHIFT_RIGHT:
      return P_ASR4;
    case OP_INT_ADD:
      return P_ADD4;
    case OP_INT_SUBTRACT:
      return P_SUB4;
    case OP_INT_MULTIPLY:
      return P_MUL4;
    case OP_INT_DIVIDE:
      return P_DIV4;
    case OP_INT_REMAINDER:
      return P_MOD4;
    case OP_FLOAT_ADD:
      return P_ADD_FLT4;
    case OP_FLOAT_SUBTRACT:
      return P_SUB_FLT4;
    case OP_FLOAT_MULTIPLY:
      return P_MUL_FLT4;
    case OP_FLOAT_DIVIDE:
      return P_DIV_FLT4;
    default:
      return -1;
  }
}

std::vector<expression_node*> chain_spines;

bool is_chain_operation(const expression_node* e) {
  if (e == nullptr || e->kind != EXPR_OPERATION) return false;
  return e->operation == OP_BOOL_AND_THEN || e->operation == OP_BOOL_OR_ELSE ||
         binary_pcode(e->operation) >= 0;
}

// An operand made a value on the int stack.
void generate_operand_value(expression_node* operand) {
  value_descriptor r;
  generate_expression(r, value_descriptor{}, operand);
  load_value(operand->type, r);
}

void generate_operation(value_descriptor& r, expression_node* e) {
  r = value_descriptor{};
  r.kind = VALUE_ON_INT_STACK;
  uint32_t op = e->operation;
  if (is_chain_operation(e)) {
    // A left-leaning chain (a + b + c ..., a && b && ...) is walked down its
    // left spine and generated bottom-up, so its length costs no recursion.
    // The spines of nested chains share one stack (compilations are
    // serialised); this chain's part starts at base.
    std::size_t base = chain_spines.size();
    expression_node* bottom = e;
    while (is_chain_operation(bottom)) {
      chain_spines.push_back(bottom);
      bottom = bottom->left;
    }
    generate_operand_value(bottom);
    for (std::size_t k = chain_spines.size(); k-- > base;) {
      expression_node* node = chain_spines[k];
      if (node->operation == OP_BOOL_AND_THEN || node->operation == OP_BOOL_OR_ELSE) {
        uint32_t skip = new_label();
        emit_pcode(node->operation == OP_BOOL_AND_THEN ? P_CAND : P_COR);
        emit_label_reference(skip);
        generate_operand_value(node->right);
        place_label(skip);
      } else {
        generate_operand_value(node->right);
        emit_pcode(binary_pcode(node->operation));
      }
    }
    chain_spines.resize(base);
    return;
  }
  switch (op) {
    case OP_COMPARE: {
      generate_operand_value(e->left);
      generate_operand_value(e->right);
      emit_pcode(P_CMP_4);
      emit_u8((e->relation_mask & 0x7F) | (is_kind(e->left->type, NODE_FLOAT_TYPE) ? 0x80 : 0));
      return;
    }
    case OP_COMPARE_STRINGS: {
      value_descriptor a, b;
      generate_expression(a, value_descriptor{}, e->left);
      require_address(a);
      generate_expression(b, value_descriptor{}, e->right);
      require_address(b);
      emit_pcode(P_CMP_STR);
      emit_u8(e->relation_mask & 0xFF);
      return;
    }
    case OP_INT_PLUS:
    case OP_FLOAT_PLUS:
      generate_operand_value(e->left);
      return;
    case OP_INT_NEGATE:
      generate_operand_value(e->left);
      emit_pcode(P_NEG4);
      return;
    case OP_FLOAT_NEGATE:
      generate_operand_value(e->left);
      emit_pcode(P_NEG_FLT4);
      return;
    case OP_NOT:
      generate_operand_value(e->left);
      emit_pcode(P_NOT_BOOL);
      return;
    case OP_COMPLEMENT:
      generate_operand_value(e->left);
      emit_pcode(P_NOT4);
      return;
    case OP_PRE_DECREMENT:
    case OP_PRE_INCREMENT:
    case OP_POST_DECREMENT:
    case OP_POST_INCREMENT: {
      value_descriptor a;
      generate_expression(a, value_descriptor{}, e->left);
      require_address(a);
      emit_pcode(P_DUP_ADDR);
      bool decrement = op == OP_PRE_DECREMENT || op == OP_POST_DECREMENT;
      if (op == OP_PRE_DECREMENT || op == OP_PRE_INCREMENT) {
        emit_pcode(decrement ? P_DEC4 : P_INC4);
        emit_pcode(P_VALUE_I4);
      } else {
        emit_pcode(P_VALUE_I4);
        emit_pcode(decrement ? P_DEC4 : P_INC4);
      }
      return;
    }
    default:
      generator_fault("generate_expression() : bad operation");
  }
}

void generate_aggregate(value_descriptor& r, const value_descriptor& c, expression_node* e,
                        bool top_level, bool keep);

// Stores one element or field of an aggregate at the address on the stack;
// with keep the address stays, advanced past the element.
void store_aggregate_element(expression_node* e, syntax_node* type, bool keep) {
  value_descriptor context = destination_context(type);
  syntax_node* t = resolved_type(type);
  if (e->kind == EXPR_CALL && e->temporary < 0 &&
      (is_aggregate_kind(resolved_type(e->type)) || is_string_kind(resolved_type(e->type)))) {
    if (keep) emit_pcode(P_DUP_ADDR);
    value_descriptor r;
    generate_call(r, context, e);
    if (r.kind != VALUE_NONE) generator_fault("store_aggregate_element() : call left a value");
    if (keep) emit_add_offset(type_size(t));
    return;
  }
  if (e->kind == EXPR_FILL_AGGREGATE || e->kind == EXPR_LIST_AGGREGATE) {
    value_descriptor r;
    generate_aggregate(r, context, e, false, keep);
    return;
  }
  value_descriptor r;
  generate_expression(r, value_descriptor{}, e);
  if (r.kind == VALUE_NONE) generator_fault("store_aggregate_element() : no value");
  if (!keep) {
    store_value(type, r);
    return;
  }
  switch (t->kind) {
    case NODE_BOOL_TYPE:
      load_value(type, r);
      emit_pcode(P_STORE_FIELD_I1);
      break;
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
      load_value(type, r);
      emit_pcode(P_STORE_FIELD_I4);
      break;
    case NODE_SIZED_STRING_TYPE:
      require_address(r);
      emit_int_constant(2 * static_cast<int64_t>(t->length) + 2);
      emit_pcode(P_STORE_FIELD_STRING);
      break;
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
      require_address(r);
      emit_int_constant(type_size(t));
      emit_pcode(P_STORE_FIELD_BLOCK);
      break;
    default:
      generator_fault("store_aggregate_element() : bad type");
  }
}

void generate_aggregate(value_descriptor& r, const value_descriptor& c, expression_node* e,
                        bool top_level, bool keep) {
  syntax_node* t = resolved_type(e->type);
  bool with_temporary = top_level && e->temporary >= 0;
  if (with_temporary) {
    load_work_area_address(16 + routine_work_base() + e->temporary);
    emit_pcode(P_DUP_ADDR);
  } else if (c.kind != VALUE_ADDRESS) {
    generator_fault("generate_aggregate() : no destination");
  }
  if (e->kind == EXPR_FILL_AGGREGATE) {
    if (t->kind != NODE_ARRAY_TYPE) generator_fault("generate_aggregate() : fill of a non-array");
    int64_t element_size = type_size(t->type);
    emit_pcode(P_DUP_ADDR);
    store_aggregate_element(e->left, t->type, false);
    if (keep) emit_pcode(P_DUP_ADDR);
    emit_pcode(P_EXPAND_UNC_AGGREGATE);
    emit_u32(element_size);
    emit_u32(t->length);
    if (keep) emit_add_offset(type_size(t));
  } else if (t->kind == NODE_ARRAY_TYPE) {
    for (argument_cell* cell = e->first_argument; cell != nullptr; cell = cell->next) {
      store_aggregate_element(cell->expression, t->type, cell->next != nullptr || keep);
    }
  } else if (t->kind == NODE_STRUCT_TYPE) {
    argument_cell* cell = e->first_argument;
    int64_t end = 0;
    for (syntax_node* field = next_field_member(t->list->first);
         field != nullptr && cell != nullptr; field = next_field_member(field->next)) {
      emit_add_offset(field->offset - end);
      bool more = cell->next != nullptr;
      store_aggregate_element(cell->expression, field->type, more || keep);
      end = field->offset + type_size(field->type);
      cell = cell->next;
    }
    if (keep) emit_add_offset(type_size(t) - end);
  } else {
    generator_fault("generate_aggregate() : bad type");
  }
  r = value_descriptor{};
  if (with_temporary || (!top_level && keep)) r.kind = VALUE_ADDRESS;
}

}  // namespace

value_descriptor destination_context(syntax_node* type) {
  value_descriptor c;
  c.kind = VALUE_ADDRESS;
  set_place_capacity(c, type);
  return c;
}

void emit_int_constant(int64_t value) {
  // The machine works in 32 bits; the parser range-checks every use.
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (v >= -2 && v <= 16) {
    emit_pcode(P_MIN_2 + v + 2);
  } else if (v >= -128 && v <= 127) {
    emit_pcode(P_CTE1);
    emit_s8(v);
  } else if (v >= -32768 && v <= 32767) {
    emit_pcode(P_CTE2);
    emit_s16(v);
  } else if (v >= -8388608 && v <= 8388607) {
    emit_pcode(P_CTE3);
    emit_s24(v);
  } else {
    emit_pcode(P_CTE4);
    emit_s32(v);
  }
}

void emit_float_constant(double value) {
  float f = static_cast<float>(value);
  if (f == -1.0f) {
    emit_pcode(PF_MIN_ONE);
  } else if (f == 0.0f) {
    emit_pcode(P_ZERO);
  } else if (f == 1.0f) {
    emit_pcode(PF_ONE);
  } else if (f == 2.0f) {
    emit_pcode(PF_TWO);
  } else {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    emit_int_constant(bits);
  }
}

void emit_add_offset(int64_t bytes) {
  if (bytes == 0) return;
  if (bytes < 256) {
    emit_pcode(P_ADD_OFFSET_1);
    emit_u8(bytes);
  } else if (bytes < 65536) {
    emit_pcode(P_ADD_OFFSET_2);
    emit_u16(bytes);
  } else {
    emit_pcode(P_ADD_OFFSET_3);
    emit_checked_u24(bytes);
  }
}

void load_value(syntax_node* type, value_descriptor& r) {
  switch (r.kind) {
    case VALUE_INT_CONSTANT:
      emit_int_constant(r.int_value);
      break;
    case VALUE_FLOAT_CONSTANT:
      emit_float_constant(r.float_value);
      break;
    case VALUE_ON_INT_STACK:
      break;
    case VALUE_ADDRESS:
      emit_pcode(is_kind(type, NODE_BOOL_TYPE) ? P_VALUE_I1 : P_VALUE_I4);
      break;
    default:
      generator_fault("load_value() : no value");
  }
  r = value_descriptor{};
  r.kind = VALUE_ON_INT_STACK;
}

void store_value(syntax_node* type, value_descriptor& r) {
  syntax_node* t = resolved_type(type);
  switch (t->kind) {
    case NODE_BOOL_TYPE:
      load_value(t, r);
      emit_pcode(P_STORE_I1);
      break;
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
      load_value(t, r);
      emit_pcode(P_STORE_I4);
      break;
    case NODE_SIZED_STRING_TYPE:
      require_address(r);
      emit_int_constant(2 * static_cast<int64_t>(t->length) + 2);
      emit_pcode(P_STORE_STRING);
      break;
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
      require_address(r);
      emit_int_constant(type_size(t));
      emit_pcode(P_STORE_BLOCK);
      break;
    default:
      generator_fault("store_value() : bad type");
  }
  r = value_descriptor{};
}

void push_string_capacity(const value_descriptor& place) {
  if (place.capacity_mode == CAPACITY_CONSTANT) {
    emit_int_constant(place.capacity);
  } else if (place.capacity_mode == CAPACITY_SLOT) {
    load_work_area_address(place.slot);
    emit_pcode(P_VALUE_I4);
  } else {
    generator_fault("push_string_capacity() : place without capacity");
  }
}

int builtin_index(const syntax_node* function) {
  int i = function->routine->builtin_index;
  if (i >= 0 && i < builtin_function_count && compiler.builtins[i] == function) return i;
  return -1;
}

void generate_call(value_descriptor& r, const value_descriptor& c, expression_node* call) {
  syntax_node* f = call->function;
  syntax_node* t = resolved_type(f->type);
  bool place_result = is_aggregate_kind(t) || t->kind == NODE_STRING_TYPE;
  bool unsized = t->kind == NODE_STRING_TYPE;
  if (place_result) {
    if (call->temporary >= 0) {
      load_work_area_address(16 + routine_work_base() + call->temporary);
      if (unsized) emit_int_constant(2050);
    } else {
      if (c.kind != VALUE_ADDRESS || c.pending_offset != 0)
        generator_fault("generate_call() : no destination");
      if (unsized) push_string_capacity(c);
    }
  }
  int32_t ints = 0;
  int32_t addresses = 0;
  for (argument_cell* cell = call->first_argument; cell != nullptr; cell = cell->next) {
    syntax_node* p = cell->parameter;
    value_descriptor a;
    generate_expression(a, value_descriptor{}, cell->expression);
    if (passes_by_address(p)) {
      require_address(a);
      ++addresses;
      if (p->mode != MODE_IN && is_kind(p->type, NODE_STRING_TYPE)) {
        push_string_capacity(a);
        ++ints;
      }
    } else {
      load_value(p->type, a);
      ++ints;
    }
  }
  int index = builtin_index(f);
  if (index == builtin_placeholder_index)
    generator_fault("generate_call() : the placeholder has no pcode");
  if (index >= 0) {
    if (index < extended_builtin_first_index) {
      emit_pcode(first_builtin_pcode + index);
    } else {
      emit_pcode(P_EXTENDED_FUNCTION, index - extended_builtin_first_index);
    }
    if (f->routine->minimum_arguments != -1) {
      // The parser refuses 16 arguments on one stack; never write a wrong count.
      if (ints >= 16 || addresses >= 16) generator.range_fault = true;
      emit_u8(ints >= 16 || addresses >= 16 ? 0 : 16 * addresses + ints);
      adjust_stack_depths(-ints, -addresses);
    }
  } else {
    if (f->routine->entry_pc == 0) generator_fault("generate_call() : function not generated yet");
    emit_pcode(P_CALL);
    emit_checked_s16(static_cast<int64_t>(f->routine->entry_pc) - current_code_position());
    adjust_stack_depths(-static_cast<int32_t>(f->routine->counters[0]),
                        -static_cast<int32_t>(f->routine->counters[1]));
    account_callee_stacks({static_cast<int32_t>(f->routine->counters[6]),
                           static_cast<int32_t>(f->routine->counters[7]),
                           static_cast<int32_t>(f->routine->counters[8])});
    adjust_stack_depths(static_cast<int32_t>(f->routine->counters[3]), static_cast<int32_t>(f->routine->counters[4]));
  }
  r = value_descriptor{};
  if (place_result) {
    if (call->temporary >= 0) {
      load_work_area_address(16 + routine_work_base() + call->temporary + c.pending_offset);
      r.kind = VALUE_ADDRESS;
      if (unsized) {
        r.capacity_mode = CAPACITY_CONSTANT;
        r.capacity = 2050;
      }
    }
  } else if (t->kind != NODE_VOID_TYPE) {
    r.kind = VALUE_ON_INT_STACK;
  }
}

void generate_expression(value_descriptor& r, const value_descriptor& c, expression_node* e) {
  r = value_descriptor{};
  switch (e->kind) {
    case EXPR_BOOL_CONSTANT:
    case EXPR_INT_CONSTANT:
      r.kind = VALUE_INT_CONSTANT;
      r.int_value = e->int_value;
      return;
    case EXPR_FLOAT_CONSTANT:
      r.kind = VALUE_FLOAT_CONSTANT;
      r.float_value = e->float_value;
      return;
    case EXPR_OBJECT_CONSTANT: {
      constant_object* object = e->object;
      emit_pcode(P_LOAD_CONST);
      object->references.push_back(current_code_position());
      emit_u16(object->serial);
      emit_add_offset(c.pending_offset);
      r.kind = VALUE_ADDRESS;
      if (is_string_kind(resolved_type(e->type))) {
        r.capacity_mode = CAPACITY_CONSTANT;
        r.capacity = 2 * static_cast<int64_t>(object_string_length(object)) + 2;
      }
      return;
    }
    case EXPR_GLOBAL_REFERENCE:
      load_global_address(e->node->offset + c.pending_offset);
      r = address_result(e->type);
      return;
    case EXPR_LOCAL_REFERENCE:
      load_work_area_address(16 + routine_work_base() + e->node->offset + c.pending_offset);
      r = address_result(e->type);
      return;
    case EXPR_PARAMETER_REFERENCE: {
      syntax_node* p = e->node;
      if (passes_by_address(p)) {
        load_address_area_address(routine_address_base() + p->offset);
        emit_pcode(P_VALUE_A4);
        emit_add_offset(c.pending_offset);
        r = address_result(e->type);
        if (p->mode != MODE_IN && is_kind(p->type, NODE_STRING_TYPE)) {
          r.capacity_mode = CAPACITY_SLOT;
          r.slot = 16 + routine_work_base() + p->length_slot;
        }
      } else {
        load_work_area_address(16 + routine_work_base() + p->offset + c.pending_offset);
        r = address_result(e->type);
      }
      return;
    }
    case EXPR_INDEX: {
      syntax_node* array = resolved_type(e->left->type);
      int64_t element_size = type_size(array->type);
      value_descriptor inner = c;
      inner.kind = VALUE_NONE;
      if (e->right->kind == EXPR_INT_CONSTANT) {
        inner.pending_offset = c.pending_offset + e->right->int_value * element_size;
        generate_expression(r, inner, e->left);
        require_address(r);
      } else {
        generate_expression(r, inner, e->left);
        require_address(r);
        generate_operand_value(e->right);
        emit_pcode(P_INDEX);
        emit_checked_u24(array->length);
        emit_checked_u24(element_size);
      }
      r = address_result(e->type);
      return;
    }
    case EXPR_FIELD_SELECTION: {
      value_descriptor inner;
      inner.pending_offset = c.pending_offset + e->node->offset;
      generate_expression(r, inner, e->left);
      require_address(r);
      r = address_result(e->type);
      return;
    }
    case EXPR_OPERATION:
      generate_operation(r, e);
      return;
    case EXPR_CALL:
      generate_call(r, c, e);
      return;
    case EXPR_FILL_AGGREGATE:
    case EXPR_LIST_AGGREGATE:
      generate_aggregate(r, c, e, true, false);
      return;
    default:
      generator_fault("generate_expression() : bad expression kind");
  }
}

void generate_condition(expression_node* e, bool jump_when, uint32_t label) {
  if (e->kind == EXPR_OPERATION && e->operation == OP_NOT) {
    generate_condition(e->left, !jump_when, label);
    return;
  }
  if (e->kind == EXPR_OPERATION && e->operation == OP_BOOL_AND_THEN) {
    if (jump_when) {
      uint32_t skip = new_label();
      generate_condition(e->left, false, skip);
      generate_condition(e->right, true, label);
      place_label(skip);
    } else {
      generate_condition(e->left, false, label);
      generate_condition(e->right, false, label);
    }
    return;
  }
  if (e->kind == EXPR_OPERATION && e->operation == OP_BOOL_OR_ELSE) {
    if (jump_when) {
      generate_condition(e->left, true, label);
      generate_condition(e->right, true, label);
    } else {
      uint32_t skip = new_label();
      generate_condition(e->left, true, skip);
      generate_condition(e->right, false, label);
      place_label(skip);
    }
    return;
  }
  value_descriptor r;
  generate_expression(r, value_descriptor{}, e);
  load_value(e->type, r);
  emit_pcode(jump_when ? P_BTRUE : P_BFALSE);
  emit_label_reference(label);
}
