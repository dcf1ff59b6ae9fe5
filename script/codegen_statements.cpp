// Code for statements: the layout of every control structure, branches left
// out for constant conditions and empty lists, statements that can never run
// cut off, and the simulated stacks checked empty between statements.
#include <algorithm>

#include "script/codegen.h"
#include "script/instruction_set.h"

namespace {

// A switch's case values with their clause labels, and the clause labels of
// the switches open around the one being generated (compilations are
// serialised, so one of each serves every compilation).
struct switch_table_entry {
  int64_t value;
  uint32_t label;
  uint32_t order;
};
std::vector<switch_table_entry> switch_table;
std::vector<uint32_t> switch_clause_labels;

bool is_bool_constant(const expression_node* e, int64_t value) {
  return e != nullptr && e->kind == EXPR_BOOL_CONSTANT && e->int_value == value;
}

// A list's statements start at its first node that is a statement.
syntax_node* first_statement(syntax_node* node) {
  while (node != nullptr && !is_statement_kind(node->kind) && node->kind != NODE_LOCAL_VARIABLE)
    node = node->next;
  return node;
}

// The line a statement's code is reported with: where the statement starts.
uint32_t statement_line(const syntax_node* node) {
  if (node->kind == NODE_FOR) return node->line;  // the line of its condition
  return node->position.line != 0 ? node->position.line : node->line;
}

syntax_node* first_of(declaration_list* list) { return list == nullptr ? nullptr : list->first; }

bool starts_with(declaration_list* list, uint32_t kind) {
  syntax_node* s = first_statement(first_of(list));
  return s != nullptr && s->kind == kind;
}

void generate_local_declaration(syntax_node* node) {
  if (node->value == nullptr) return;
  set_source_position(statement_line(node), node);
  load_work_area_address(16 + routine_work_base() + node->offset);
  value_descriptor context = destination_context(node->type);
  value_descriptor r;
  generate_expression(r, context, node->value);
  syntax_node* t = resolved_type(node->type);
  switch (t->kind) {
    case NODE_BOOL_TYPE:
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
      store_value(t, r);
      break;
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
      if (r.kind == VALUE_ADDRESS) store_value(t, r);
      break;
    case NODE_SIZED_STRING_TYPE:
      if (r.kind == VALUE_ADDRESS) {
        push_string_capacity(context);
        emit_pcode(P_STORE_STRING);
      }
      break;
    default:
      generator_fault("generate_local_declaration() : bad type");
  }
}

void generate_clear(syntax_node* node) {
  set_source_position(statement_line(node), node);
  value_descriptor r;
  generate_expression(r, value_descriptor{}, node->value);
  if (r.kind != VALUE_ADDRESS) generator_fault("generate_clear() : address expected");
  if (is_string_kind(resolved_type(node->value->type))) {
    push_string_capacity(r);
  } else {
    emit_int_constant(type_size(node->value->type));
  }
  emit_pcode(P_CLEAR);
}

int compound_pcode(uint32_t code) {
  static const int pcodes[18] = {
      -1,           P_ADD4_TO,     P_SUB4_TO,     P_MUL4_TO,     P_DIV4_TO,
      P_MOD4_TO,    P_ADD_TO_FLT4, P_SUB_TO_FLT4, P_MUL_TO_FLT4, P_DIV_TO_FLT4,
      P_ASL4_TO,    P_ASR4_TO,     P_BITAND4_TO,  P_BITOR4_TO,   P_BITXOR4_TO,
      P_BITAND4_TO, P_BITOR4_TO,   P_BITXOR4_TO};
  if (code == 0 || code > 17) generator_fault("generate_assignment() : bad assignment code");
  return pcodes[code];
}

void generate_assignment(syntax_node* node) {
  set_source_position(statement_line(node), node);
  value_descriptor target;
  generate_expression(target, value_descriptor{}, node->value);
  if (target.kind != VALUE_ADDRESS) generator_fault("generate_assignment() : address expected");
  value_descriptor value;
  generate_expression(value, value_descriptor{}, node->value2);
  syntax_node* t = resolved_type(node->value->type);
  if (node->assignment_code != 0) {
    load_value(t, value);
    emit_pcode(compound_pcode(node->assignment_code));
    return;
  }
  if (is_string_kind(t)) {
    if (value.kind != VALUE_ADDRESS)
      generator_fault("generate_assignment() : string address expected");
    push_string_capacity(target);
    emit_pcode(P_STORE_STRING);
  } else {
    store_value(t, value);
  }
}

void generate_return(syntax_node* node) {
  syntax_node* routine = current_routine;
  if (routine == nullptr || routine->kind != NODE_FUNCTION) {
    emit_pcode(P_RETURN);
    return;
  }
  set_source_position(statement_line(node), node);
  syntax_node* t = resolved_type(routine->type);
  switch (t->kind) {
    case NODE_BOOL_TYPE:
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE: {
      value_descriptor r;
      generate_expression(r, value_descriptor{}, node->value);
      load_value(t, r);
      break;
    }
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
    case NODE_STRING_TYPE: {
      load_address_area_address(routine_address_base() + routine->routine->result_address_slot);
      emit_pcode(P_VALUE_A4);
      value_descriptor context;
      context.kind = VALUE_ADDRESS;
      if (t->kind == NODE_STRING_TYPE) {
        context.capacity_mode = CAPACITY_SLOT;
        context.slot = 16 + routine_work_base() + routine->routine->result_length_slot;
      }
      value_descriptor r;
      generate_expression(r, context, node->value);
      if (r.kind == VALUE_ADDRESS) {
        if (t->kind == NODE_STRING_TYPE) {
          push_string_capacity(context);
          emit_pcode(P_STORE_STRING);
        } else {
          store_value(t, r);
        }
      }
      break;
    }
    case NODE_VOID_TYPE:
      break;
    default:
      generator_fault("generate_return() : bad result type");
  }
  adjust_stack_depths(-static_cast<int32_t>(routine->routine->counters[3]),
                      -static_cast<int32_t>(routine->routine->counters[4]));
  emit_pcode(P_RETURN);
}

bool generate_if(syntax_node* node, int64_t break_label, int64_t continue_label, bool* break_used,
                 bool* continue_used) {
  expression_node* c = node->value;
  declaration_list* then_list = node->list;
  declaration_list* else_list = node->else_list;
  if (c->kind == EXPR_BOOL_CONSTANT) {
    declaration_list* taken = c->int_value != 0 ? then_list : else_list;
    return generate_statement_list(first_of(taken), break_label, continue_label, break_used,
                                   continue_used);
  }
  set_source_position(statement_line(node), node);
  for (int pass = 0; pass < 2; ++pass) {
    bool then_side = pass == 0;
    declaration_list* jumping = then_side ? then_list : else_list;
    declaration_list* other = then_side ? else_list : then_list;
    for (uint32_t kind :
         {static_cast<uint32_t>(NODE_BREAK), static_cast<uint32_t>(NODE_CONTINUE)}) {
      int64_t label = kind == NODE_BREAK ? break_label : continue_label;
      if (label < 0 || !starts_with(jumping, kind)) continue;
      generate_condition(c, then_side, static_cast<uint32_t>(label));
      *(kind == NODE_BREAK ? break_used : continue_used) = true;
      return generate_statement_list(first_of(other), break_label, continue_label, break_used,
                                     continue_used);
    }
  }
  if (is_empty_statement_list(first_of(then_list))) {
    uint32_t end = new_label();
    generate_condition(c, true, end);
    generate_statement_list(first_of(else_list), break_label, continue_label, break_used,
                            continue_used);
    place_label(end);
    return false;
  }
  uint32_t else_label = new_label();
  generate_condition(c, false, else_label);
  bool t = generate_statement_list(first_of(then_list), break_label, continue_label, break_used,
                                   continue_used);
  if (is_empty_statement_list(first_of(else_list))) {
    place_label(else_label);
    return false;
  }
  uint32_t end = 0;
  if (!t) {
    end = new_label();
    emit_pcode(P_GOTO);
    emit_label_reference(end);
  }
  place_label(else_label);
  bool e = generate_statement_list(first_of(else_list), break_label, continue_label, break_used,
                                   continue_used);
  if (!t) place_label(end);
  return t && e;
}

bool generate_while(syntax_node* node) {
  expression_node* c = node->value;
  if (is_bool_constant(c, 0)) return false;
  uint32_t continue_label = new_label();
  uint32_t break_label = new_label();
  bool break_used = false;
  bool continue_used = false;
  if (is_bool_constant(c, 1)) {
    place_label(continue_label);
    bool b = generate_statement_list(first_of(node->list), break_label, continue_label, &break_used,
                                     &continue_used);
    if (!b) {
      emit_pcode(P_GOTO);
      emit_label_reference(continue_label);
    }
    place_label(break_label);
    return !break_used;
  }
  uint32_t top = new_label();
  if (!is_empty_statement_list(first_of(node->list))) {
    emit_pcode(P_GOTO);
    emit_label_reference(continue_label);
  }
  place_label(top);
  generate_statement_list(first_of(node->list), break_label, continue_label, &break_used,
                          &continue_used);
  place_label(continue_label);
  set_source_position(statement_line(node), node);
  generate_condition(c, true, top);
  place_label(break_label);
  return false;
}

bool generate_for(syntax_node* node) {
  uint32_t continue_label = new_label();
  uint32_t break_label = new_label();
  uint32_t top = new_label();
  bool break_used = false;
  bool continue_used = false;
  generate_statement_list(first_of(node->control->init_list), break_label, continue_label, &break_used,
                          &continue_used);
  expression_node* c = node->value;
  if (c == nullptr || is_bool_constant(c, 1)) {
    place_label(top);
    bool b = generate_statement_list(first_of(node->list), break_label, continue_label, &break_used,
                                     &continue_used);
    place_label(continue_label);
    if (!b || continue_used) {
      generate_statement_list(first_of(node->control->step_list), break_label, continue_label, &break_used,
                              &continue_used);
      emit_pcode(P_GOTO);
      emit_label_reference(top);
    }
    place_label(break_label);
    return !break_used;
  }
  if (is_bool_constant(c, 0)) return false;
  uint32_t condition = new_label();
  if (!is_empty_statement_list(first_of(node->list)) ||
      !is_empty_statement_list(first_of(node->control->step_list))) {
    emit_pcode(P_GOTO);
    emit_label_reference(condition);
  }
  place_label(top);
  bool b = generate_statement_list(first_of(node->list), break_label, continue_label, &break_used,
                                   &continue_used);
  place_label(continue_label);
  if (!b || continue_used) {
    generate_statement_list(first_of(node->control->step_list), break_label, continue_label, &break_used,
                            &continue_used);
  }
  place_label(condition);
  generate_statement_list(first_of(node->control->condition_list), break_label, continue_label, &break_used,
                          &continue_used);
  set_source_position(statement_line(node), node);
  generate_condition(c, true, top);
  place_label(break_label);
  return false;
}

bool generate_switch(syntax_node* node, int64_t continue_label, bool* continue_used) {
  expression_node* x = node->value;
  bool inner_break_used = false;
  if (x->kind == EXPR_INT_CONSTANT) {
    case_clause* chosen = nullptr;
    case_clause* fallback = nullptr;
    for (case_clause* clause = node->control->first_clause; clause != nullptr;
         clause = clause->next) {
      if (clause->is_default) fallback = clause;
      if (std::find(clause->labels.begin(), clause->labels.end(), x->int_value) !=
          clause->labels.end()) {
        chosen = clause;
      }
    }
    if (chosen == nullptr) chosen = fallback;
    uint32_t break_label = new_label();
    if (chosen != nullptr) {
      generate_statement_list(first_of(chosen->list), break_label, continue_label,
                              &inner_break_used, continue_used);
    }
    place_label(break_label);
    return false;
  }
  set_source_position(statement_line(node), node);
  value_descriptor r;
  generate_expression(r, value_descriptor{}, x);
  load_value(x->type, r);
  // Nested switches share the label stack, each from its own base; the
  // table is emitted before any clause, so it needs no base.
  std::size_t labels_base = switch_clause_labels.size();
  std::vector<switch_table_entry>& table = switch_table;
  table.clear();
  uint32_t default_label = 0;
  bool has_default = false;
  for (case_clause* clause = node->control->first_clause; clause != nullptr;
       clause = clause->next) {
    uint32_t label = new_label();
    switch_clause_labels.push_back(label);
    if (clause->is_default) {
      default_label = label;
      has_default = true;
    }
    // Labels are kept in reverse source order; the order among them does not
    // matter once sorted by value.
    for (auto it = clause->labels.rbegin(); it != clause->labels.rend(); ++it)
      table.push_back({*it, label, static_cast<uint32_t>(table.size())});
  }
  if (!has_default) generator_fault("generate_switch() : no default group");
  // Equal values keep their order, as a stable sort would leave them.
  std::sort(table.begin(), table.end(), [](const switch_table_entry& a, const switch_table_entry& b) {
    return a.value != b.value ? a.value < b.value : a.order < b.order;
  });
  emit_pcode(P_SWITCH);
  // A table this long cannot be in an image; refuse it rather than cut n.
  if (table.size() > 32767) {
    generator.range_fault = true;
    emit_u16(0);
    emit_label_reference(default_label);
  } else {
    emit_u16(static_cast<int64_t>(table.size()));
    for (const switch_table_entry& entry : table) emit_s32(static_cast<int32_t>(entry.value));
    for (const switch_table_entry& entry : table) emit_label_reference(entry.label);
    emit_label_reference(default_label);
  }
  table.clear();
  uint32_t break_label = new_label();
  std::size_t k = labels_base;
  for (case_clause* clause = node->control->first_clause; clause != nullptr;
       clause = clause->next, ++k) {
    place_label(switch_clause_labels[k]);
    bool ends = generate_statement_list(first_of(clause->list), break_label, continue_label,
                                        &inner_break_used, continue_used);
    if (!ends) {
      emit_pcode(P_GOTO);
      emit_label_reference(break_label);
    }
  }
  switch_clause_labels.resize(labels_base);
  place_label(break_label);
  return false;
}

// Generates one statement; true when control never reaches the next one.
bool generate_statement(syntax_node* node, int64_t break_label, int64_t continue_label,
                        bool* break_used, bool* continue_used) {
  switch (node->kind) {
    case NODE_LOCAL_VARIABLE:
      generate_local_declaration(node);
      return false;
    case NODE_CLEAR:
      generate_clear(node);
      return false;
    case NODE_ASSIGNMENT:
      generate_assignment(node);
      return false;
    case NODE_INCREMENT: {
      set_source_position(statement_line(node), node);
      expression_node* operation = node->value;
      value_descriptor r;
      generate_expression(r, value_descriptor{}, operation->left);
      if (r.kind != VALUE_ADDRESS) generator_fault("generate_statement() : increment of a value");
      bool decrement =
          operation->operation == OP_PRE_DECREMENT || operation->operation == OP_POST_DECREMENT;
      emit_pcode(decrement ? P_DEC4 : P_INC4);
      return false;
    }
    case NODE_CALL_STATEMENT: {
      set_source_position(statement_line(node), node);
      value_descriptor r;
      generate_call(r, value_descriptor{}, node->value);
      return false;
    }
    case NODE_RETURN:
      generate_return(node);
      return true;
    case NODE_BREAK:
    case NODE_CONTINUE: {
      bool is_break = node->kind == NODE_BREAK;
      int64_t label = is_break ? break_label : continue_label;
      if (label < 0) generator_fault("generate_statement() : break or continue outside a loop");
      emit_pcode(P_GOTO);
      emit_label_reference(static_cast<uint32_t>(label));
      *(is_break ? break_used : continue_used) = true;
      return true;
    }
    case NODE_ABORT:
      set_source_position(statement_line(node), node);
      emit_pcode(P_ABORT);
      return true;
    case NODE_ASSERT: {
      if (is_bool_constant(node->value, 1)) return false;
      set_source_position(statement_line(node), node);
      value_descriptor r;
      generate_expression(r, value_descriptor{}, node->value);
      load_value(node->value->type, r);
      emit_pcode(P_ASSERT);
      return is_bool_constant(node->value, 0);
    }
    case NODE_BLOCK:
      return generate_statement_list(first_of(node->list), break_label, continue_label, break_used,
                                     continue_used);
    case NODE_IF:
      return generate_if(node, break_label, continue_label, break_used, continue_used);
    case NODE_SWITCH:
      return generate_switch(node, continue_label, continue_used);
    case NODE_WHILE:
      return generate_while(node);
    case NODE_FOR:
      return generate_for(node);
    default:
      return false;  // types, constants and other declarations
  }
}

}  // namespace

bool is_empty_statement_list(const syntax_node* first) {
  const syntax_node* s = first_statement(const_cast<syntax_node*>(first));
  if (s == nullptr) return true;
  if (s->kind != NODE_BLOCK) return false;
  // Only a block that is the last of its list.
  for (const syntax_node* n = s->next; n != nullptr; n = n->next) {
    if (is_statement_kind(n->kind) || n->kind == NODE_LOCAL_VARIABLE) return false;
  }
  return is_empty_statement_list(first_of(s->list));
}

bool generate_statement_list(syntax_node* first, int64_t break_label, int64_t continue_label,
                             bool* break_used, bool* continue_used) {
  check_stacks_empty();
  for (syntax_node* node = first; node != nullptr; node = node->next) {
    // The next statement lies past this one's subtree; it has been out of
    // the caches since the parser made it.
    if (node->next != nullptr) __builtin_prefetch(node->next);
    bool ends = generate_statement(node, break_label, continue_label, break_used, continue_used);
    check_stacks_empty();
    if (ends) return true;
  }
  return false;
}
