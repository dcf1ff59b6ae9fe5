// Statements of function, event and block bodies: what may stand where,
// what must end a case, which operators an assignment may use. Each
// statement becomes a node in the current body list; compound statements
// open their own lists and scopes.
#include <algorithm>
#include <set>

#include "script/compiler_internal.h"

namespace {

syntax_node* new_statement(uint32_t kind) {
  syntax_node* node = new_node(kind, {});
  node->position = token_position();
  node->line = token_position().line;
  return node;
}

syntax_node* new_compound(uint32_t kind) {
  syntax_node* node = new_statement(kind);
  node->enclosing = enclosing_node();
  return node;
}

syntax_node* resolved(const expression_node* e) { return resolve_named_type(e->type); }
bool has_kind(const expression_node* e, uint32_t kind) {
  syntax_node* t = resolved(e);
  return t != nullptr && t->kind == kind;
}

// A statement list parsed in its own scope frame.
void parse_in_scope(declaration_list* list, bool nested_if) {
  push_scope();
  attach_declaration_list(list);
  parse_statement(nested_if);
  pop_scope();
}

expression_node* parse_condition_expression() {
  push_allocation_frame();
  expression_node* e = parse_expression(nullptr);
  pop_allocation_frame();
  if (!has_kind(e, NODE_BOOL_TYPE)) semantic_error_here("a bool expression is expected here");
  check_constant_range(e, token_position());
  return e;
}

expression_node* parse_parenthesised_condition() {
  expect_here(TOKEN_LEFT_PAREN, "'(' is expected here");
  expression_node* e = parse_condition_expression();
  expect_here(TOKEN_RIGHT_PAREN, "')' is expected here");
  return e;
}

uint32_t assignment_code(uint32_t op, syntax_node* target, expression_node* value) {
  syntax_node* vt = resolved(value);
  bool ints = target->kind == NODE_INT_TYPE && vt != nullptr && vt->kind == NODE_INT_TYPE;
  bool floats = target->kind == NODE_FLOAT_TYPE && vt != nullptr && vt->kind == NODE_FLOAT_TYPE;
  bool bools = target->kind == NODE_BOOL_TYPE && vt != nullptr && vt->kind == NODE_BOOL_TYPE;
  switch (op) {
    case TOKEN_PLUS_ASSIGN:
    case TOKEN_MINUS_ASSIGN:
      if (ints) return op == TOKEN_PLUS_ASSIGN ? 1 : 2;
      if (floats) return op == TOKEN_PLUS_ASSIGN ? 6 : 7;
      break;
    case TOKEN_STAR_ASSIGN:
    case TOKEN_SLASH_ASSIGN:
    case TOKEN_PERCENT_ASSIGN:
      if (ints) {
        if (op != TOKEN_STAR_ASSIGN && is_int_constant(value, 0))
          semantic_error_here("division by zero");
        return op == TOKEN_STAR_ASSIGN ? 3 : (op == TOKEN_SLASH_ASSIGN ? 4 : 5);
      }
      if (floats) {
        if (op == TOKEN_PERCENT_ASSIGN) {
          semantic_error_here("operator '%=' is not allowed for float types");
          return 9;
        }
        if (op == TOKEN_SLASH_ASSIGN && value->kind == EXPR_FLOAT_CONSTANT &&
            value->float_value == 0.0) {
          semantic_error_here("division by zero");
        }
        return op == TOKEN_STAR_ASSIGN ? 8 : 9;
      }
      break;
    case TOKEN_SHIFT_LEFT_ASSIGN:
    case TOKEN_SHIFT_RIGHT_ASSIGN:
      if (ints) {
        if (value->kind == EXPR_INT_CONSTANT && (value->int_value < 0 || value->int_value > 31)) {
          semantic_error_here("operand must be in range 0..31");
        }
        return op == TOKEN_SHIFT_LEFT_ASSIGN ? 10 : 11;
      }
      break;
    case TOKEN_AMPERSAND_ASSIGN:
    case TOKEN_BAR_ASSIGN:
    case TOKEN_CARET_ASSIGN: {
      uint32_t index = op == TOKEN_AMPERSAND_ASSIGN ? 0 : (op == TOKEN_BAR_ASSIGN ? 1 : 2);
      if (bools) return 12 + index;
      if (ints) return 15 + index;
      break;
    }
    default:
      break;
  }
  semantic_error_here("incompatible expression");
  return 0;
}

bool is_assignment_operator(uint32_t op) {
  switch (op) {
    case TOKEN_ASSIGN:
    case TOKEN_PLUS_ASSIGN:
    case TOKEN_MINUS_ASSIGN:
    case TOKEN_STAR_ASSIGN:
    case TOKEN_SLASH_ASSIGN:
    case TOKEN_PERCENT_ASSIGN:
    case TOKEN_AMPERSAND_ASSIGN:
    case TOKEN_BAR_ASSIGN:
    case TOKEN_CARET_ASSIGN:
    case TOKEN_SHIFT_LEFT_ASSIGN:
    case TOKEN_SHIFT_RIGHT_ASSIGN:
      return true;
    default:
      return false;
  }
}

const char* statement_expected_message(bool calls, bool increments) {
  if (calls) return "assignment, function call or increment/decrement statement expected";
  if (increments) return "assignment or increment/decrement statement expected";
  return "assignment statement expected";
}

void parse_simple_statement(bool calls, bool increments) {
  source_position start = token_position();
  expression_node* e = parse_expression(nullptr);
  if (calls && e->kind == EXPR_CALL) {
    syntax_node* result = resolve_named_type(e->function->type);
    if (result == nullptr || result->kind != NODE_VOID_TYPE)
      semantic_error_here("function returns a non-void value");
    syntax_node* node = new_statement(NODE_CALL_STATEMENT);
    node->position = start;
    node->value = e;
    enter_node(node);
    return;
  }
  if (increments && e->kind == EXPR_OPERATION) {
    if (e->operation < OP_PRE_DECREMENT || e->operation > OP_POST_INCREMENT) {
      semantic_error_here(statement_expected_message(calls, true));
    }
    syntax_node* node = new_statement(NODE_INCREMENT);
    node->position = start;
    node->value = e;
    enter_node(node);
    return;
  }
  if (e->is_value != 0) {
    semantic_error_here(statement_expected_message(calls, increments));
    syntax_node* node = new_statement(e->kind == EXPR_CALL ? NODE_CALL_STATEMENT : NODE_INCREMENT);
    node->position = start;
    node->value = e;
    enter_node(node);
    return;
  }
  if (e->access != ACCESS_READ_WRITE) semantic_error_here("name must denote a read/write object");
  uint32_t op = token_code_now();
  if (is_assignment_operator(op)) {
    read_next_token();
  } else {
    semantic_error_here("'=' or other assignment symbol expected");
    op = TOKEN_ASSIGN;
  }
  expression_node* value = parse_expression(e->type);
  check_constant_range(value, token_position());
  reserve_call_result(value);
  reserve_aggregate_temporary(value);
  syntax_node* target = resolve_named_type(e->type);
  uint32_t code = 0;
  if (op == TOKEN_ASSIGN) {
    if (!are_types_compatible(e->type, value->type, false)) {
      semantic_error_here("expression has wrong type");
    } else if (target->kind == NODE_SIZED_STRING_TYPE && value->kind == EXPR_OBJECT_CONSTANT &&
               object_string_length(value->object) > static_cast<uint32_t>(target->length)) {
      semantic_error_here("string is too long");
    }
  } else {
    code = assignment_code(op, target, value);
  }
  syntax_node* node = new_statement(NODE_ASSIGNMENT);
  node->position = start;
  node->value = e;
  node->assignment_code = code;
  node->value2 = value;
  enter_node(node);
}

void parse_clear() {
  read_next_token();
  while (true) {
    source_position position = token_position();
    push_allocation_frame();
    expression_node* e = parse_expression(nullptr);
    pop_allocation_frame();
    if (e->is_value != 0) {
      semantic_error_here("name must denote an object");
    } else if (e->access != ACCESS_READ_WRITE) {
      semantic_error_here("name must denote a read/write object");
    }
    syntax_node* node = new_statement(NODE_CLEAR);
    node->value = e;
    node->line = position.line;
    node->position = position;
    enter_node(node);
    if (token_code_now() == TOKEN_COMMA) {
      read_next_token();
      continue;
    }
    if (token_code_now() != TOKEN_SEMICOLON) syntax_error_here(", or ; expected");
    return;
  }
}

void parse_return() {
  source_position position = token_position();
  read_next_token();
  syntax_node* owner = compiler.current_owner;
  syntax_node* result =
      owner != nullptr && owner->kind == NODE_FUNCTION ? owner->type : compiler.void_type;
  bool has_result = resolve_named_type(result)->kind != NODE_VOID_TYPE;
  syntax_node* node = new_statement(NODE_RETURN);
  node->position = position;
  node->type = result;
  if (token_code_now() == TOKEN_SEMICOLON) {
    if (has_result) syntax_error_here("return expression expected");
  } else {
    if (!has_result) syntax_error_here("; expected");
    expression_node* value = parse_expression(result);
    if (has_result) {
      if (!are_types_compatible(result, value->type, false))
        semantic_error_here("expression has wrong type");
      check_constant_range(value, token_position());
    }
    node->value = value;
  }
  enter_node(node);
}

void parse_break_or_continue(bool is_break) {
  bool found = false;
  for (std::size_t i = compiler.compound_stack.size(); i > 0 && !found; --i) {
    uint32_t kind = compiler.compound_stack[i - 1]->kind;
    if (kind == NODE_FUNCTION || kind == NODE_EVENT) break;
    found = kind == NODE_WHILE || kind == NODE_FOR || (is_break && kind == NODE_SWITCH);
  }
  if (!found) {
    semantic_error_here(is_break
                            ? "a break statement is only allowed in while/for/switch statements"
                            : "a continue statement is only allowed in while/for statements");
  }
  syntax_node* node = new_statement(is_break ? NODE_BREAK : NODE_CONTINUE);
  node->enclosing = enclosing_node();
  enter_node(node);
  read_next_token();
}

void parse_block() {
  syntax_node* node = new_compound(NODE_BLOCK);
  read_next_token();
  node->list = new_declaration_list();
  enter_node(node);
  push_scope();
  attach_declaration_list(node->list);
  compiler.compound_stack.push_back(node);
  parse_local_declarations();
  parse_statement_list();
  compiler.compound_stack.pop_back();
  pop_scope();
  expect_here(TOKEN_RIGHT_BRACE, "'}' expected");
}

void parse_if(bool nested_if) {
  syntax_node* node = new_compound(NODE_IF);
  read_next_token();
  node->line = token_position().line;
  node->list = new_declaration_list();
  node->else_list = new_declaration_list();
  enter_node(node);
  node->value = parse_parenthesised_condition();
  compiler.compound_stack.push_back(node);
  parse_in_scope(node->list, true);
  if (token_code_now() == TOKEN_ELSE) {
    if (nested_if) syntax_error_here("ambiguous 'else', please enclose if-statement in {}");
    read_next_token();
    // "else if" continues one chain: it is not one level deeper.
    bool link = token_code_now() == TOKEN_IF;
    if (link && compiler.else_if_links >= max_else_if_links) {
      syntax_error_here("statements are nested too deeply");
      compiler.compound_stack.pop_back();
      return;
    }
    if (link) {
      ++compiler.else_if_links;
      --compiler.statement_depth;
    }
    parse_in_scope(node->else_list, false);
    if (link) {
      --compiler.else_if_links;
      ++compiler.statement_depth;
    }
  }
  compiler.compound_stack.pop_back();
}

bool ends_case(const syntax_node* last) {
  // A block counts by its own last statement, however deep.
  while (last != nullptr && last->kind == NODE_BLOCK) last = last->list->last;
  if (last == nullptr) return false;
  return last->kind == NODE_BREAK || last->kind == NODE_CONTINUE || last->kind == NODE_RETURN ||
         last->kind == NODE_ABORT;
}

void parse_clause_statements(syntax_node* node, case_clause* clause) {
  clause->list = new_declaration_list();
  if (node->control->last_clause == nullptr) {
    node->control->first_clause = clause;
  } else {
    node->control->last_clause->next = clause;
  }
  node->control->last_clause = clause;
  push_scope();
  attach_declaration_list(clause->list);
  while (no_error_yet()) {
    uint32_t code = token_code_now();
    if (code == TOKEN_CASE || code == TOKEN_DEFAULT || code == TOKEN_RIGHT_BRACE ||
        code == TOKEN_END)
      break;
    parse_statement(false);
  }
  pop_scope();
  const syntax_node* last = clause->list->last;
  if (!ends_case(last)) {
    report_semantic_error("break, return or continue is expected as last statement in a case",
                          last != nullptr ? last->position : token_position());
  }
}

// The case values of one switch, for the "given twice" check: a short list
// is searched directly on a stack that nested switches share (compilations
// are serialised), a long one moves into a set.
std::vector<int64_t> open_case_values;

class case_value_set {
 public:
  case_value_set() : base_(open_case_values.size()) {}
  ~case_value_set() { open_case_values.resize(base_); }
  case_value_set(const case_value_set&) = delete;
  case_value_set& operator=(const case_value_set&) = delete;

