// compile_script: the compiler's single entry point, running its phases in
// a fixed order over process-wide state that each call leaves as it found
// it, apart from the predefined declarations made by the first call.
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "script/compiler.h"
#include "script/codegen.h"
#include "script/compiler_internal.h"
#include "script/runtime_report.h"

thread_local bool compiled_by_object_owner = false;

namespace {

std::mutex compile_lock;

void reset_per_compilation_sizes() {
  compiler.globals_size = 0;
  compiler.highest_work_end = 0;
  compiler.highest_address_end = 0;
  if (!compiler.allocation_frames.empty())
    compiler_fault("compile_script() : allocation frame left over");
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
  compiler.else_if_links = 0;
  compiler.tree.clear();
  compiler.sets.clear();
  compiler.clauses.clear();
  release_constant_pool();
}

// The phases in their fixed order. generate is false for the front-end
// tests, which stop after parsing; inspect runs before the declarations are
// released.
int run_compilation(std::span<const char16_t> source, char* error_text,
                    const runtime_error_info* runtime_error, uint32_t runtime_error_code,
                    std::u16string* report_text, bool generate,
                    std::optional<std::vector<uint8_t>>* image,
                    const std::function<void()>& inspect) {
  std::lock_guard<std::mutex> guard(compile_lock);
  if (image != nullptr) image->reset();
  if (runtime_error != nullptr) {
    if (report_text == nullptr || runtime_error->script == nullptr) {
      compiler_fault("compile_script() : report mode without report text or script");
    }
    if (runtime_error_code >= script_runtime_error_count)
      compiler_fault("compile_script() : bad runtime error code");
  }
  reset_per_compilation_sizes();
  compiler.no_error = true;
  std::memset(compiler.error_text, 0, sizeof compiler.error_text);
  declare_builtin_functions();
  compiler.current_owner = compiler.root;
  release_constant_pool();
  reset_generator_state();
  if (source.empty() || source.back() != 0)
    compiler_fault("compile_script() : source does not end in 0");
  // The owner rule was checked when the failing image was made; the report
  // must compile the same script whoever asks for it.
  bool saved_owner_flag = compiled_by_object_owner;
  if (runtime_error != nullptr) compiled_by_object_owner = true;
  if (generate && runtime_error == nullptr) begin_early_generation(!inspect);
  set_compile_source(source.data(), source.size());
  read_next_token();
  parse_declarations();
  source_position end = token_position();
  release_compile_source();
  compiled_by_object_owner = saved_owner_flag;
  std::vector<uint8_t> made;
  if (generate && no_error_yet()) {
    if (runtime_error != nullptr) {
      link_syntax_tree(compiler.root);
      begin_runtime_report(*runtime_error, runtime_error_code, *report_text);
    }
    generate_pcode_image(end, made);
    end_runtime_report();
  }
  if (inspect) inspect();
  reset_generator_state();
  release_script_declarations();
  if (compiler.no_error) {
    std::memset(error_text, 0, compile_error_text_size);
    if (image != nullptr && generate) *image = std::move(made);
    return 0;
  }
  std::memcpy(error_text, compiler.error_text, compile_error_text_size);
  return -1;
}

}  // namespace

int run_front_end(std::span<const char16_t> source, char* error_text,
                  const std::function<void()>& inspect) {
  return run_compilation(source, error_text, nullptr, 0, nullptr, false, nullptr, inspect);
}

int run_compiler_inspecting(std::span<const char16_t> source, char* error_text,
                            std::optional<std::vector<uint8_t>>& image,
                            const std::function<void()>& inspect) {
  return run_compilation(source, error_text, nullptr, 0, nullptr, true, &image, inspect);
}

int compile_script(std::span<const char16_t> source,
                   std::span<char, compile_error_text_size> error_text,
                   const runtime_error_info* runtime_error, uint32_t runtime_error_code,
                   std::u16string* report_text, std::optional<std::vector<uint8_t>>& image) {
  return run_compilation(source, error_text.data(), runtime_error, runtime_error_code, report_text,
                         true, &image, nullptr);
}
