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

// One scope: entries ordered by node serial number. A sorted array keeps
// the copies made at every branch one block copy each.
using flow_level = std::vector<flow_entry>;

// levels[0] is depth 0 (parameters and the body's outermost locals); the
// innermost level is last. A copy duplicates the whole chain.
struct flow_state {
  std::vector<flow_level> levels;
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

state_ptr copy_flow_state(const flow_state& s) {
  if (spare_states.empty()) return state_ptr(std::make_unique<flow_state>(s).release());
  std::unique_ptr<flow_state> t = std::move(spare_states.back());
  spare_states.pop_back();
  t->levels.resize(s.levels.size());
  for (std::size_t i = 0; i < s.levels.size(); ++i)
    t->levels[i].assign(s.levels[i].begin(), s.levels[i].end());
  return state_ptr(t.release());
}

flow_level::iterator find_in_level(flow_level& level, uint32_t serial) {
  // Most levels hold a few variables: a scan is cheaper than a search.
  if (level.size() <= 8) {
    for (auto it = level.begin(); it != level.end(); ++it) {
      if (it->serial == serial) return it;
    }
    return level.end();
  }
  auto it = std::lower_bound(level.begin(), level.end(), serial,
                             [](const flow_entry& e, uint32_t value) { return e.serial < value; });
  return it != level.end() && it->serial == serial ? it : level.end();
}

void add_flow_variable(flow_state& s, syntax_node* node, int status) {
  flow_level& level = s.levels.back();
  auto it = std::lower_bound(level.begin(), level.end(), node->serial,
                             [](const flow_entry& e, uint32_t value) { return e.serial < value; });
  if (it != level.end() && it->serial == node->serial)
    compiler_fault("add_flow_variable() : variable entered twice");
  level.insert(it, flow_entry{node->serial, node, status});
}

flow_entry* find_entry(flow_state& s, const syntax_node* node) {
  for (std::size_t i = s.levels.size(); i-- > 0;) {
    auto it = find_in_level(s.levels[i], node->serial);
    if (it != s.levels[i].end() && it->node == node) return &*it;
  }
  return nullptr;
}

// A variable that no level holds counts as reported: nothing more is said.
int lookup_assignment_status(flow_state& s, const syntax_node* node) {
  flow_entry* e = find_entry(s, node);
  return e == nullptr ? REPORTED : e->status;
}

void set_assignment_status(flow_state& s, const syntax_node* node, int status) {
  flow_entry* e = find_entry(s, node);
  if (e == nullptr) compiler_fault("set_assignment_status() : variable not in the state");
  e->status = status;
}

// Changes only destination: a variable counts as assigned after the join
// only when it is assigned on both sides.
void merge_flow_state(const flow_state* source, flow_state* destination) {
  if (source == nullptr || destination == nullptr) return;
  std::size_t depth = std::min(source->levels.size(), destination->levels.size());
  for (std::size_t k = depth; k-- > 0;) {
    const flow_level& from = source->levels[k];
    flow_level& to = destination->levels[k];
    auto d = to.begin();
    for (const flow_entry& entry : from) {
      while (d != to.end() && d->serial < entry.serial) ++d;
      if (d == to.end() || d->serial != entry.serial) break;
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
void report_variable(const char* format, const syntax_node* node, source_position position,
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

void check_reference(flow_state& s, int mode, expression_node* e, const char* format) {
  syntax_node* v = e->node;
  if (lookup_assignment_status(s, v) != UNASSIGNED) return;
  if (mode == MODE_READ) {
    report_variable(format, v, e->position, 64);
    set_assignment_status(s, v, REPORTED);
  } else if (mode == MODE_WRITE) {
    set_assignment_status(s, v, ASSIGNED);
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
        // The right operand may not run: what it assigns does not count.
        check_expression_flow(s, MODE_READ, e->left);
        state_ptr copy = copy_flow_state(s);
        check_expression_flow(*copy, MODE_READ, e->right);
        merge_flow_state(copy.get(), &s);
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
  for (const flow_entry& entry : s.levels.front()) {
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
  while (breaks->levels.size() > s.levels.size()) breaks->levels.pop_back();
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
      s.levels.emplace_back();
      bool ends = walk_flow_statements(continues, breaks, s, first_of(node->list));
      s.levels.pop_back();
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
        while (joined->levels.size() > s.levels.size()) joined->levels.pop_back();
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
  flow_state s;
  s.levels.emplace_back();
  mark_parameters_assigned(s, parameters);
  state_ptr continues;
  state_ptr breaks;
  if (!walk_flow_statements(continues, breaks, s, first_of(body))) check_out_parameters(s);
}
