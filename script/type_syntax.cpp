// Types as written in a script: type names, sized strings and array
// brackets before (prefix form) or after (suffix form) a declared name.
#include "script/compiler_internal.h"

namespace {

int32_t parse_array_length() {
  // The current token is "[".
  read_next_token();
  int32_t n = parse_constant_int();
  if (n < 0) {
    semantic_error_here("negative length is not allowed");
    n = 1;
  } else if (n >= 1048576) {
    semantic_error_here("array is too large");
    n = 1;
  }
  if (token_code_now() == TOKEN_RIGHT_BRACKET) {
    read_next_token();
  } else {
    syntax_error_here("']' expected");
  }
  return n;
}

}  // namespace

int32_t parse_constant_int() {
  expression_node* e = parse_expression(nullptr);
  check_constant_range(e, token_position());
  if (!is_constant(e)) {
    semantic_error_here("a constant expression is expected here");
    return 0;
  }
  syntax_node* t = resolve_named_type(e->type);
  if (t == nullptr || t->kind != NODE_INT_TYPE) {
    semantic_error_here("an expression of type int is expected here");
    return 0;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(e->int_value)));
}

syntax_node* make_array_type(syntax_node* element, int32_t count, source_position position) {
  syntax_node* resolved = resolve_named_type(element);
  if (resolved != nullptr && resolved->kind == NODE_STRING_TYPE) {
    report_semantic_error("specify string length, i.e. string(N)", position);
  }
  syntax_node* array = new_node(NODE_ARRAY_TYPE, {});
  array->type = element;
  array->length = count;
  set_array_nesting(array, position);
  enter_node(array);
  if (resolved != nullptr && resolved->kind != NODE_STRING_TYPE)
    (void)size_and_alignment_of_type(array, position);
  return array;
}

syntax_node* parse_type_name() {
  switch (token_code_now()) {
    case TOKEN_BOOL:
      read_next_token();
      return compiler.bool_type;
    case TOKEN_INT:
      read_next_token();
      return compiler.int_type;
    case TOKEN_FLOAT:
      read_next_token();
      return compiler.float_type;
    case TOKEN_STRING: {
      read_next_token();
      if (token_code_now() != TOKEN_LEFT_PAREN) return compiler.string_type;
      read_next_token();
      int32_t n = parse_constant_int();
      if (n < 0 || n > 1024) {
        semantic_error_here("string is too long");
        n = 0;
      }
      if (token_code_now() == TOKEN_RIGHT_PAREN) {
        read_next_token();
      } else {
        syntax_error_here("')' expected");
      }
      syntax_node* sized = new_node(NODE_SIZED_STRING_TYPE, {});
      sized->length = n;
      enter_node(sized);
      return sized;
    }
    case TOKEN_IDENTIFIER: {
      syntax_node* found = lookup_identifier(compiler.token.text, token_position());
      read_next_token();
      if (found == nullptr) return compiler.int_type;
      if (found->kind > NODE_NAMED_TYPE || found->kind == NODE_VOID_TYPE) {
        semantic_error_here("name must denote a type");
        return compiler.int_type;
      }
      return found;
    }
    default:
      syntax_error_here("type name expected");
      return compiler.int_type;
  }
}

syntax_node* parse_type() {
  source_position position = token_position();
  syntax_node* type = parse_type_name();
  while (token_code_now() == TOKEN_LEFT_BRACKET && no_error_yet()) {
    int32_t n = parse_array_length();
    type = make_array_type(type, n, position);
  }
  return type;
}

syntax_node* parse_array_suffix(syntax_node* type, source_position position) {
  // The first bracket is the outermost: read every length, then wrap from
  // the last one inwards.
  std::vector<int32_t> lengths;
  while (token_code_now() == TOKEN_LEFT_BRACKET && no_error_yet())
    lengths.push_back(parse_array_length());
  for (std::size_t i = lengths.size(); i > 0; --i)
    type = make_array_type(type, lengths[i - 1], position);
  return type;
}
