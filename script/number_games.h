// The two puzzle built-ins that only compute: a sudoku generator whose grids
// have one solution, and the numbers game solver.
#pragma once

#include <cstdint>
#include <string>

// ---- sudoku ----

struct sudoku_entry {
  uint32_t* row;
  uint32_t* column;
  uint32_t* box;
  uint32_t digit;
  uint32_t bit;
  uint32_t cell;
  uint32_t candidates;
};

struct sudoku_state {
  uint32_t masks[27];  // rows, columns, boxes; bit d set when digit d is used
  sudoku_entry entries[81];
  uint32_t empty_count;
  uint32_t steps;
  uint32_t largest_candidates;
  char grid[81];  // receives the first solution found
};

// False when two given digits conflict. Cells other than '1' to '9' are empty.
bool sudoku_load(const char text[81], sudoku_state& state);
void sudoku_shuffle(sudoku_state& state);
// 0, 1, or 2 for two or more (or the step limit reached).
int sudoku_count_solutions(sudoku_state& state);
void pick_most_constrained(sudoku_entry* entries, uint32_t n);
// A grid with about nb_clues clues and its solution; false on an internal error.
bool generate_sudoku(int nb_clues, char grid[81], char solution[81]);

// ---- numbers game ----

struct numbers_term {
  int32_t value;
  int32_t operation;  // 0 given, 1 +, 2 -, 3 x, 4 :
  int16_t left_level, left_index;
  int16_t right_level, right_index;
};

struct numbers_context {
  numbers_term terms[5][6];
  int32_t counts[5];
  int32_t target;
  int32_t best_value;
  int32_t best_distance;
  char16_t best_expression[33];
  int32_t best_length;
};

// The nearest value to target and its shortest expression; value 0 and an
// empty text when an argument is out of range.
void compte_est_bon(const int32_t numbers[6], int32_t target, int32_t& nearest,
                    std::u16string& expression);
