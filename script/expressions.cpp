// Expressions: recursive descent, one function per precedence level, typed
// as they are parsed. There are no implicit conversions; each operator
// checks its operands, folds constants, or builds an operation node whose
// code tells the generator which machine operation to emit.
#include "script/compiler_internal.h"

expression_node* new_expression(uint32_t kind, syntax_node* type, uint32_t is_value,
                                uint32_t access) {
  expression_node& e = compiler.tree.make<expression_node>();
  e.kind = kind;
  e.type = type;
  e.is_value = is_value;
  e.access = access;
  return &e;
}

expression_node* new_int_constant(int64_t value) {
  expression_node* e = new_expression(EXPR_INT_CONSTANT, compiler.int_type, 1, ACCESS_CONSTANT);
  e->int_value = value;
  return e;
}

expression_node* new_bool_constant(bool value) {
  expression_node* e = new_expression(EXPR_BOOL_CONSTANT, compiler.bool_type, 1, ACCESS_CONSTANT);
  e->int_value = value ? 1 : 0;
  return e;
}

expression_node* new_float_constant(double value) {
  expression_node* e = new_expression(EXPR_FLOAT_CONSTANT, compiler.float_type, 1, ACCESS_CONSTANT);
  e->float_value = value;
  return e;
}

expression_node* new_object_constant(constant_object* object, syntax_node* type) {
  expression_node* e = new_expression(EXPR_OBJECT_CONSTANT, type, 1, ACCESS_CONSTANT);
  e->object = object;
  return e;
}

expression_node* error_expression() { return new_int_constant(1); }

void add_subtree_height(expression_node* parent, const expression_node* child) {
  if (child == nullptr || child->height < parent->height) return;
  parent->height = child->height + 1;
  if (parent->height == max_expression_height + 1) syntax_error_here("expression is too complex");
}

