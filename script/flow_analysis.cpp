// Definite assignment: walks one finished function or event body in source
// order and follows, for every local and parameter, whether it certainly
// holds a value on every path. Reports a read of an unset local or out
// parameter, and an out parameter that some path leaves unset. The tree is
// not changed.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "script/compiler_internal.h"

namespace {

enum assignment_status { UNASSIGNED = 0, ASSIGNED, REPORTED };
enum check_mode { MODE_READ = 0, MODE_WRITE, MODE_PARTIAL_WRITE };

struct flow_entry {
  uint32_t serial;
  syntax_node* node;
  int status;
};

// The levels of scopes, outermost first (level 0: parameters and the body's
// outermost locals), all in one array: level k holds entries[starts[k]] up
// to the next level's start, ordered by node serial number. A copy made at a
// branch is then two block copies into arrays kept from earlier copies.
struct flow_state {
  std::vector<flow_entry> entries;
  std::vector<uint32_t> starts;

  std::size_t depth() const { return starts.size(); }
  flow_entry* level_begin(std::size_t k) { return entries.data() + starts[k]; }
  flow_entry* level_end(std::size_t k) {
    return entries.data() + (k + 1 < starts.size() ? starts[k + 1] : entries.size());
  }
  const flow_entry* level_begin(std::size_t k) const { return entries.data() + starts[k]; }
  const flow_entry* level_end(std::size_t k) const {
    return entries.data() + (k + 1 < starts.size() ? starts[k + 1] : entries.size());
  }
  void push_level() { starts.push_back(static_cast<uint32_t>(entries.size())); }
  void pop_level() {
    entries.resize(starts.back());
    starts.pop_back();
  }
};

// Released states are kept for the next copy, so that a copy made at a
// branch usually reuses arrays instead of allocating them. Compilations are
// serialised, so one pool serves them all.
std::vector<std::unique_ptr<flow_state>> spare_states;

constexpr std::size_t max_spare_states = 64;

struct release_to_pool {
  void operator()(flow_state* s) const {
    std::unique_ptr<flow_state> owned(s);
    if (spare_states.size() < max_spare_states) spare_states.push_back(std::move(owned));
  }
};

using state_ptr = std::unique_ptr<flow_state, release_to_pool>;

state_ptr empty_flow_state() {
  if (spare_states.empty()) return state_ptr(new flow_state);
  std::unique_ptr<flow_state> t = std::move(spare_states.back());
  spare_states.pop_back();
  t->entries.clear();
  t->starts.clear();
  return state_ptr(t.release());
}

state_ptr copy_flow_state(const flow_state& s) {
  state_ptr t = empty_flow_state();
  t->entries.assign(s.entries.begin(), s.entries.end());
  t->starts.assign(s.starts.begin(), s.starts.end());
  return t;
}

flow_entry* find_in_level(flow_entry* begin, flow_entry* end, uint32_t serial) {
  // Most levels hold a few variables: a scan is cheaper than a search.
  if (end - begin <= 8) {
    for (flow_entry* it = begin; it != end; ++it) {
      if (it->serial == serial) return it;
    }
    return end;
  }
  flow_entry* it = std::lower_bound(begin, end, serial, [](const flow_entry& e, uint32_t value) {
    return e.serial < value;
  });
  return it != end && it->serial == serial ? it : end;
}

void add_flow_variable(flow_state& s, syntax_node* node, int status) {
  flow_entry* begin = s.level_begin(s.depth() - 1);
  flow_entry* end = s.entries.data() + s.entries.size();
  flow_entry* it = std::lower_bound(begin, end, node->serial, [](const flow_entry& e, uint32_t value) {
    return e.serial < value;
  });
  if (it != end && it->serial == node->serial)
    compiler_fault("add_flow_variable() : variable entered twice");
  s.entries.insert(s.entries.begin() + (it - s.entries.data()), flow_entry{node->serial, node, status});
}

// Level by level from the innermost, each searched by serial number.
[[gnu::noinline]] flow_entry* find_entry_in_levels(flow_state& s, const syntax_node* node) {
  for (std::size_t i = s.depth(); i-- > 0;) {
    flow_entry* end = s.level_end(i);
    flow_entry* it = find_in_level(s.level_begin(i), end, node->serial);
    if (it != end && it->node == node) return it;
  }
  return nullptr;
}

inline flow_entry* find_entry(flow_state& s, const syntax_node* node) {
  // A node is entered once on a path, so its serial appears at most once
  // in a state: a short state is scanned whole, its outer levels (where
  // most of the variables read live) first.
  if (s.entries.size() > 16) return find_entry_in_levels(s, node);
  for (flow_entry& entry : s.entries) {
    if (entry.serial == node->serial) return entry.node == node ? &entry : nullptr;
  }
  return nullptr;
}

// Changes only destination: a variable counts as assigned after the join
// only when it is assigned on both sides.
void merge_flow_state(const flow_state* source, flow_state* destination) {
  if (source == nullptr || destination == nullptr) return;
  std::size_t depth = std::min(source->depth(), destination->depth());
  for (std::size_t k = depth; k-- > 0;) {
    flow_entry* d = destination->level_begin(k);
    flow_entry* to_end = destination->level_end(k);
    for (const flow_entry* from = source->level_begin(k); from != source->level_end(k); ++from) {
      const flow_entry& entry = *from;
      while (d != to_end && d->serial < entry.serial) ++d;
      if (d == to_end || d->serial != entry.serial) break;
      int& status = d->status;
      if (status == ASSIGNED && entry.status == ASSIGNED) {
        status = ASSIGNED;
      } else if (status == REPORTED || entry.status == REPORTED) {
        status = REPORTED;
      } else {
        status = UNASSIGNED;
      }
    }
  }
}

// Adds source to an accumulator: a copy the first time, a merge after.
void accumulate(state_ptr& accumulator, const flow_state& source) {
  if (accumulator == nullptr) {
    accumulator = copy_flow_state(source);
  } else {
    merge_flow_state(&source, accumulator.get());
  }
}

// Formats with the name cut to 64 units; units outside ASCII become '?'
// in the 8-bit error text.
// Out of line, so that the walkers that may call it keep small frames.
[[gnu::noinline, gnu::cold]] void report_variable(const char* format, const syntax_node* node, source_position position,
                     uint32_t limit) {
  char name[129];
  uint32_t n = std::min<uint32_t>(node->name.length, limit);
  for (uint32_t i = 0; i < n; ++i) {
    char16_t u = node->name.text[i];
    name[i] = u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
  }
  name[n] = 0;
  char message[256];
  std::snprintf(message, sizeof message, format, name);
  report_semantic_error(message, position);
}

void check_expression_flow(flow_state& s, int mode, expression_node* e);

// The right operand of && and || may not run: what it assigns does not count.
[[gnu::noinline]] void check_short_circuit_flow(flow_state& s, expression_node* e) {
  check_expression_flow(s, MODE_READ, e->left);
  state_ptr copy = copy_flow_state(s);
  check_expression_flow(*copy, MODE_READ, e->right);
  merge_flow_state(copy.get(), &s);
}

void check_reference(flow_state& s, int mode, expression_node* e, const char* format) {
  syntax_node* v = e->node;
  // One search: a variable that no level holds counts as reported.
  flow_entry* entry = find_entry(s, v);
  if (entry == nullptr || entry->status != UNASSIGNED) return;
  if (mode == MODE_READ) {
    report_variable(format, v, e->position, 64);
    entry->status = REPORTED;
  } else if (mode == MODE_WRITE) {
    entry->status = ASSIGNED;
  }
}

void check_expression_flow(flow_state& s, int mode, expression_node* e) {
  if (e == nullptr) return;
  switch (e->kind) {
    case EXPR_BOOL_CONSTANT:
    case EXPR_INT_CONSTANT:
    case EXPR_FLOAT_CONSTANT:
    case EXPR_OBJECT_CONSTANT:
    case EXPR_GLOBAL_REFERENCE:
      return;
    case EXPR_OPERATION:
      if (e->operation == OP_BOOL_AND_THEN || e->operation == OP_BOOL_OR_ELSE) {
        check_short_circuit_flow(s, e);
        return;
      }
      check_expression_flow(s, mode, e->left);
      check_expression_flow(s, mode, e->right);
      return;
    case EXPR_CALL:
      for (argument_cell* cell = e->first_argument; cell != nullptr; cell = cell->next) {
        bool out = cell->parameter != nullptr && cell->parameter->mode == MODE_OUT;
        check_expression_flow(s, out ? MODE_PARTIAL_WRITE : MODE_READ, cell->expression);
      }
      for (argument_cell* cell = e->first_argument; cell != nullptr; cell = cell->next) {
        if (cell->parameter != nullptr && cell->parameter->mode == MODE_OUT) {
          check_expression_flow(s, MODE_WRITE, cell->expression);
        }
      }
      return;
    case EXPR_FILL_AGGREGATE:
      check_expression_flow(s, MODE_READ, e->left);
      return;
    case EXPR_LIST_AGGREGATE:
      for (argument_cell* cell = e->first_argument; cell != nullptr; cell = cell->next) {
        check_expression_flow(s, MODE_READ, cell->expression);
      }
      return;
    case EXPR_LOCAL_REFERENCE:
      check_reference(s, mode, e, "local variable '%s' used without having been initialized");
      return;
    case EXPR_PARAMETER_REFERENCE:
      check_reference(s, mode, e, "parameter '%s' used without having been initialized");
      return;
    case EXPR_INDEX:
      check_expression_flow(s, mode == MODE_WRITE ? MODE_PARTIAL_WRITE : mode, e->left);
      check_expression_flow(s, MODE_READ, e->right);
      return;
    case EXPR_FIELD_SELECTION:
      check_expression_flow(s, mode == MODE_WRITE ? MODE_PARTIAL_WRITE : mode, e->left);
      return;
    default:
      compiler_fault("check_expression_flow() : bad expression kind");
  }
}

// Where a path leaves the body: every out parameter must hold a value.
void check_out_parameters(flow_state& s) {
  for (const flow_entry* it = s.level_begin(0); it != s.level_end(0); ++it) {
    const flow_entry& entry = *it;
    if (entry.node->kind == NODE_PARAMETER && entry.node->mode == MODE_OUT &&
        entry.status == UNASSIGNED) {
      report_variable("out parameter '%s' does not receive a value in all flow paths", entry.node,
                      entry.node->position, 128);
    }
  }
}

bool is_true_constant(const expression_node* e) {
  return e == nullptr || (e->kind == EXPR_BOOL_CONSTANT && e->int_value == 1);
}

syntax_node* first_of(const declaration_list* list) {
  return list == nullptr ? nullptr : list->first;
}

bool walk_flow_statements(state_ptr& continues, state_ptr& breaks, flow_state& s,
                          syntax_node* first);

// The end of a loop: with an endless condition only the breaks leave it;
// otherwise nothing assigned inside counts after it.
bool finish_loop(bool endless, flow_state& s, state_ptr& body_state, state_ptr& breaks) {
  if (!endless) return false;
  if (breaks == nullptr) {
    std::swap(s, *body_state);
    return true;
  }
  while (breaks->depth() > s.depth()) breaks->pop_level();
  std::swap(s, *breaks);
  return false;
}

bool walk_statement(state_ptr& continues, state_ptr& breaks, flow_state& s, syntax_node* node) {
  switch (node->kind) {
    case NODE_LOCAL_VARIABLE:
      if (node->value == nullptr) {
        add_flow_variable(s, node, UNASSIGNED);
      } else {
        check_expression_flow(s, MODE_READ, node->value);
        add_flow_variable(s, node, ASSIGNED);
      }
      return false;
    case NODE_CLEAR:
      check_expression_flow(s, MODE_WRITE, node->value);
      return false;
    case NODE_ASSIGNMENT:
      check_expression_flow(s, MODE_PARTIAL_WRITE, node->value);
      check_expression_flow(s, MODE_READ, node->value2);
      check_expression_flow(s, node->assignment_code == 0 ? MODE_WRITE : MODE_READ, node->value);
      return false;
    case NODE_INCREMENT:
    case NODE_CALL_STATEMENT:
    case NODE_ASSERT:
      check_expression_flow(s, MODE_READ, node->value);
      return false;
    case NODE_RETURN:
      check_expression_flow(s, MODE_READ, node->value);
      check_out_parameters(s);
      return true;
    case NODE_BREAK:
      accumulate(breaks, s);
      return true;
    case NODE_CONTINUE:
      accumulate(continues, s);
      return true;
    case NODE_ABORT:
      return true;
    case NODE_BLOCK: {
      s.push_level();
      bool ends = walk_flow_statements(continues, breaks, s, first_of(node->list));
      s.pop_level();
      return ends;
    }
    case NODE_IF: {
      check_expression_flow(s, MODE_READ, node->value);
      state_ptr t = copy_flow_state(s);
      bool then_ends = walk_flow_statements(continues, breaks, *t, first_of(node->list));
      bool else_ends = walk_flow_statements(continues, breaks, s, first_of(node->else_list));
      if (then_ends && !else_ends) {
        // s stays
      } else if (!then_ends && else_ends) {
        std::swap(s, *t);
      } else {
        merge_flow_state(t.get(), &s);
      }
      return then_ends && else_ends;
    }
    case NODE_SWITCH: {
      check_expression_flow(s, MODE_READ, node->value);
      state_ptr joined;
      bool all_end = true;
      for (case_clause* clause = node->control->first_clause; clause != nullptr; clause = clause->next) {
        state_ptr t = copy_flow_state(s);
        state_ptr clause_breaks;
        bool ends = walk_flow_statements(continues, clause_breaks, *t, first_of(clause->list));
        all_end = all_end && ends && clause_breaks == nullptr;
        if (!ends) {
          merge_flow_state(clause_breaks.get(), t.get());
        } else {
          t = std::move(clause_breaks);
        }
        if (t != nullptr) {
          merge_flow_state(joined.get(), t.get());
          joined = std::move(t);
        }
      }
      if (joined != nullptr) {
        // A break inside a block of a clause brought that block's level.
        while (joined->depth() > s.depth()) joined->pop_level();
        std::swap(s, *joined);
      }
      return all_end;
    }
    case NODE_WHILE: {
      check_expression_flow(s, MODE_READ, node->value);
      state_ptr t = copy_flow_state(s);
      state_ptr loop_breaks;
      state_ptr loop_continues;
      walk_flow_statements(loop_continues, loop_breaks, *t, first_of(node->list));
      return finish_loop(is_true_constant(node->value), s, t, loop_breaks);
    }
    case NODE_FOR: {
      walk_flow_statements(continues, breaks, s, first_of(node->control->init_list));
      walk_flow_statements(continues, breaks, s, first_of(node->control->condition_list));
      check_expression_flow(s, MODE_READ, node->value);
      state_ptr t = copy_flow_state(s);
      state_ptr loop_breaks;
      state_ptr loop_continues;
      walk_flow_statements(loop_continues, loop_breaks, *t, first_of(node->list));
      merge_flow_state(loop_continues.get(), t.get());
      walk_flow_statements(loop_continues, loop_breaks, *t, first_of(node->control->step_list));
      return finish_loop(is_true_constant(node->value), s, t, loop_breaks);
    }
    default:
      return false;  // types, constants and other declarations
  }
}

bool walk_flow_statements(state_ptr& continues, state_ptr& breaks, flow_state& s,
                          syntax_node* first) {
  for (syntax_node* node = first; node != nullptr; node = node->next) {
    // The statements after one that ends the path are not examined.
    if (walk_statement(continues, breaks, s, node)) return true;
  }
  return false;
}

void mark_parameters_assigned(flow_state& s, const declaration_list* parameters) {
  for (syntax_node* p = first_of(parameters); p != nullptr; p = p->next) {
    if (p->kind == NODE_PARAMETER)
      add_flow_variable(s, p, p->mode == MODE_OUT ? UNASSIGNED : ASSIGNED);
  }
}

}  // namespace

void analyse_body_flow(declaration_list* body, declaration_list* parameters) {
  state_ptr s = empty_flow_state();
  s->push_level();
  mark_parameters_assigned(*s, parameters);
  state_ptr continues;
  state_ptr breaks;
  if (!walk_flow_statements(continues, breaks, *s, first_of(body))) check_out_parameters(*s);
}