  // False when value is present already.
  bool insert(int64_t value) {
    if (!large_.empty()) return large_.insert(value).second;
    for (std::size_t i = base_; i < open_case_values.size(); ++i) {
      if (open_case_values[i] == value) return false;
    }
    if (open_case_values.size() - base_ < short_list) {
      open_case_values.push_back(value);
    } else {
      large_.insert(open_case_values.begin() + static_cast<std::ptrdiff_t>(base_),
                    open_case_values.end());
      large_.insert(value);
      open_case_values.resize(base_);
    }
    return true;
  }

 private:
  static constexpr std::size_t short_list = 32;
  std::size_t base_;
  std::set<int64_t> large_;
};

void parse_switch() {
  syntax_node* node = new_compound(NODE_SWITCH);
  read_next_token();
  expect_here(TOKEN_LEFT_PAREN, "'(' is expected here");
  node->line = token_position().line;
  push_allocation_frame();
  expression_node* selector = parse_expression(nullptr);
  pop_allocation_frame();
  if (!has_kind(selector, NODE_INT_TYPE))
    semantic_error_here("an integer expression is expected here");
  check_constant_range(selector, token_position());
  expect_here(TOKEN_RIGHT_PAREN, "')' is expected here");
  node->value = selector;
  enter_node(node);
  expect_here(TOKEN_LEFT_BRACE, "'{' is expected here");
  compiler.compound_stack.push_back(node);
  case_value_set values;
  while (no_error_yet() && token_code_now() == TOKEN_CASE) {
    case_clause* clause = &compiler.clauses.emplace_back();
    while (token_code_now() == TOKEN_CASE) {
      read_next_token();
      expression_node* label = parse_expression(nullptr);
      if (!is_constant(label)) {
        semantic_error_here("a constant expression is expected here");
      } else if (!has_kind(label, NODE_INT_TYPE)) {
        semantic_error_here("an int expression is expected here");
      }
      ++node->control->case_count;
      if (!values.insert(label->int_value)) semantic_error_here("constant given twice");
      clause->labels.push_back(label->int_value);
      expect_here(TOKEN_COLON, "':' is expected here");
    }
    std::reverse(clause->labels.begin(), clause->labels.end());
    parse_clause_statements(node, clause);
  }
  if (token_code_now() != TOKEN_DEFAULT) {
    syntax_error_here("'default:' is expected here");
  } else {
    read_next_token();
    expect_here(TOKEN_COLON, "':' is expected here");
    case_clause* clause = &compiler.clauses.emplace_back();
    clause->is_default = true;
    parse_clause_statements(node, clause);
  }
  compiler.compound_stack.pop_back();
  expect_here(TOKEN_RIGHT_BRACE, "'}' is expected here");
}

void parse_while(bool nested_if) {
  syntax_node* node = new_compound(NODE_WHILE);
  read_next_token();
  node->line = token_position().line;
  node->list = new_declaration_list();
  enter_node(node);
  node->value = parse_parenthesised_condition();
  compiler.compound_stack.push_back(node);
  parse_in_scope(node->list, nested_if);
  compiler.compound_stack.pop_back();
}

void parse_simple_list(declaration_list* list, bool increments) {
  push_scope();
  attach_declaration_list(list);
  while (true) {
    push_allocation_frame();
    parse_simple_statement(false, increments);
    pop_allocation_frame();
    if (token_code_now() != TOKEN_COMMA || !no_error_yet()) break;
    read_next_token();
  }
  pop_scope();
}

void parse_for(bool nested_if) {
  syntax_node* node = new_compound(NODE_FOR);
  read_next_token();
  node->control->init_list = new_declaration_list();
  node->control->condition_list = new_declaration_list();
  node->control->step_list = new_declaration_list();
  node->list = new_declaration_list();
  enter_node(node);
  expect_here(TOKEN_LEFT_PAREN, "'(' is expected here");
  compiler.compound_stack.push_back(node);
  if (token_code_now() != TOKEN_SEMICOLON && token_code_now() != TOKEN_END)
    parse_simple_list(node->control->init_list, false);
  expect_here(TOKEN_SEMICOLON, "';' is expected here");
  node->line = token_position().line;
  if (token_code_now() != TOKEN_SEMICOLON) {
    push_scope();
    attach_declaration_list(node->control->condition_list);
    node->value = parse_condition_expression();
    pop_scope();
  }
  expect_here(TOKEN_SEMICOLON, "';' is expected here");
  if (token_code_now() != TOKEN_RIGHT_PAREN && token_code_now() != TOKEN_END)
    parse_simple_list(node->control->step_list, true);
  expect_here(TOKEN_RIGHT_PAREN, "')' is expected here");
  parse_in_scope(node->list, nested_if);
  compiler.compound_stack.pop_back();
}

}  // namespace

