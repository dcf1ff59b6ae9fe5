// Sudoku generation by iterative backtracking over the empty cells, most
// constrained first, and the exhaustive numbers game search. Both run inside
// the built-in call and keep their state on the stack.
#include "script/number_games.h"

#include <cstring>

#include "core/os_services.h"

namespace {

constexpr uint32_t sudoku_step_limit = 1000000;

int free_digits(const sudoku_entry& e) {
  uint32_t used = *e.row | *e.column | *e.box;
  int n = 0;
  for (int d = 1; d <= 9; ++d) n += (used >> d & 1) == 0;
  return n;
}

}  // namespace

bool sudoku_load(const char text[81], sudoku_state& s) {
  std::memset(&s, 0, sizeof s);
  for (uint32_t c = 0; c < 81; ++c) {
    uint32_t row = c / 9, column = c % 9, box = 3 * (row / 3) + column / 3;
    uint32_t* r = &s.masks[row];
    uint32_t* col = &s.masks[9 + column];
    uint32_t* b = &s.masks[18 + box];
    char ch = text[c];
    if (ch < '1' || ch > '9') {
      s.entries[s.empty_count++] = {r, col, b, 0, 1, c, 0};
      continue;
    }
    uint32_t bit = 1u << (ch - '0');
    if ((*r | *col | *b) & bit) return false;
    *r |= bit;
    *col |= bit;
    *b |= bit;
  }
  std::memcpy(s.grid, text, 81);
  return true;
}

void sudoku_shuffle(sudoku_state& s) {
  if (s.empty_count < 2) return;
  for (uint32_t k = 0; k < s.empty_count; ++k) {
    int j = random_in_range(0, int(s.empty_count) - 1);
    sudoku_entry t = s.entries[0];
    s.entries[0] = s.entries[j];
    s.entries[j] = t;
  }
}

void pick_most_constrained(sudoku_entry* entries, uint32_t n) {
  uint32_t best = 0;
  int best_count = 10;
  for (uint32_t i = 0; i < n; ++i) {
    int count = free_digits(entries[i]);
    if (count < best_count) {
      best_count = count;
      best = i;
    }
  }
  sudoku_entry t = entries[0];
  entries[0] = entries[best];
  entries[best] = t;
  entries[0].candidates = uint32_t(best_count);
}

int sudoku_count_solutions(sudoku_state& s) {
  uint32_t n = s.empty_count;
  if (n == 0) {
    s.largest_candidates = 1;
    return 1;
  }
  int solutions = 0;
  uint32_t i = 0;
  bool forwards = true;
  for (;;) {
    sudoku_entry& e = s.entries[i];
    if (forwards) {
      pick_most_constrained(&s.entries[i], n - i);
      e.digit = 0;
      e.bit = 1;
    } else {
      *e.row &= ~e.bit;
      *e.column &= ~e.bit;
      *e.box &= ~e.bit;
    }
    do {
      ++e.digit;
      e.bit <<= 1;
    } while (e.digit <= 9 && ((*e.row | *e.column | *e.box) & e.bit) != 0);
    if (++s.steps > sudoku_step_limit) return 2;
    if (e.digit > 9) {
      if (i == 0) return solutions;
      --i;
      forwards = false;
      continue;
    }
    if (i == n - 1) {
      if (++solutions == 1) {
        uint32_t largest = 1;
        for (uint32_t k = 0; k < n; ++k) {
          s.grid[s.entries[k].cell] = char('0' + s.entries[k].digit);
          if (s.entries[k].candidates > largest) largest = s.entries[k].candidates;
        }
        s.largest_candidates = largest;
      } else {
        return 2;
      }
      // The last cell had one free digit at most: go back past it.
      if (i == 0) return solutions;
      --i;
      forwards = false;
      continue;
    }
    *e.row |= e.bit;
    *e.column |= e.bit;
    *e.box |= e.bit;
    ++i;
    forwards = true;
  }
}

bool generate_sudoku(int nb_clues, char grid[81], char solution[81]) {
  sudoku_state s;
  char text[81];
  std::memset(text, '.', 81);
  if (!sudoku_load(text, s)) return false;
  sudoku_shuffle(s);
  if (sudoku_count_solutions(s) == 0) return false;
  std::memcpy(solution, s.grid, 81);
  std::memcpy(grid, s.grid, 81);
  // Cells are emptied in pairs through the centre, so every puzzle is
  // point-symmetric.
  int pool[41];
  int pool_size = 41;
  for (int i = 0; i < 41; ++i) pool[i] = i;
  int removed = 0;
  // In 64 bits: a script may ask for any int of clues.
  while (int64_t(removed) < 81 - int64_t(nb_clues) && pool_size > 0) {
    int k = int(random_in_range(0, pool_size - 1));
    int c = pool[k], mirror = 80 - c;
    char kept = grid[c], kept_mirror = grid[mirror];
    grid[c] = '.';
    grid[mirror] = '.';
    if (sudoku_load(grid, s) && sudoku_count_solutions(s) == 1 && s.largest_candidates <= 2) {
      removed += c == 40 ? 1 : 2;
    } else {
      grid[c] = kept;
      grid[mirror] = kept_mirror;
    }
    pool[k] = pool[--pool_size];
  }
  return true;
}