namespace {

expression_node* new_operation(uint32_t code, syntax_node* type, expression_node* left,
                               expression_node* right) {
  expression_node* e = new_expression(EXPR_OPERATION, type, 1, ACCESS_READ_ONLY);
  e->operation = code;
  e->left = left;
  e->right = right;
  add_subtree_height(e, left);
  add_subtree_height(e, right);
  return e;
}

syntax_node* resolved(const expression_node* e) { return resolve_named_type(e->type); }
bool has_kind(const expression_node* e, uint32_t kind) {
  syntax_node* t = resolved(e);
  return t != nullptr && t->kind == kind;
}
bool is_int_or_float(const expression_node* e) {
  return has_kind(e, NODE_INT_TYPE) || has_kind(e, NODE_FLOAT_TYPE);
}
bool is_string(const expression_node* e) { return is_string_kind(resolved(e)); }

bool fold_now(const expression_node* a, const expression_node* b) {
  return no_error_yet() && is_constant(a) && is_constant(b);
}

// Prefix operators and sub-levels count towards the same depth as level 1,
// so that no text can nest the parser beyond its stack.
bool enter_nesting() {
  if (compiler.expression_depth >= max_expression_depth) {
    syntax_error_here("expression is too complex");
    return false;
  }
  ++compiler.expression_depth;
  return true;
}

void leave_nesting() { --compiler.expression_depth; }

expression_node* make_concatenation(expression_node* left, expression_node* right,
                                    source_position position) {
  expression_node* call =
      new_expression(EXPR_CALL, compiler.builtins[0]->type, 1, ACCESS_READ_ONLY);
  call->function = compiler.builtins[0];
  call->position = position;
  syntax_node* parameter = compiler.builtins[0]->list->first;
  argument_cell* previous = nullptr;
  for (expression_node* operand : {left, right}) {
    argument_cell& cell = compiler.tree.make<argument_cell>();
    cell.expression = operand;
    add_subtree_height(call, operand);
    cell.position = position;
    cell.parameter = parameter;
    cell.previous = previous;
    if (previous == nullptr) {
      call->first_argument = &cell;
    } else {
      previous->next = &cell;
    }
    previous = &cell;
    parameter = parameter != nullptr ? parameter->next : nullptr;
  }
  call->last_argument = previous;
  return call;
}

// Level 6: prefix operators nest; the operand gets no expected type.
expression_node* parse_unary(syntax_node* expected) {
  uint32_t op = token_code_now();
  if (op != TOKEN_PLUS && op != TOKEN_MINUS && op != TOKEN_NOT && op != TOKEN_TILDE &&
      op != TOKEN_INCREMENT && op != TOKEN_DECREMENT) {
    return parse_primary(expected);
  }
  source_position position = token_position();
  read_next_token();
  if (!enter_nesting()) return error_expression();
  expression_node* operand = parse_unary(nullptr);
  leave_nesting();
  switch (op) {
    case TOKEN_PLUS:
    case TOKEN_MINUS: {
      bool is_int = has_kind(operand, NODE_INT_TYPE);
      bool is_float = has_kind(operand, NODE_FLOAT_TYPE);
      if (!is_int && !is_float) semantic_error_here("expression must have type int or float");
      if (no_error_yet() && is_constant(operand)) return fold_unary(op, operand, position);
      check_constant_range(operand, token_position());
      uint32_t code = OP_STRING_ADD_IN_ERROR;
      if (is_int) code = op == TOKEN_PLUS ? OP_INT_PLUS : OP_INT_NEGATE;
      if (is_float) code = op == TOKEN_PLUS ? OP_FLOAT_PLUS : OP_FLOAT_NEGATE;
      return new_operation(code, operand->type, operand, nullptr);
    }
    case TOKEN_NOT:
      if (!has_kind(operand, NODE_BOOL_TYPE)) semantic_error_here("expression must have type bool");
      if (no_error_yet() && is_constant(operand)) return fold_unary(op, operand, position);
      check_constant_range(operand, token_position());
      return new_operation(OP_NOT, operand->type, operand, nullptr);
    case TOKEN_TILDE:
      if (!has_kind(operand, NODE_INT_TYPE)) semantic_error_here("expression must have type int");
      if (no_error_yet() && is_constant(operand)) return fold_unary(op, operand, position);
      check_constant_range(operand, token_position());
      return new_operation(OP_COMPLEMENT, operand->type, operand, nullptr);
    default:
      if (!has_kind(operand, NODE_INT_TYPE)) semantic_error_here("object must have type int");
      if (operand->access != ACCESS_READ_WRITE)
        semantic_error_here("a read/write object is expected here");
      check_constant_range(operand, token_position());
      return new_operation(op == TOKEN_INCREMENT ? OP_PRE_INCREMENT : OP_PRE_DECREMENT,
                           operand->type, operand, nullptr);
  }
}

// Level 5: * / %, left-associative. The _rest forms take the first operand
// already parsed.
expression_node* parse_product_rest(expression_node* left, syntax_node* expected) {
  while (true) {
    uint32_t op = token_code_now();
    if (op != TOKEN_STAR && op != TOKEN_SLASH && op != TOKEN_PERCENT) return left;
    source_position position = token_position();
    read_next_token();
    expression_node* right = parse_unary(expected);
    bool is_float = false;
    if (op == TOKEN_PERCENT) {
      if (!has_kind(left, NODE_INT_TYPE)) semantic_error_here("left operand must have type int");
      if (!has_kind(right, NODE_INT_TYPE)) semantic_error_here("right operand must have type int");
      if (is_int_constant(right, 0)) semantic_error_here("division by zero");
    } else {
      if (!is_int_or_float(left)) semantic_error_here("left operand must have type int or float");
      if (!is_int_or_float(right)) semantic_error_here("right operand must have type int or float");
      if (resolved(left) != resolved(right))
        semantic_error_here("both operands must have same type");
      is_float = has_kind(left, NODE_FLOAT_TYPE);
      if (op == TOKEN_SLASH) {
        if (!is_float && is_int_constant(right, 0)) semantic_error_here("division by zero");
        if (is_float && right->kind == EXPR_FLOAT_CONSTANT && right->float_value == 0.0) {
          semantic_error_here("division by zero");
        }
      }
    }
    if (fold_now(left, right)) {
      left = fold_binary(op, left, right, 0, position);
      continue;
    }
    check_constant_range(left, token_position());
    check_constant_range(right, token_position());
    uint32_t code;
    if (op == TOKEN_PERCENT) {
      code = OP_INT_REMAINDER;
    } else if (op == TOKEN_STAR) {
      code = is_float ? OP_FLOAT_MULTIPLY : OP_INT_MULTIPLY;
    } else {
      code = is_float ? OP_FLOAT_DIVIDE : OP_INT_DIVIDE;
    }
    left = new_operation(code, left->type, left, right);
  }
}

expression_node* parse_product(syntax_node* expected) {
  return parse_product_rest(parse_unary(expected), expected);
}

// Level 4: + -, left-associative; + joins strings through $concat.
expression_node* parse_sum_rest(expression_node* left, syntax_node* expected) {
  while (true) {
    uint32_t op = token_code_now();
    if (op != TOKEN_PLUS && op != TOKEN_MINUS) return left;
    source_position position = token_position();
    read_next_token();
    expression_node* right = parse_product(expected);
    bool strings = false;
    if (op == TOKEN_PLUS) {
      if (is_int_or_float(left)) {
        if (resolved(left) != resolved(right))
          semantic_error_here("both operands must have same type");
      } else if (is_string(left)) {
        strings = true;
        if (!is_string(right)) semantic_error_here("both operands must have same type");
      } else {
        semantic_error_here("operands must have type int, float or string");
      }
    } else {
      if (!is_int_or_float(left)) semantic_error_here("left operand must have type int or float");
      if (resolved(left) != resolved(right))
        semantic_error_here("both operands must have same type");
    }
    if (fold_now(left, right)) {
      left = fold_binary(op, left, right, 0, position);
      continue;
    }
    check_constant_range(left, token_position());
    check_constant_range(right, token_position());
    if (strings) {
      reserve_call_result(left);
      reserve_call_result(right);
      if (no_error_yet()) {
        left = make_concatenation(left, right, position);
      } else {
        left = new_operation(OP_STRING_ADD_IN_ERROR, compiler.string_type, left, right);
      }
      continue;
    }
    bool is_float = has_kind(left, NODE_FLOAT_TYPE);
    uint32_t code = op == TOKEN_PLUS ? (is_float ? OP_FLOAT_ADD : OP_INT_ADD)
                                     : (is_float ? OP_FLOAT_SUBTRACT : OP_INT_SUBTRACT);
    left = new_operation(code, is_float ? compiler.float_type : compiler.int_type, left, right);
  }
}

expression_node* parse_sum(syntax_node* expected) {
  return parse_sum_rest(parse_product(expected), expected);
}

// Level 3: at most one shift.
expression_node* parse_shift_rest(expression_node* left, syntax_node* expected) {
  uint32_t op = token_code_now();
  if (op != TOKEN_SHIFT_LEFT && op != TOKEN_SHIFT_RIGHT) return left;
  source_position position = token_position();
  read_next_token();
  expression_node* right = parse_sum(expected);
  if (!has_kind(left, NODE_INT_TYPE) || !has_kind(right, NODE_INT_TYPE)) {
    semantic_error_here("operands must have type int");
  }
  if (right->kind == EXPR_INT_CONSTANT && (right->int_value < 0 || right->int_value > 31)) {
    semantic_error_here("right operand must be in range 0 .. 31");
  }
  if (fold_now(left, right)) return fold_binary(op, left, right, 0, position);
  check_constant_range(left, token_position());
  return new_operation(op == TOKEN_SHIFT_LEFT ? OP_SHIFT_LEFT : OP_SHIFT_RIGHT, compiler.int_type,
                       left, right);
}

expression_node* parse_shift(syntax_node* expected) {
  return parse_shift_rest(parse_sum(expected), expected);
}

// An operator of levels 3 to 5: without one after the first operand, those
// levels all hand it on unchanged.
bool is_shift_sum_or_product_operator(uint32_t op) {
  constexpr uint64_t operators = 1ull << TOKEN_STAR | 1ull << TOKEN_SLASH | 1ull << TOKEN_PERCENT |
                                 1ull << TOKEN_PLUS | 1ull << TOKEN_MINUS |
                                 1ull << TOKEN_SHIFT_LEFT | 1ull << TOKEN_SHIFT_RIGHT;
  return op < 64 && (operators >> op & 1) != 0;
}

uint32_t relation_mask_of(uint32_t op) {
  switch (op) {
    case TOKEN_LESS:
      return 1;
    case TOKEN_EQUAL:
      return 2;
    case TOKEN_LESS_EQUAL:
      return 3;
    case TOKEN_GREATER:
      return 4;
    case TOKEN_NOT_EQUAL:
      return 5;
    case TOKEN_GREATER_EQUAL:
      return 6;
    default:
      return 0;
  }
}

// Level 2: at most one comparison; the expected type goes to the left only.
expression_node* parse_relation1(syntax_node* expected) {
  expression_node* left = parse_unary(expected);
  if (is_shift_sum_or_product_operator(token_code_now())) {
    left = parse_shift_rest(parse_sum_rest(parse_product_rest(left, expected), expected), expected);
  }
  uint32_t op = token_code_now();
  uint32_t mask = relation_mask_of(op);
  if (mask == 0) return left;
  source_position position = token_position();
  read_next_token();
  expression_node* right = parse_shift(nullptr);
  syntax_node* lt = resolved(left);
  bool strings = false;
  if (lt != nullptr &&
      (lt->kind == NODE_BOOL_TYPE || lt->kind == NODE_INT_TYPE || lt->kind == NODE_FLOAT_TYPE)) {
    if (resolved(right) != lt) semantic_error_here("both operands must have same type");
  } else if (is_string_kind(lt)) {
    strings = true;
    if (!is_string(right)) semantic_error_here("both operands must have same type");
  } else if (op == TOKEN_EQUAL || op == TOKEN_NOT_EQUAL) {
    semantic_error_here("operands must have type bool, int, float or string");
  } else {
    semantic_error_here("operands must have type int, float or string");
  }
  if (fold_now(left, right)) return fold_binary(op, left, right, mask, position);
  check_constant_range(left, token_position());
  check_constant_range(right, token_position());
  reserve_call_result(left);
  reserve_call_result(right);
  expression_node* e =
      new_operation(strings ? OP_COMPARE_STRINGS : OP_COMPARE, compiler.bool_type, left, right);
  e->relation_mask = mask;
  return e;
}

bool is_logical_operator(uint32_t op) {
  return op == TOKEN_AND || op == TOKEN_OR || op == TOKEN_AMPERSAND || op == TOKEN_BAR ||
         op == TOKEN_CARET;
}

}  // namespace

