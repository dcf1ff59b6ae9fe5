// Symbol table: nodes and their serial numbers, declaration lists with an
// AVL name index each, the scope stack, the rule against declaring a name
// twice, and name lookup from the innermost scope outwards.
#include <cstring>

#include "script/compiler_internal.h"

compiler_state compiler;

syntax_node* new_node(uint32_t kind, name_view name) {
  syntax_node& node = compiler.declaring_predefined ? compiler.predefined_nodes.emplace_back()
                                                    : compiler.tree.make<syntax_node>();
  node.kind = kind;
  // A name ends at its first 0 unit.
  uint32_t length = 0;
  while (length < name.length && name.text[length] != 0) ++length;
  if (length > 0) node.name = {name.text, length};
  node.serial = compiler.serial_counter++;
  if (kind == NODE_FUNCTION || kind == NODE_EVENT || kind == NODE_ROOT) {
    node.routine = compiler.declaring_predefined ? &compiler.predefined_routines.emplace_back()
                                                 : &compiler.tree.make<routine_record>();
  }
  // Statements belong to a script, never to the predefined vocabulary.
  if (kind == NODE_FOR || kind == NODE_SWITCH) node.control = &compiler.tree.make<control_statement_record>();
  return &node;
}

declaration_list* new_declaration_list() {
  return compiler.declaring_predefined ? &compiler.predefined_lists.emplace_back()
                                       : &compiler.tree.make<declaration_list>();
}

interval_set* new_occupied_range_set() {
  interval_set& set = compiler.declaring_predefined ? compiler.predefined_sets.emplace_back()
                                                    : compiler.sets.emplace_back();
  init_interval_set(set);
  return &set;
}

void push_scope() { compiler.scopes.push_back(scope_frame{}); }

void pop_scope() {
  if (compiler.scopes.empty()) compiler_fault("pop_scope() : no scope");
  compiler.scopes.pop_back();
}

void attach_declaration_list(declaration_list* list) {
  scope_frame& frame = compiler.scopes.back();
  list->next = nullptr;
  if (frame.last == nullptr) {
    frame.first = list;
  } else {
    frame.last->next = list;
  }
  frame.last = list;
}

int compare_names(name_view a, name_view b) {
  uint32_t n = a.length < b.length ? a.length : b.length;
  for (uint32_t i = 0; i < n; ++i) {
    if (a.text[i] != b.text[i]) return a.text[i] < b.text[i] ? -1 : 1;
  }
  if (a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}

bool names_equal(name_view a, name_view b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length * sizeof(char16_t)) == 0;
}

bool is_statement_kind(uint32_t kind) { return kind >= 18 && kind <= 33; }

