// Constant folding: operators whose operands are all constants are computed
// at once, ints in 64 bits and floats in double precision. Values are range
// checked only where they are used, so intermediate results may pass
// beyond 32 bits.
#include <cstdint>
#include <cstring>

#include "script/compiler_internal.h"

namespace {

bool checked_add(int64_t a, int64_t b, int64_t& out) {
  if (__builtin_add_overflow(a, b, &out)) {
    out = 0;
    return false;
  }
  return true;
}

bool checked_subtract(int64_t a, int64_t b, int64_t& out) {
  if (__builtin_sub_overflow(a, b, &out)) {
    out = 0;
    return false;
  }
  return true;
}

bool checked_multiply(int64_t a, int64_t b, int64_t& out) {
  if (__builtin_mul_overflow(a, b, &out)) {
    out = 0;
    return false;
  }
  return true;
}

bool checked_divide(int64_t a, int64_t b, int64_t& out) {
  if (b == 0 || (a == INT64_MIN && b == -1)) {
    out = 0;
    return false;
  }
  out = a / b;
  return true;
}

bool checked_remainder(int64_t a, int64_t b, int64_t& out) {
  if (b == 0 || (a == INT64_MIN && b == -1)) {
    out = 0;
    return false;
  }
  out = a % b;
  return true;
}

char16_t string_unit(const constant_object* object, uint32_t i) {
  return static_cast<char16_t>(object->bytes[2 + 2 * i] | object->bytes[3 + 2 * i] << 8);
}

int compare_constants(const expression_node* a, const expression_node* b) {
  switch (a->kind) {
    case EXPR_BOOL_CONSTANT:
    case EXPR_INT_CONSTANT:
      return a->int_value < b->int_value ? -1 : (a->int_value == b->int_value ? 0 : 1);
    case EXPR_FLOAT_CONSTANT:
      return a->float_value < b->float_value ? -1 : (a->float_value == b->float_value ? 0 : 1);
    default: {
      // Both strings: their images hold a u16 length then the units.
      uint32_t la = object_string_length(a->object);
      uint32_t lb = object_string_length(b->object);
      uint32_t n = la < lb ? la : lb;
      for (uint32_t i = 0; i < n; ++i) {
        char16_t x = string_unit(a->object, i);
        char16_t y = string_unit(b->object, i);
        if (x != y) return x < y ? -1 : 1;
      }
      return la == lb ? 0 : (la < lb ? -1 : 1);
    }
  }
}

expression_node* concatenate(const expression_node* a, const expression_node* b,
                             source_position position) {
  uint32_t la = object_string_length(a->object);
  uint32_t lb = object_string_length(b->object);
  uint32_t total = la + lb;
  if (total > max_string_literal_length) {
    report_semantic_error("string exceed max length", position);
    total = 0;
  }
  constant_object* object = new_constant_object(static_cast<int32_t>(2 + 2 * total), 2, position);
  if (object == nullptr) return error_expression();
  object->bytes[0] = static_cast<uint8_t>(total);
  object->bytes[1] = static_cast<uint8_t>(total >> 8);
  if (total > 0) {
    std::memcpy(object->bytes.data() + 2, a->object->bytes.data() + 2,
                2 * static_cast<std::size_t>(la));
    std::memcpy(object->bytes.data() + 2 + 2 * la, b->object->bytes.data() + 2,
                2 * static_cast<std::size_t>(lb));
  }
  return new_object_constant(object, compiler.string_type);
}

using checked_operation = bool (*)(int64_t, int64_t, int64_t&);

expression_node* int_result(checked_operation operation, int64_t a, int64_t b,
                            source_position position) {
  int64_t value = 0;
  if (!operation(a, b, value)) report_semantic_error("overflow", position);
  return new_int_constant(value);
}

}  // namespace

bool is_constant(const expression_node* e) {
  return e != nullptr && e->kind <= EXPR_OBJECT_CONSTANT;
}

