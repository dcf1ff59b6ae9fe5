// Code generation: every function and event of the script in source order,
// the code around each body (entry, parameter prologue, result slots), the
// START code that initialises globals when the script has no START handler,
// and the last two phases that turn the code buffer into the image.
#include <cstring>
#include <vector>

#include "script/codegen.h"
#include "script/instruction_set.h"
#include "script/pcode_image.h"

syntax_node* current_routine = nullptr;

namespace {

void generate_parameter_prologue(syntax_node* routine) {
  // Arguments arrive in parameter order, the last one on top, so the
  // prologue takes them off from the last parameter back to the first.
  // Kept from one routine to the next (compilations are serialised).
  static std::vector<syntax_node*> parameters;
  parameters.clear();
  for (syntax_node* p = routine->list == nullptr ? nullptr : routine->list->first; p != nullptr;
       p = p->next) {
    if (p->kind == NODE_PARAMETER) parameters.push_back(p);
  }
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
    syntax_node* p = *it;
    if (p->by_value != 0) {
      load_work_area_address(16 + routine_work_base() + p->offset);
      syntax_node* t = resolved_type(p->type);
      emit_pcode(t->kind == NODE_BOOL_TYPE ? P_STORE_I1 : P_STORE_I4);
    } else {
      load_address_area_address(routine_address_base() + p->offset);
      emit_pcode(P_STORE_A4);
      if (p->length_slot != -1) {
        load_work_area_address(16 + routine_work_base() + p->length_slot);
        emit_pcode(P_STORE_I4);
      }
    }
  }
}

void generate_global_initialisation(syntax_node* variable) {
  if (variable->value == nullptr) return;
  load_global_address(variable->offset);
  value_descriptor context = destination_context(variable->type);
  value_descriptor r;
  generate_expression(r, context, variable->value);
  syntax_node* t = resolved_type(variable->type);
  switch (t->kind) {
    case NODE_BOOL_TYPE:
    case NODE_INT_TYPE:
    case NODE_FLOAT_TYPE:
      store_value(t, r);
      break;
    case NODE_SIZED_STRING_TYPE:
      if (r.kind != VALUE_ADDRESS)
        generator_fault("generate_global_initialisation() : string address expected");
      push_string_capacity(context);
      emit_pcode(P_STORE_STRING);
      break;
    case NODE_ARRAY_TYPE:
    case NODE_STRUCT_TYPE:
      if (r.kind == VALUE_ADDRESS) store_value(t, r);
      break;
    default:
      generator_fault("generate_global_initialisation() : bad type");
  }
  check_stacks_empty();
}

void generate_global_initialisations() {
  for (syntax_node* node = compiler.root->list->first; node != nullptr; node = node->next) {
    if (node->kind == NODE_GLOBAL_VARIABLE) generate_global_initialisation(node);
  }
}

void generate_function_or_event(syntax_node* node) {
  reset_stack_depths();
  current_routine = node;
  if (node->kind == NODE_FUNCTION) {
    node->routine->entry_pc = current_code_position();
  } else {
    compiler.event_entry[node->routine->event_number] = current_code_position();
  }
  adjust_stack_depths(static_cast<int32_t>(node->routine->counters[0]),
                      static_cast<int32_t>(node->routine->counters[1]));
  generate_parameter_prologue(node);
  if (node->kind == NODE_FUNCTION) {
    // The caller pushes the result address and capacity before the
    // arguments, so they come off last.
    if (node->routine->result_address_slot != -1) {
      load_address_area_address(routine_address_base() + node->routine->result_address_slot);
      emit_pcode(P_STORE_A4);
      if (node->routine->result_length_slot != -1) {
        load_work_area_address(16 + routine_work_base() + node->routine->result_length_slot);
        emit_pcode(P_STORE_I4);
      }
    }
  } else if (node->routine->event_number == 0) {
    generate_global_initialisations();
  }
  bool break_used = false;
  bool continue_used = false;
  // The parser ends every body with a return, so nothing follows it here.
  generate_statement_list(node->body->first, -1, -1, &break_used, &continue_used);
  stack_depths m = collect_stack_maxima();
  node->routine->counters[6] = static_cast<uint32_t>(m.ints);
  node->routine->counters[7] = static_cast<uint32_t>(m.addresses);
  node->routine->counters[8] = static_cast<uint32_t>(m.calls);
  release_labels();
  current_routine = nullptr;
}

// Early generation reserved two event slots; a script with later events
// needs more, so the code moves up behind the wider table, and with it every
// code position recorded so far. Branches and calls are relative.
void widen_event_table(uint32_t event_slots) {
  const uint32_t reserved = pcode_header_size + 2 * 2;
  const uint32_t extra = 2 * (event_slots - 2);
  ensure_code_space(extra);
  uint8_t* code = generator.buffer.data() + reserved;
  std::memmove(code + extra, code, generator.size - reserved);
  std::memset(code, 0, extra);
  generator.size += extra;
  for (int e = 0; e < event_count; ++e) {
    if (compiler.event_declared[e]) compiler.event_entry[e] += extra;
  }
  for (constant_object* object : compiler.constants) {
    for (uint32_t& position : object->references) position += extra;
  }
  for (syntax_node* node = compiler.root->list->first; node != nullptr; node = node->next) {
    if (node->kind == NODE_FUNCTION) node->routine->entry_pc += extra;
  }
}

