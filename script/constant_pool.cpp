// Constant objects: byte images of string literals and constant aggregates,
// laid out as the script machine holds such values, made and read back by
// the parser while it folds constants. Their placement in the image belongs
// to the code generator.
#include <cstring>

#include "core/little_endian.h"
#include "script/compiler_internal.h"

namespace {

constexpr uint32_t max_constant_objects = 32767;
constexpr int64_t constant_budget_limit = 33554432;

void check_range(const constant_object* object, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 ||
      static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > object->bytes.size()) {
    compiler_fault("constant pool : range outside object");
  }
}

}  // namespace

constant_object* new_constant_object(int32_t size, int32_t alignment, source_position position) {
  if (size < 0 || constant_budget_limit - compiler.constant_budget < size ||
      compiler.constant_count >= max_constant_objects) {
    report_memory_error("too many large constants", position);
    return nullptr;
  }
  compiler.constant_budget += static_cast<int64_t>(size) + alignment;
  constant_object& object = compiler.objects.emplace_back();
  object.bytes.assign(static_cast<std::size_t>(size), 0);
  object.alignment = static_cast<uint32_t>(alignment);
  object.serial = compiler.constant_count++;
  compiler.constants.push_back(&object);
  return &object;
}

uint32_t object_string_length(const constant_object* object) {
  if (object->bytes.size() < 2) return 0;
  return static_cast<uint32_t>(object->bytes[0]) | static_cast<uint32_t>(object->bytes[1]) << 8;
}

void store_constant_value_in_pool(expression_node* value, constant_object* target, int32_t offset,
                                  int32_t size, syntax_node* type, source_position position) {
  syntax_node* t = resolve_named_type(type);
  uint32_t kind = t == nullptr ? NODE_VOID_TYPE : t->kind;
  switch (kind) {
    case NODE_BOOL_TYPE:
      if (value->kind != EXPR_BOOL_CONSTANT) break;
      check_range(target, offset, 1);
      target->bytes[static_cast<std::size_t>(offset)] = value->int_value != 0 ? 1 : 0;
      return;
    case NODE_INT_TYPE:
      if (value->kind != EXPR_INT_CONSTANT) break;
      check_range(target, offset, 4);
      store_u32(&target->bytes[static_cast<std::size_t>(offset)],
                static_cast<uint32_t>(value->int_value));
      return;
    case NODE_FLOAT_TYPE: {
      if (value->kind != EXPR_FLOAT_CONSTANT) break;
      check_range(target, offset, 4);
      float single = static_cast<float>(value->float_value);
      uint32_t bits;
      std::memcpy(&bits, &single, sizeof bits);
      store_u32(&target->bytes[static_cast<std::size_t>(offset)], bits);
      return;
    }
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
      if (value->kind != EXPR_OBJECT_CONSTANT) break;
      check_range(target, offset, size);
      check_range(value->object, 0, size);
      std::memcpy(&target->bytes[static_cast<std::size_t>(offset)], value->object->bytes.data(),
                  static_cast<std::size_t>(size));
      return;
    case NODE_SIZED_STRING_TYPE: {
      if (value->kind != EXPR_OBJECT_CONSTANT) break;
      uint32_t length = object_string_length(value->object);
      if (length > static_cast<uint32_t>(t->length)) {
        report_semantic_error("string is too long", position);
        return;
      }
      int32_t count = static_cast<int32_t>(2 * length + 2);
      check_range(target, offset, count);
      check_range(value->object, 0, count);
      std::memcpy(&target->bytes[static_cast<std::size_t>(offset)], value->object->bytes.data(),
                  static_cast<std::size_t>(count));
      return;
    }
    default:
      break;
  }
  // Only reachable after an earlier error changed a value's kind; the
  // first error stands then and this one is not recorded.
  report_internal_compiler_error("store_constant_value_in_pool() bad type", position);
}

expression_node* load_constant_object_from_pool(constant_object* source, int32_t offset,
                                                int32_t size, int32_t alignment,
                                                syntax_node* type) {
  syntax_node* t = resolve_named_type(type);
  uint32_t kind = t == nullptr ? NODE_VOID_TYPE : t->kind;
  expression_node* e = nullptr;
  switch (kind) {
    case NODE_BOOL_TYPE:
      check_range(source, offset, 1);
      e = new_bool_constant(false);
      e->int_value = source->bytes[static_cast<std::size_t>(offset)];
      break;
    case NODE_INT_TYPE:
      check_range(source, offset, 4);
      e = new_int_constant(
          static_cast<int32_t>(load_u32(&source->bytes[static_cast<std::size_t>(offset)])));
      break;
    case NODE_FLOAT_TYPE: {
      check_range(source, offset, 4);
      uint32_t bits = load_u32(&source->bytes[static_cast<std::size_t>(offset)]);
      float single;
      std::memcpy(&single, &bits, sizeof single);
      e = new_float_constant(single);
      break;
    }
    case NODE_SIZED_STRING_TYPE:
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE: {
      check_range(source, offset, size);
      constant_object* object = new_constant_object(size, alignment, token_position());
      if (object == nullptr) return error_expression();
      if (size > 0) {
        std::memcpy(object->bytes.data(), &source->bytes[static_cast<std::size_t>(offset)],
                    static_cast<std::size_t>(size));
      }
      return new_object_constant(object, type);
    }
    default:
      report_internal_compiler_error("load_constant_object_from_pool() bad type", token_position());
      return error_expression();
  }
  e->type = type;
  return e;
}

syntax_node* next_field_member(syntax_node* member) {
  while (member != nullptr && member->kind != NODE_FIELD) member = member->next;
  return member;
}

void release_constant_pool() {
  compiler.constants.clear();
  compiler.objects.clear();
  compiler.constant_count = 0;
  compiler.constant_budget = 0;
}
