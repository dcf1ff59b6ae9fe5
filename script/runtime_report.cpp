// The runtime-error report: banner, one entry per code position of the
// failing run (the variables visible at the statement that produced that
// pcode), the error line, and the value formats of every type.
#include "script/runtime_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "script/codegen.h"
#include "script/emitter.h"

namespace {

const char* const runtime_error_names[script_runtime_error_count] = {
    "SUCCESS",
    "E_ARRAY_INDEX_OUT_OF_RANGE",
    "E_DIVISION_BY_ZERO",
    "E_ASSERT_FAILED",
    "E_ABORT_FAILED",
    "E_STRING_TOO_LONG",
    "E_BAD_ARGUMENT",
    "E_OVERFLOW",
    "E_MISSING_END_MOVE",
    "E_BAD_SEQUENCE",
    "E_ONLY_IN_EVENT_TOUCH",
    "E_ONLY_IN_EVENT_CLICK_AVATAR",
    "E_ONLY_IN_EVENT_COLLISION",
    "E_NOT_ALLOWED_IN_THIS_EVENT",
    "E_ALLOWED_ONLY_FOR_WORN_OBJECT",
    "E_TIME_SLICE_EXHAUSTED",
    "E_INTERN_ERROR",
    "E_WAITING_FOR_CLOTHES",
    "E_NO_ACCESS_RIGHTS",
};

struct report_record {
  const running_script* script = nullptr;
  uint32_t code = 0;
  std::u16string* text = nullptr;
};

report_record report;

// printf-style 8-bit text appended unit by unit.
void append_text_format(std::u16string& text, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1);
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<unsigned char>(buffer[i]));
}

void append_name(std::u16string& text, name_view name) { text.append(name.text, name.length); }

void append_blanks(std::u16string& text, int count) {
  text.append(static_cast<std::size_t>(count), u' ');
}

const char16_t undefined_text[] = u"<undefined>";

// size bytes of segment from offset, or empty when they are not all there.
std::span<const uint8_t> segment_bytes(int segment, int64_t offset, int64_t size) {
  std::span<const uint8_t> s = report.script->segments[segment];
  if (offset < 0 || size < 0 || static_cast<uint64_t>(offset) > s.size() ||
      static_cast<uint64_t>(size) > s.size() - static_cast<uint64_t>(offset)) {
    return {};
  }
  return s.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

void print_string(std::span<const uint8_t> bytes, const syntax_node* t, std::u16string& text) {
  if (bytes.size() < 2) {
    text += undefined_text;
    return;
  }
  uint32_t length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
  if ((t->kind == NODE_SIZED_STRING_TYPE && length > static_cast<uint32_t>(t->length)) ||
      2 + 2 * static_cast<std::size_t>(length) > bytes.size()) {
    text += undefined_text;
    return;
  }
  text.push_back(u'"');
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t unit =
        static_cast<uint32_t>(bytes[2 + 2 * i]) | static_cast<uint32_t>(bytes[3 + 2 * i]) << 8;
    if (unit >= 0x20 && unit <= 0x7E) {
      text.push_back(static_cast<char16_t>(unit));
    } else {
      append_text_format(text, "<%u>", unit);
    }
  }
  text.push_back(u'"');
}

// The report entries of one position: the variables visible there.
void dump_script_variables(std::u16string& text, syntax_node* node);

void dump_declarations_before(syntax_node* stop, declaration_list* list, std::u16string& text) {
  if (list == nullptr) return;
  for (syntax_node* n = list->first; n != nullptr && n != stop; n = n->next) {
    if (n->name.length > 0) dump_script_variables(text, n);
  }
}

void dump_visible_variables(std::u16string& text, bool is_last, syntax_node* node) {
  if (node == nullptr) return;
  if (!is_last && (node->kind == NODE_FUNCTION || node->kind == NODE_EVENT)) {
    dump_declarations_before(nullptr, node->list, text);
    return;
  }
  if (node->kind == NODE_ROOT) return;
  declaration_list* list = node->enclosing_list;
  if (list == nullptr) return;
  dump_visible_variables(text, is_last, list->owner);
  dump_declarations_before(node, list, text);
}