// Level 1: a chain of one of && || & | ^; mixing them needs parentheses.
expression_node* parse_expression(syntax_node* expected) {
  if (!enter_nesting()) return error_expression();
  expression_node* left = parse_relation1(expected);
  leave_nesting();
  uint32_t chain = TOKEN_END;
  while (is_logical_operator(token_code_now())) {
    uint32_t op = token_code_now();
    source_position position = token_position();
    if (chain != TOKEN_END && op != chain) {
      report_syntax_error(
          "different && || ^ operators on same level is not allowed, use parentheizes", position);
    }
    if (chain == TOKEN_END) chain = op;
    read_next_token();
    if (!enter_nesting()) return left;
    expression_node* right = parse_relation1(nullptr);
    leave_nesting();
    bool bools = has_kind(left, NODE_BOOL_TYPE);
    if (op == TOKEN_AND || op == TOKEN_OR) {
      if (!bools) semantic_error_here("left operand must have type bool");
      if (!has_kind(right, NODE_BOOL_TYPE))
        semantic_error_here("right operand must have type bool");
    } else {
      bool left_ok = bools || has_kind(left, NODE_INT_TYPE);
      bool right_ok = has_kind(right, NODE_BOOL_TYPE) || has_kind(right, NODE_INT_TYPE);
      if (!left_ok) semantic_error_here("left operand must have type bool or int");
      if (!right_ok) semantic_error_here("right operand must have type bool or int");
      if (resolved(left) != resolved(right))
        semantic_error_here("both operands must have same type");
    }
    if (fold_now(left, right)) {
      left = fold_binary(op, left, right, 0, position);
      continue;
    }
    check_constant_range(left, token_position());
    check_constant_range(right, token_position());
    uint32_t code;
    switch (op) {
      case TOKEN_AND:
        code = OP_BOOL_AND_THEN;
        break;
      case TOKEN_OR:
        code = OP_BOOL_OR_ELSE;
        break;
      case TOKEN_AMPERSAND:
        code = bools ? OP_BOOL_AND : OP_INT_AND;
        break;
      case TOKEN_BAR:
        code = bools ? OP_BOOL_OR : OP_INT_OR;
        break;
      default:
        code = bools ? OP_BOOL_XOR : OP_INT_XOR;
        break;
    }
    syntax_node* type = resolved(left);
    left = new_operation(code, type != nullptr ? type : compiler.int_type, left, right);
  }
  return left;
}

// Postfix ++ and -- after a name.
expression_node* parse_postfix_increment(expression_node* operand) {
  uint32_t op = token_code_now();
  read_next_token();
  if (!has_kind(operand, NODE_INT_TYPE)) semantic_error_here("variable must have type int");
  if (operand->is_value != 0) semantic_error_here("a variable, not a value, is expected here");
  if (operand->access != ACCESS_READ_WRITE)
    semantic_error_here("a read/write variable is expected here");
  return new_operation(op == TOKEN_INCREMENT ? OP_POST_INCREMENT : OP_POST_DECREMENT,
                       compiler.int_type, operand, nullptr);
}
