// The machine's built-in dispatch, made from the built-in list the compiler
// declares: per entry its argument counts (what the count byte may say) and
// its handler, bound by name. An entry left without a handler stops the run
// with E_INTERN_ERROR and a trace line; the test of every built-in keeps
// that from happening to a declared one.
#include <string>
#include <string_view>

#include "core/fatal.h"
#include "core/trace.h"
#include "script/builtin_call.h"

namespace {

builtin_dispatch table[builtin_declaration_count];

int not_built(pcode_machine& m) {
  trace_printf("script %u/%u: built-in %s is not available on this server yet\n",
               m.context->object_id, m.context->item_nr, builtin_name(m.builtin_index).c_str());
  return E_INTERN_ERROR;
}

// The placeholder's pcode would be the extended prefix itself, so no
// instruction reaches it; a damaged dispatch that did is our own fault.
int placeholder(pcode_machine& m) {
  m.fail("the placeholder declaration has no pcode");
  return 0;
}

void describe(int index, builtin_dispatch& d) {
  const builtin_declaration& decl = builtin_declarations[index];
  std::u16string_view text = decl.parameters;
  int ints = 0, addresses = 0, k = 0;
  d.prefix_ints[0] = 0;
  d.prefix_addresses[0] = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(u',', i);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view item = text.substr(i, end - i);
    while (!item.empty() && item.front() == u' ') item.remove_prefix(1);
    bool in = true;
    if (item.starts_with(u"out ") || item.starts_with(u"ref ")) {
      in = false;
      item.remove_prefix(4);
    }
    std::u16string_view type = item.substr(0, item.find(u' '));
    if (in && (type == u"int" || type == u"float" || type == u"bool")) {
      ++ints;
    } else {
      ++addresses;
      if (!in && type == u"string") ++ints;  // its capacity
    }
    ++k;
    if (k > 16) fatal_check_failed("built-in with more than 16 parameters");
    d.prefix_ints[k] = uint8_t(ints);
    d.prefix_addresses[k] = uint8_t(addresses);
    i = end + 1;
  }
  d.full_ints = uint8_t(ints);
  d.full_addresses = uint8_t(addresses);
  d.has_count_byte = decl.minimum >= 0;
  d.valid_prefixes = 0;
  if (d.has_count_byte) {
    for (int n = decl.minimum; n <= k; ++n) {
      if (d.prefix_ints[n] < 16 && d.prefix_addresses[n] < 16) d.valid_prefixes |= 1u << n;
    }
  }
  d.handler = not_built;
  d.built = false;
}

void bind_into_table(std::span<const builtin_binding> bindings) {
  for (const builtin_binding& b : bindings) {
    int found = -1;
    for (int i = 0; i < builtin_declaration_count && found < 0; ++i) {
      if (i != builtin_placeholder_index &&
          std::u16string_view(builtin_declarations[i].name) == b.name)
        found = i;
    }
    if (found < 0) fatal_check_failed("built-in handler bound to a name the list does not declare");
    table[found].handler = b.handler;
    table[found].built = true;
  }
}

bool make_table() {
  for (int i = 0; i < builtin_declaration_count; ++i) describe(i, table[i]);
  table[builtin_placeholder_index].handler = placeholder;
  table[builtin_placeholder_index].built = true;
  bind_into_table(computing_builtin_bindings());
  bind_into_table(machine_builtin_bindings());
  bind_into_table(game_builtin_bindings());
  bind_into_table(tcp_builtin_bindings());
  bind_into_table(weather_builtin_bindings());
  bind_into_table(move_builtin_bindings());
  bind_into_table(position_builtin_bindings());
  return true;
}

}  // namespace

std::string builtin_name(int index) {
  std::string name;
  if (index < 0 || index >= builtin_declaration_count) return "?";
  for (const char16_t* p = builtin_declarations[index].name; *p != 0; ++p) name.push_back(char(*p));
  return name;
}

void bind_builtin_handlers(std::span<const builtin_binding> bindings) {
  (void)builtin_dispatch_table();
  bind_into_table(bindings);
}

const builtin_dispatch* builtin_dispatch_table() {
  static const bool made = make_table();
  (void)made;
  return table;
}