uint32_t declaration_line(const syntax_node* node) {
  return node->line != 0 ? node->line : node->position.line;
}

void dump_script_variables(std::u16string& text, syntax_node* node) {
  if (node->kind != NODE_GLOBAL_VARIABLE && node->kind != NODE_LOCAL_VARIABLE &&
      node->kind != NODE_PARAMETER)
    return;
  syntax_node* type = resolved_type(node->type);
  syntax_node* routine = enclosing_routine(node);
  int64_t base0 = routine == nullptr ? 0 : routine->routine->work_base;
  int64_t base1 = routine == nullptr ? 0 : routine->routine->address_base;
  append_text_format(text, "line %d : ", static_cast<int>(declaration_line(node)));
  append_name(text, node->name);
  append_text_format(text, " = ");
  int64_t size = type->kind == NODE_STRING_TYPE ? 0 : type_size(type);
  switch (node->kind) {
    case NODE_GLOBAL_VARIABLE:
      print_script_value(0, segment_bytes(1, node->offset, size), type, text);
      break;
    case NODE_LOCAL_VARIABLE:
      print_script_value(0, segment_bytes(2, 16 + base0 + node->offset, size), type, text);
      break;
    default:
      if (node->by_value != 0) {
        print_script_value(0, segment_bytes(2, 16 + base0 + node->offset, size), type, text);
        break;
      }
      {
        std::span<const uint8_t> slot = segment_bytes(3, base1 + node->offset, 4);
        if (slot.empty()) {
          text += undefined_text;
          break;
        }
        std::span<const uint8_t> value =
            resolve_script_address(load_u32(slot.data()), *report.script);
        if (type->kind == NODE_STRING_TYPE) {
          // Unsized: as long as its own length says.
          if (value.size() >= 2) {
            std::size_t wanted = 2 + 2 * (static_cast<std::size_t>(value[0]) |
                                          static_cast<std::size_t>(value[1]) << 8);
            value = wanted <= value.size() ? value.first(wanted) : std::span<const uint8_t>{};
          }
        } else {
          value = static_cast<uint64_t>(size) <= value.size()
                      ? value.first(static_cast<std::size_t>(size))
                      : std::span<const uint8_t>{};
        }
        print_script_value(0, value, type, text);
        if (type->kind == NODE_STRING_TYPE && node->mode != MODE_IN && node->length_slot != -1) {
          std::span<const uint8_t> capacity = segment_bytes(2, 16 + base0 + node->length_slot, 4);
          if (!capacity.empty()) {
            append_text_format(text, " (max string length = %d) ",
                               (static_cast<int32_t>(load_u32(capacity.data())) - 2) / 2);
          }
        }
      }
      break;
  }
  append_text_format(text, "\n");
}

void report_error_position(bool is_last, syntax_node* statement, uint32_t line) {
  std::u16string& text = *report.text;
  dump_visible_variables(text, is_last, statement);
  if (is_last) {
    append_text_format(text, "line %d : *** SCRIPT EXECUTION RUNTIME ERROR : %s ***\n",
                       static_cast<int>(line), script_runtime_error_name(report.code));
  }
}

void link_list(declaration_list* list, syntax_node* owner);

void link_node(syntax_node* node) {
  switch (node->kind) {
    case NODE_ROOT:
      link_list(node->list, node);
      break;
    case NODE_FUNCTION:
    case NODE_EVENT:
      link_list(node->list, node);
      link_list(node->body, node);
      break;
    case NODE_BLOCK:
    case NODE_WHILE:
      link_list(node->list, node);
      break;
    case NODE_IF:
      link_list(node->list, node);
      link_list(node->else_list, node);
      break;
    case NODE_SWITCH:
      for (case_clause* clause = node->control->first_clause; clause != nullptr; clause = clause->next) {
        link_list(clause->list, node);
      }
      break;
    case NODE_FOR:
      link_list(node->control->init_list, node);
      link_list(node->control->condition_list, node);
      link_list(node->control->step_list, node);
      link_list(node->list, node);
      break;
    default:
      break;
  }
}