bool is_int_constant(const expression_node* e, int64_t value) {
  return e != nullptr && e->kind == EXPR_INT_CONSTANT && e->int_value == value;
}

void check_constant_range(const expression_node* e, source_position position) {
  if (e == nullptr) return;
  if (e->kind == EXPR_INT_CONSTANT && (e->int_value < INT32_MIN || e->int_value > INT32_MAX)) {
    report_semantic_error("overflow", position);
  } else if (e->kind == EXPR_FLOAT_CONSTANT &&
             float_bytes_not_finite(static_cast<float>(e->float_value))) {
    report_semantic_error("overflow", position);
  }
}

int compare_utf16(const char16_t* a, uint32_t a_length, const char16_t* b, uint32_t b_length) {
  uint32_t n = a_length < b_length ? a_length : b_length;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

// Both operands are constants of the kinds the operator's checks accepted.
expression_node* fold_binary(uint32_t token, expression_node* left, expression_node* right,
                             uint32_t mask, source_position position) {
  int64_t a = left->int_value;
  int64_t b = right->int_value;
  bool is_float = left->kind == EXPR_FLOAT_CONSTANT;
  switch (token) {
    case TOKEN_AND:
    case TOKEN_AMPERSAND:
      if (left->kind == EXPR_BOOL_CONSTANT) return new_bool_constant(a == 1 && b == 1);
      return new_int_constant(a & b);
    case TOKEN_OR:
    case TOKEN_BAR:
      if (left->kind == EXPR_BOOL_CONSTANT) return new_bool_constant(a == 1 || b == 1);
      return new_int_constant(a | b);
    case TOKEN_CARET:
      if (left->kind == EXPR_BOOL_CONSTANT) return new_bool_constant(a != b);
      return new_int_constant(a ^ b);
    case TOKEN_EQUAL:
    case TOKEN_NOT_EQUAL:
    case TOKEN_LESS:
    case TOKEN_LESS_EQUAL:
    case TOKEN_GREATER:
    case TOKEN_GREATER_EQUAL: {
      int c = compare_constants(left, right);
      uint32_t outcome = c < 0 ? 1 : (c == 0 ? 2 : 4);
      return new_bool_constant((outcome & mask) != 0);
    }
    case TOKEN_SHIFT_LEFT:
      return new_int_constant(static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 63)));
    case TOKEN_SHIFT_RIGHT:
      return new_int_constant(a >> (b & 63));
    case TOKEN_PLUS:
      if (left->kind == EXPR_OBJECT_CONSTANT) return concatenate(left, right, position);
      if (is_float) return new_float_constant(left->float_value + right->float_value);
      return int_result(checked_add, a, b, position);
    case TOKEN_MINUS:
      if (is_float) return new_float_constant(left->float_value - right->float_value);
      return int_result(checked_subtract, a, b, position);
    case TOKEN_STAR:
      if (is_float) return new_float_constant(left->float_value * right->float_value);
      return int_result(checked_multiply, a, b, position);
    case TOKEN_SLASH:
      if (is_float) return new_float_constant(left->float_value / right->float_value);
      return int_result(checked_divide, a, b, position);
    case TOKEN_PERCENT:
      return int_result(checked_remainder, a, b, position);
    default:
      compiler_fault("fold_binary() : operator");
  }
}

expression_node* fold_unary(uint32_t token, expression_node* operand, source_position position) {
  switch (token) {
    case TOKEN_PLUS:
      return operand;
    case TOKEN_MINUS:
      if (operand->kind == EXPR_FLOAT_CONSTANT) {
        operand->float_value = -operand->float_value;
      } else if (operand->int_value == INT64_MIN) {
        report_semantic_error("integer constant out of range", position);
      } else {
        operand->int_value = -operand->int_value;
      }
      return operand;
    case TOKEN_NOT:
      return new_bool_constant(operand->int_value == 0);
    case TOKEN_TILDE:
      return new_int_constant(~operand->int_value);
    default:
      compiler_fault("fold_unary() : operator");
  }
}
