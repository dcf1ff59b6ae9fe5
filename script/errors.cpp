// Compile errors: a compilation keeps only its first error, formatted into
// the 120-byte text that goes back to the script's author.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "script/compiler_internal.h"

void report_compile_error(const char* category, const char* message, source_position position) {
  if (!compiler.no_error) return;
  std::memset(compiler.error_text, 0, sizeof compiler.error_text);
  // Two 10-digit numbers, a 14-character category and 50 characters of
  // message stay below 120 bytes, so the text always ends in a zero byte.
  std::snprintf(compiler.error_text, sizeof compiler.error_text, "line %d col %d : %s : %.50s\n",
                static_cast<int>(position.line), static_cast<int>(position.column), category,
                message);
  compiler.no_error = false;
}

void report_lexical_error(const char* message, source_position position) {
  report_compile_error("lexical error", message, position);
}
void report_syntax_error(const char* message, source_position position) {
  report_compile_error("syntax error", message, position);
}
void report_semantic_error(const char* message, source_position position) {
  report_compile_error("semantic error", message, position);
}
void report_internal_compiler_error(const char* message, source_position position) {
  report_compile_error("compiler error", message, position);
}
void report_memory_error(const char* message, source_position position) {
  report_compile_error("memory error", message, position);
}
void syntax_error_here(const char* message) {
  report_syntax_error(message, compiler.token.position);
}
void semantic_error_here(const char* message) {
  report_semantic_error(message, compiler.token.position);
}

void expect_here(uint32_t code, const char* message) {
  if (token_code_now() == code) {
    read_next_token();
  } else {
    syntax_error_here(message);
  }
}

void compiler_fault(const char* what) {
  trace_printf("error: script compiler : internal fault : %s\n", what);
  std::fprintf(stderr, "script compiler internal fault: %s\n", what);
  std::abort();
}