// ---- numbers game ----

namespace {

constexpr int32_t int_max = 2147483647;
constexpr int expression_limit = 32;

struct text_buffer {
  char16_t text[128];
  int length = 0;
  void put(char16_t c) {
    if (length < 128) text[length++] = c;
  }
};

void write_term(const numbers_context& ctx, const numbers_term& t, text_buffer& out) {
  if (t.operation == 0) {
    char digits[12];
    int n = 0;
    uint32_t v = uint32_t(t.value);
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) out.put(char16_t(digits[--n]));
    return;
  }
  const numbers_term& left = ctx.terms[t.left_level][t.left_index];
  const numbers_term& right = ctx.terms[t.right_level][t.right_index];
  auto additive = [](const numbers_term& x) { return x.operation == 1 || x.operation == 2; };
  bool wrap_left = (t.operation == 3 || t.operation == 4) && additive(left);
  bool wrap_right = (t.operation == 2 && additive(right)) || (t.operation == 3 && additive(right)) ||
                    (t.operation == 4 && right.operation != 0);
  if (wrap_left) out.put(u'(');
  write_term(ctx, left, out);
  if (wrap_left) out.put(u')');
  out.put(char16_t(".+-x:"[t.operation]));
  if (wrap_right) out.put(u'(');
  write_term(ctx, right, out);
  if (wrap_right) out.put(u')');
}

void consider(numbers_context& ctx, const numbers_term& t) {
  int64_t d = t.value > ctx.target ? int64_t(t.value) - ctx.target : int64_t(ctx.target) - t.value;
  if (d > ctx.best_distance) return;
  text_buffer b;
  write_term(ctx, t, b);
  int length = b.length < expression_limit ? b.length : expression_limit;
  if (d < ctx.best_distance || length < ctx.best_length) {
    ctx.best_distance = int32_t(d);
    ctx.best_value = t.value;
    std::memcpy(ctx.best_expression, b.text, 2 * length);
    ctx.best_expression[length] = 0;
    ctx.best_length = length;
  }
}

void search_numbers(numbers_context& ctx, int k) {
  numbers_term* level = ctx.terms[k];
  int count = ctx.counts[k];
  for (int i = 1; i < count; ++i) {  // largest first; equal values keep their order
    numbers_term t = level[i];
    int j = i - 1;
    while (j >= 0 && level[j].value < t.value) {
      level[j + 1] = level[j];
      --j;
    }
    level[j + 1] = t;
  }
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      int32_t a = level[i].value, b = level[j].value;
      for (int op = 1; op <= 4; ++op) {
        int32_t v;
        if (op == 1) {
          if (int64_t(a) + b > int_max) continue;
          v = a + b;
        } else if (op == 2) {
          if (a - b <= 0) continue;
          v = a - b;
        } else if (op == 3) {
          if (b <= 1 || int_max / a < b) continue;
          v = a * b;
        } else {
          if (b <= 1 || a % b != 0) continue;
          v = a / b;
        }
        numbers_term t{v, op, int16_t(k), int16_t(i), int16_t(k), int16_t(j)};
        consider(ctx, t);
        if (count >= 3) {
          numbers_term* next = ctx.terms[k + 1];
          std::memcpy(next, level, sizeof(numbers_term) * count);
          next[i] = t;
          next[j] = level[count - 1];
          ctx.counts[k + 1] = count - 1;
          search_numbers(ctx, k + 1);
        }
      }
    }
  }
}

}  // namespace

void compte_est_bon(const int32_t numbers[6], int32_t target, int32_t& nearest,
                    std::u16string& expression) {
  nearest = 0;
  expression.clear();
  if (target < 1 || target > 10000) return;
  for (int i = 0; i < 6; ++i)
    if (numbers[i] < 1 || numbers[i] > 1000) return;
  numbers_context ctx{};
  ctx.target = target;
  ctx.best_distance = int_max;
  ctx.best_length = expression_limit + 1;
  ctx.counts[0] = 6;
  for (int i = 0; i < 6; ++i) ctx.terms[0][i] = {numbers[i], 0, -1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) consider(ctx, ctx.terms[0][i]);
  search_numbers(ctx, 0);
  nearest = ctx.best_value;
  expression.assign(ctx.best_expression, size_t(ctx.best_length));
}