void link_list(declaration_list* list, syntax_node* owner) {
  if (list == nullptr) return;
  list->owner = owner;
  for (syntax_node* n = list->first; n != nullptr; n = n->next) {
    link_node(n);
    n->enclosing_list = list;
  }
}

}  // namespace

const char* script_runtime_error_name(uint32_t code) {
  return code < script_runtime_error_count ? runtime_error_names[code] : "?";
}

void link_syntax_tree(syntax_node* root) { link_node(root); }

syntax_node* enclosing_routine(const syntax_node* node) {
  while (node != nullptr && node->enclosing_list != nullptr) {
    syntax_node* owner = node->enclosing_list->owner;
    if (owner == nullptr) return nullptr;
    if (owner->kind == NODE_FUNCTION || owner->kind == NODE_EVENT) return owner;
    node = owner;
  }
  return nullptr;
}

std::span<const uint8_t> resolve_script_address(uint32_t address, const running_script& script) {
  uint32_t segment = address >> 24;
  uint32_t offset = address & 0xFFFFFF;
  if (segment > 3 || offset > script.segments[segment].size()) return {};
  return script.segments[segment].subspan(offset);
}

void print_script_value(int indent, std::span<const uint8_t> bytes, syntax_node* type,
                        std::u16string& text) {
  syntax_node* t = resolved_type(type);
  switch (t->kind) {
    case NODE_BOOL_TYPE:
      if (bytes.size() < 1 || bytes[0] > 1) {
        text += undefined_text;
      } else {
        append_text_format(text, "%s", bytes[0] != 0 ? "true" : "false");
      }
      return;
    case NODE_INT_TYPE:
      if (bytes.size() < 4) break;
      append_text_format(text, "%d", static_cast<int32_t>(load_u32(bytes.data())));
      return;
    case NODE_FLOAT_TYPE: {
      if (bytes.size() < 4) break;
      uint32_t bits = load_u32(bytes.data());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      append_text_format(text, "%f", static_cast<double>(f));
      return;
    }
    case NODE_STRING_TYPE:
    case NODE_SIZED_STRING_TYPE:
      print_string(bytes, t, text);
      return;
    case NODE_ARRAY_TYPE: {
      int64_t element_size = type_size(t->type);
      if (bytes.size() < static_cast<uint64_t>(element_size) * static_cast<uint64_t>(t->length))
        break;
      append_text_format(text, "\n");
      for (int32_t i = 0; i < t->length; ++i) {
        append_blanks(text, indent + 5);
        append_text_format(text, "[%d] => ", i);
        print_script_value(indent + 8, bytes.subspan(static_cast<std::size_t>(i * element_size)),
                           t->type, text);
        append_text_format(text, "\n");
      }
      return;
    }
    case NODE_STRUCT_TYPE: {
      if (bytes.size() < static_cast<uint64_t>(type_size(t))) break;
      append_text_format(text, "\n");
      for (syntax_node* field = next_field_member(t->list->first); field != nullptr;
           field = next_field_member(field->next)) {
        append_blanks(text, indent + 5);
        append_name(text, field->name);
        append_text_format(text, " => ");
        print_script_value(indent + 8, bytes.subspan(static_cast<std::size_t>(field->offset)),
                           field->type, text);
        append_text_format(text, "\n");
      }
      return;
    }
    default:
      break;
  }
  text += undefined_text;
}

void begin_runtime_report(const runtime_error_info& info, uint32_t runtime_error_code,
                          std::u16string& text) {
  report.script = info.script;
  report.code = runtime_error_code;
  report.text = &text;
  append_text_format(text, "\n");
  append_text_format(text, "*** SCRIPT EXECUTION RUNTIME ERROR : %s ***\n",
                     script_runtime_error_name(runtime_error_code));
  append_text_format(text, "\n");
  generator.error_positions = info.positions;
  generator.report_hook = report_error_position;
}

void end_runtime_report() {
  generator.report_hook = nullptr;
  generator.error_positions.clear();
  report = report_record{};
}
