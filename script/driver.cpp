// compile_script: the compiler's single entry point, running its phases in
// a fixed order over process-wide state that each call leaves as it found
// it, apart from the predefined declarations made by the first call.
#include <cstring>
#include <functional>
#include <mutex>

#include "script/compiler.h"
#include "script/compiler_internal.h"

bool compiled_by_object_owner = false;

namespace {

std::mutex compile_lock;

void reset_per_compilation_sizes() {
  compiler.globals_size = 0;
  compiler.highest_work_end = 0;
  compiler.highest_address_end = 0;
  if (!compiler.allocation_frames.empty()) compiler_fault("compile_script() : allocation frame left over");
}

void release_script_declarations() {
  if (compiler.root != nullptr) compiler.root->list = nullptr;
  while (compiler.scopes.size() > 1) pop_scope();
  compiler.under_declaration.clear();
  compiler.allocation_frames.clear();
  compiler.compound_stack.clear();
  compiler.current_owner = nullptr;
  compiler.function_or_event_seen = false;
  compiler.expression_depth = 0;
  compiler.statement_depth = 0;
  compiler.nodes.clear();
  compiler.lists.clear();
  compiler.sets.clear();
  compiler.expressions.clear();
  compiler.cells.clear();
  compiler.clauses.clear();
  release_constant_pool();
}

}  // namespace

int run_front_end(std::span<const char16_t> source, char* error_text, const std::function<void()>& inspect) {
  std::lock_guard<std::mutex> guard(compile_lock);
  reset_per_compilation_sizes();
  compiler.no_error = true;
  std::memset(compiler.error_text, 0, sizeof compiler.error_text);
  declare_builtin_functions();
  compiler.current_owner = compiler.root;
  release_constant_pool();
  if (source.empty()) compiler_fault("compile_script() : empty source");
  set_compile_source(source.data(), source.size());
  read_next_token();
  parse_declarations();
  release_compile_source();
  if (inspect) inspect();
  release_script_declarations();
  if (compiler.no_error) {
    std::memset(error_text, 0, compile_error_text_size);
    return 0;
  }
  std::memcpy(error_text, compiler.error_text, compile_error_text_size);
  return -1;
}

int compile_script(std::span<const char16_t> source, std::span<char, compile_error_text_size> error_text,
                   const runtime_error_info* runtime_error, uint32_t runtime_error_code,
                   std::u16string* report_text, std::optional<std::vector<uint8_t>>& image) {
  // The report needs the code generator's positions; until it exists,
  // report mode compiles like a normal compilation and writes nothing.
  (void)runtime_error;
  (void)runtime_error_code;
  (void)report_text;
  image.reset();
  return run_front_end(source, error_text.data(), nullptr);
}