void generate_pcode() {
  uint32_t event_slots = count_event_slots(compiler.event_declared);
  if (generator.early) {
    if (event_slots > 2) widen_event_table(event_slots);
  } else {
    reserve_image_header(event_slots);
    for (syntax_node* node = compiler.root->list->first; node != nullptr; node = node->next) {
      if (node->kind == NODE_FUNCTION || node->kind == NODE_EVENT) generate_function_or_event(node);
    }
  }
  if (compiler.event_declared[0]) return;
  // No START handler: one is made for the global initialisations.
  compiler.event_declared[0] = true;
  compiler.event_entry[0] = current_code_position();
  reset_stack_depths();
  generate_global_initialisations();
  emit_pcode(P_RETURN);
  collect_stack_maxima();
  release_labels();
}

}  // namespace

void begin_early_generation(bool reuse_bodies) {
  generator.early = true;
  generator.reuse_bodies = reuse_bodies;
  reserve_image_header(2);
}

void generate_routine_early(syntax_node* node, const tree_arena::mark& body_start) {
  if (!generator.early || !no_error_yet()) return;
  generate_function_or_event(node);
  if (!generator.reuse_bodies) return;
  // Nothing after this routine refers into its body: callers see the node,
  // its parameters and its routine record, all made before the body.
  node->body->first = nullptr;
  node->body->last = nullptr;
  node->body->root = nullptr;
  compiler.tree.rewind(body_start);
}

int64_t routine_work_base() { return current_routine == nullptr ? 0 : current_routine->routine->work_base; }
int64_t routine_address_base() {
  return current_routine == nullptr ? 0 : current_routine->routine->address_base;
}

void load_work_area_address(int64_t offset) {
  if (offset < 256) {
    emit_pcode(P_LOAD_LOCAL_I1);
    emit_u8(offset);
  } else if (offset < 65536) {
    emit_pcode(P_LOAD_LOCAL_I2);
    emit_u16(offset);
  } else {
    emit_pcode(P_LOAD_LOCAL_I3);
    emit_checked_u24(offset);
  }
}

void load_address_area_address(int64_t offset) {
  if (offset < 256) {
    emit_pcode(P_LOAD_LOCAL_A1);
    emit_u8(offset);
  } else {
    // No pcode reaches 64 KiB into the address area; such a frame also
    // breaks the parameter segment limit, so this is refused as that.
    emit_pcode(P_LOAD_LOCAL_A2);
    emit_checked_u16(offset);
  }
}

void load_global_address(int64_t offset) {
  if (offset < 256) {
    emit_pcode(P_LOAD_GLOBAL1);
    emit_u8(offset);
  } else {
    emit_pcode(P_LOAD_GLOBAL2);
    emit_checked_u16(offset);
  }
}

int64_t type_size(syntax_node* type) {
  return size_and_alignment_of_type(resolved_type(type), {}).size;
}

void generator_fault(const char* what) { compiler_fault(what); }

void generate_pcode_image(source_position end, std::vector<uint8_t>& image) {
  generate_pcode();
  flush_report_positions();
  if (generator.pending_references != 0)
    generator_fault("generate_pcode() : unresolved label references");
  // A distance, offset or count from the source that no operand can hold
  // means a script beyond the image limits; refuse it as such.
  if (generator.range_fault) {
    report_memory_error(image_too_large_text, end);
    return;
  }
  std::vector<image_constant> constants;
  constants.reserve(compiler.constants.size());
  for (constant_object* object : compiler.constants)
    constants.push_back({object->bytes, object->references});
  if (place_constant_objects(constants) < 0) {
    report_memory_error(image_too_large_text, end);
    return;
  }
  pcode_layout layout;
  layout.content_size = generator.size;
  layout.globals_size = static_cast<uint32_t>(compiler.globals_size);
  layout.work_end = static_cast<uint32_t>(compiler.highest_work_end);
  layout.address_end = static_cast<uint32_t>(compiler.highest_address_end);
  layout.maxima = generator.script_maxima;
  layout.event_slots = count_event_slots(compiler.event_declared);
  int status = build_pcode_header(layout, compiler.event_declared, compiler.event_entry);
  if (status == pcode_image_too_large) {
    report_memory_error(image_too_large_text, end);
    return;
  }
  if (status == pcode_locals_too_large) {
    report_memory_error(locals_too_large_text, end);
    return;
  }
  image = std::move(generator.buffer);
}