namespace {

// The order of the name indexes: shorter names first, then unit by unit.
// Only lookups see it (no index is walked in order), and most comparisons
// end at the lengths.
inline int index_order(name_view a, name_view b) {
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  for (uint32_t i = 0; i < a.length; ++i) {
    if (a.text[i] != b.text[i]) return a.text[i] < b.text[i] ? -1 : 1;
  }
  return 0;
}

syntax_node* find_in_tree(name_view name, syntax_node* node) {
  while (node != nullptr) {
    int c = index_order(name, node->name);
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

syntax_node* find_in_frame(name_view name, const scope_frame& frame, const declaration_list* stop) {
  for (const declaration_list* list = frame.first; list != nullptr && list != stop;
       list = list->next) {
    if (syntax_node* found = find_in_tree(name, list->root)) return found;
  }
  return nullptr;
}

syntax_node* rotate_left(syntax_node* a) {
  syntax_node* b = a->right;
  a->right = b->left;
  b->left = a;
  return b;
}

syntax_node* rotate_right(syntax_node* a) {
  syntax_node* b = a->left;
  a->left = b->right;
  b->right = a;
  return b;
}

// Restores balance at node after one of its subtrees grew by one; node's
// balance already includes the growth and is -2 or +2.
syntax_node* rebalance(syntax_node* node) {
  if (node->balance == 2) {
    syntax_node* r = node->right;
    if (r->balance >= 0) {
      syntax_node* top = rotate_left(node);
      if (r->balance == 0) {
        node->balance = 1;
        top->balance = -1;
      } else {
        node->balance = 0;
        top->balance = 0;
      }
      return top;
    }
    syntax_node* rl = r->left;
    node->right = rotate_right(r);
    syntax_node* top = rotate_left(node);
    node->balance = rl->balance == 1 ? -1 : 0;
    r->balance = rl->balance == -1 ? 1 : 0;
    top->balance = 0;
    return top;
  }
  syntax_node* l = node->left;
  if (l->balance <= 0) {
    syntax_node* top = rotate_right(node);
    if (l->balance == 0) {
      node->balance = -1;
      top->balance = 1;
    } else {
      node->balance = 0;
      top->balance = 0;
    }
    return top;
  }
  syntax_node* lr = l->right;
  node->left = rotate_left(l);
  syntax_node* top = rotate_right(node);
  node->balance = lr->balance == -1 ? 1 : 0;
  l->balance = lr->balance == 1 ? -1 : 0;
  top->balance = 0;
  return top;
}

// Iterative AVL insertion; false when the name is present already.
bool insert_into_index(declaration_list* list, syntax_node* node) {
  node->left = node->right = nullptr;
  node->balance = 0;
  if (list->root == nullptr) {
    list->root = node;
    return true;
  }
  // Path from the root; at most about 1.44 log2(n) deep.
  syntax_node* path[96];
  int direction[96];
  int depth = 0;
  syntax_node* at = list->root;
  while (at != nullptr) {
    int c = index_order(node->name, at->name);
    if (c == 0) return false;
    path[depth] = at;
    direction[depth] = c < 0 ? -1 : 1;
    ++depth;
    at = c < 0 ? at->left : at->right;
  }
  syntax_node* parent = path[depth - 1];
  if (direction[depth - 1] < 0) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  for (int i = depth - 1; i >= 0; --i) {
    syntax_node* p = path[i];
    p->balance = static_cast<int8_t>(p->balance + direction[i]);
    if (p->balance == 0) break;
    if (p->balance == 1 || p->balance == -1) continue;
    syntax_node* top = rebalance(p);
    if (i == 0) {
      list->root = top;
    } else if (direction[i - 1] < 0) {
      path[i - 1]->left = top;
    } else {
      path[i - 1]->right = top;
    }
    break;
  }
  return true;
}

void append_to_list(declaration_list* list, syntax_node* node) {
  node->next = nullptr;
  if (list->last == nullptr) {
    list->first = node;
  } else {
    list->last->next = node;
  }
  list->last = node;
}

}  // namespace

void enter_node(syntax_node* node) {
  scope_frame& frame = compiler.scopes.back();
  if (frame.last == nullptr) compiler_fault("enter_node() : scope without list");
  append_to_list(frame.last, node);
}

void declare_symbol(source_position position, syntax_node* node) {
  scope_frame& frame = compiler.scopes.back();
  declaration_list* list = frame.last;
  if (list == nullptr) compiler_fault("declare_symbol() : scope without list");
  if (node->name.length == 0) {
    append_to_list(list, node);
    return;
  }
  bool duplicate = find_in_frame(node->name, frame, list) != nullptr;
  // Enclosing blocks of the same body count too; the function, the script
  // and the predefined level do not.
  for (std::size_t i = compiler.scopes.size() - 1; !duplicate && i > 0; --i) {
    const scope_frame& outer = compiler.scopes[i - 1];
    if (outer.last == nullptr || outer.last->last == nullptr ||
        !is_statement_kind(outer.last->last->kind))
      break;
    duplicate = find_in_frame(node->name, outer, nullptr) != nullptr;
  }
  if (!insert_into_index(list, node)) duplicate = true;
  if (duplicate) report_semantic_error("identifier declared twice", position);
  append_to_list(list, node);
}

syntax_node* find_in_declaration_list(name_view name, const declaration_list* list) {
  return list == nullptr ? nullptr : find_in_tree(name, list->root);
}

syntax_node* lookup_identifier(name_view name, source_position position) {
  for (std::size_t i = compiler.scopes.size(); i > 0; --i) {
    if (syntax_node* found = find_in_frame(name, compiler.scopes[i - 1], nullptr)) {
      if (found->under_declaration) {
        report_semantic_error("identifier is not fully declared", position);
        return nullptr;
      }
      return found;
    }
  }
  report_semantic_error("identifier was not declared", position);
  return nullptr;
}

void set_under_declaration(syntax_node* node) {
  node->under_declaration = true;
  compiler.under_declaration.push_back(node);
}

void clear_under_declaration() {
  for (syntax_node* node : compiler.under_declaration) node->under_declaration = false;
  compiler.under_declaration.clear();
}