void parse_statement(bool nested_if) {
  if (compiler.statement_depth >= max_statement_depth) {
    syntax_error_here("statements are nested too deeply");
    return;
  }
  ++compiler.statement_depth;
  push_allocation_frame();
  bool needs_semicolon = true;
  switch (token_code_now()) {
    case TOKEN_LEFT_BRACE:
      parse_block();
      needs_semicolon = false;
      break;
    case TOKEN_SEMICOLON:
      break;
    case TOKEN_IDENTIFIER:
      parse_simple_statement(true, true);
      break;
    case TOKEN_INCREMENT:
    case TOKEN_DECREMENT:
      parse_simple_statement(false, true);
      break;
    case TOKEN_ABORT: {
      syntax_node* node = new_statement(NODE_ABORT);
      enter_node(node);
      read_next_token();
      break;
    }
    case TOKEN_ASSERT: {
      syntax_node* node = new_statement(NODE_ASSERT);
      read_next_token();
      node->value = parse_condition_expression();
      if (node->value->kind == EXPR_BOOL_CONSTANT && node->value->int_value == 0) {
        semantic_error_here("assertion failed");
      }
      enter_node(node);
      break;
    }
    case TOKEN_BREAK:
      parse_break_or_continue(true);
      break;
    case TOKEN_CONTINUE:
      parse_break_or_continue(false);
      break;
    case TOKEN_CLEAR:
      parse_clear();
      break;
    case TOKEN_RETURN:
      parse_return();
      break;
    case TOKEN_IF:
      parse_if(nested_if);
      needs_semicolon = false;
      break;
    case TOKEN_SWITCH:
      parse_switch();
      needs_semicolon = false;
      break;
    case TOKEN_WHILE:
      parse_while(nested_if);
      needs_semicolon = false;
      break;
    case TOKEN_FOR:
      parse_for(nested_if);
      needs_semicolon = false;
      break;
    default:
      syntax_error_here("statement or '}' expected here");
      needs_semicolon = false;
      break;
  }
  if (needs_semicolon) expect_here(TOKEN_SEMICOLON, "';' is expected here");
  pop_allocation_frame();
  --compiler.statement_depth;
}

void parse_statement_list() {
  while (no_error_yet() && token_code_now() != TOKEN_RIGHT_BRACE && token_code_now() != TOKEN_END) {
    parse_statement(false);
  }
}
