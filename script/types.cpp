// Type layout and compatibility: sizes and alignments as the script machine
// lays values out, struct field placement, the size limits of types, and
// when two types may stand for each other.
#include <cstdint>

#include "script/compiler_internal.h"

namespace {

bool add_overflows(int32_t a, int32_t b, int32_t& out) {
  return __builtin_add_overflow(a, b, &out);
}
bool multiply_overflows(int32_t a, int32_t b, int32_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Rounds value up to a multiple of alignment; false on overflow.
bool round_up(int32_t value, int32_t alignment, int32_t& out) {
  if (alignment <= 0) {
    out = value;
    return true;
  }
  int32_t r = value % alignment;
  if (r > 0) return !add_overflows(value, alignment - r, out);
  out = value;
  return true;
}

}  // namespace

syntax_node* resolve_type_chain(syntax_node* type) {
  // Named types always name an earlier type, so chains end; each alias
  // keeps the end of its chain, so a long chain resolves in one step.
  if (type->resolved_target != nullptr) return type->resolved_target;
  while (type != nullptr && type->kind == NODE_NAMED_TYPE) {
    if (type->resolved_target != nullptr) return type->resolved_target;
    type = type->type;
  }
  return type;
}

uint32_t type_nesting(syntax_node* type) {
  type = resolve_named_type(type);
  return is_aggregate_kind(type) ? type->nesting : 0;
}

void set_array_nesting(syntax_node* array, source_position position) {
  array->nesting = type_nesting(array->type) + 1;
  if (array->nesting > max_type_nesting) {
    report_semantic_error("type is nested too deeply", position);
    array->nesting = max_type_nesting;
  }
}

void place_struct_field(source_position position, syntax_node* field, layout_accumulator& layout) {
  uint32_t nesting = type_nesting(field->type);
  if (nesting >= max_type_nesting) {
    report_semantic_error("type is nested too deeply", position);
    nesting = max_type_nesting - 1;
  }
  if (nesting > layout.nesting) layout.nesting = nesting;
  size_and_alignment sa = size_and_alignment_of_type(field->type, position);
  int32_t offset;
  if (!round_up(layout.size, sa.alignment, offset)) {
    report_memory_error("struct type is too large", position);
    offset = layout.size;
  }
  layout.size = offset;
  layout.last_offset = offset;
  layout.last_size = sa.size;
  if (sa.alignment > layout.alignment) layout.alignment = sa.alignment;
  field->offset = offset;
}

void advance_struct_field(source_position position, syntax_node* field,
                          layout_accumulator& layout) {
  (void)field;
  int32_t size;
  if (add_overflows(layout.size, layout.last_size, size)) {
    report_memory_error("struct type is too large", position);
    return;
  }
  layout.size = size;
}

void finish_struct_layout(source_position position, layout_accumulator& layout) {
  int32_t size;
  if (!round_up(layout.size, layout.alignment, size) || size > type_size_limit) {
    report_memory_error("struct type is too large", position);
    if (!round_up(layout.size, layout.alignment, size)) size = layout.size;
  }
  layout.size = size;
}

size_and_alignment size_and_alignment_of_type(syntax_node* type, source_position position) {
  // Arrays nest by their element chains, which the text bounds only by its
  // length: loop over the chain instead of recursing, and stop at the first
  // inner array whose size is known, so that a new bracket costs one step.
  int32_t multiplier_stack_size = 0;
  int64_t total_count = 1;
  bool too_large = false;
  type = resolve_named_type(type);
  syntax_node* outermost = type;
  while (type != nullptr && type->kind == NODE_ARRAY_TYPE && !type->layout_known) {
    ++multiplier_stack_size;
    total_count *= type->length;
    if (total_count > type_size_limit) {
      too_large = true;
      total_count = type_size_limit + 1;
    }
    type = resolve_named_type(type->type);
  }
  size_and_alignment element{0, 1};
  if (type == nullptr) {
    report_internal_compiler_error("size_and_alignment_of_type() : illegal type", position);
    return element;
  }
  switch (type->kind) {
    case NODE_BOOL_TYPE:
      element = {1, 1};
      break;
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
      element = {4, 4};
      break;
    case NODE_SIZED_STRING_TYPE: {
      int32_t twice, size;
      element.alignment = 2;
      if (type->length > 1024 || multiply_overflows(type->length, 2, twice) ||
          add_overflows(twice, 2, size)) {
        report_memory_error("string type is too large", position);
        element.size = 0;
      } else {
        element.size = size;
      }
      break;
    }
    case NODE_ARRAY_TYPE:  // with a known layout
    case NODE_STRUCT_TYPE:
      // A struct keeps its layout from when it was finished: every field
      // was placed as it was declared, and a struct never holds itself.
      element = {type->type_size, type->type_alignment};
      break;
    default:
      report_internal_compiler_error("size_and_alignment_of_type() : illegal type", position);
      return {0, 1};
  }
  if (multiplier_stack_size == 0) return element;
  int64_t size = static_cast<int64_t>(element.size) * total_count;
  if (element.size != 0 && (too_large || size > type_size_limit)) {
    report_memory_error("array type is too large", position);
    size = 0;
  }
  // Kept after an error as well: the compilation has failed then, and
  // walking the chain again for every bracket would make it quadratic.
  outermost->type_size = static_cast<int32_t>(size);
  outermost->type_alignment = element.alignment;
  outermost->layout_known = true;
  return {static_cast<int32_t>(size), element.alignment};
}

bool are_types_compatible(syntax_node* first, syntax_node* second, bool strict) {
  first = resolve_named_type(first);
  second = resolve_named_type(second);
  if (first == nullptr || second == nullptr) {
    report_internal_compiler_error("are_types_compatible(bad type)", token_position());
    return false;
  }
  // Arrays compare their element chains, strictly, without recursion.
  while (first->kind == NODE_ARRAY_TYPE) {
    if (second->kind != NODE_ARRAY_TYPE || second->length != first->length) return false;
    first = resolve_named_type(first->type);
    second = resolve_named_type(second->type);
    strict = true;
    if (first == nullptr || second == nullptr) {
      report_internal_compiler_error("are_types_compatible(bad type)", token_position());
      return false;
    }
  }
  switch (first->kind) {
    case NODE_BOOL_TYPE:
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
    case NODE_STRUCT_TYPE:
    case NODE_VOID_TYPE:
      return first == second;
    case NODE_STRING_TYPE:
      return strict ? second->kind == NODE_STRING_TYPE : is_string_kind(second);
    case NODE_SIZED_STRING_TYPE:
      return strict ? (second->kind == NODE_SIZED_STRING_TYPE && second->length == first->length)
                    : is_string_kind(second);
    default:
      report_internal_compiler_error("are_types_compatible(bad type)", token_position());
      return false;
  }
}
