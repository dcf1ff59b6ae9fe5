// Sudoku grids checked by qqwing, and the numbers game against an oracle that
// reaches every value by a different road (sets of values per subset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/os_services.h"
#include "script/number_games.h"
#include "tests/platform/temp_folder.h"

namespace {

bool valid_solution(const std::string& s) {
  for (int unit = 0; unit < 27; ++unit) {
    std::set<char> seen;
    for (int k = 0; k < 9; ++k) {
      int row, column;
      if (unit < 9) {
        row = unit, column = k;
      } else if (unit < 18) {
        row = k, column = unit - 9;
      } else {
        int box = unit - 18;
        row = 3 * (box / 3) + k / 3, column = 3 * (box % 3) + k % 3;
      }
      char c = s[9 * row + column];
      if (c < '1' || c > '9') return false;
      seen.insert(c);
    }
    if (seen.size() != 9) return false;
  }
  return true;
}

TEST(Sudoku, GridsHaveOneSolutionAndAreSymmetric) {
  const int requests[] = {81, 100, 45, 30, 26, 0, -4, INT32_MIN, INT32_MAX};
  std::vector<std::pair<std::string, std::string>> puzzles;
  for (int nb : requests) {
    char grid[81], solution[81];
    ASSERT_TRUE(generate_sudoku(nb, grid, solution));
    std::string g(grid, 81), s(solution, 81);
    EXPECT_TRUE(valid_solution(s)) << s;
    int clues = 0;
    for (int c = 0; c < 81; ++c) {
      EXPECT_EQ(g[c] == '.', g[80 - c] == '.') << "cell " << c;
      if (g[c] != '.') {
        EXPECT_EQ(g[c], s[c]);
        ++clues;
      }
    }
    if (nb >= 81) {
      EXPECT_EQ(g, s);
    } else {
      EXPECT_GE(clues, std::max<int64_t>(int64_t(nb) - 1, 17)) << nb;
      EXPECT_LT(clues, 81);
    }
    puzzles.emplace_back(g, s);
  }
  if (!file_exists("/usr/bin/qqwing")) GTEST_SKIP() << "qqwing is not installed";
  temp_folder here;
  {
    std::ofstream in(here / "in.txt");
    for (const auto& [g, s] : puzzles)
      if (g != s) in << g << "\n";
  }
  std::string command = "qqwing --solve --count-solutions --one-line < " + (here / "in.txt") +
                        " > " + (here / "out.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream out(here / "out.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  size_t k = 0;
  for (const auto& [g, s] : puzzles) {
    if (g == s) continue;
    ASSERT_LT(k + 1, lines.size());
    EXPECT_EQ(lines[k], s) << g;
    EXPECT_EQ(lines[k + 1], "The solution to the puzzle is unique.") << g;
    k += 2;
  }
}

TEST(Sudoku, Counting) {
  sudoku_state s;
  std::string empty(81, '.');
  ASSERT_TRUE(sudoku_load(empty.c_str(), s));
  EXPECT_EQ(sudoku_count_solutions(s), 2);
  std::string full = "123456789456789123789123456214365897365897214897214365531642978642978531978531642";
  std::string one_gap = full;
  one_gap[40] = '0';  // '0' and any other character count as empty
  ASSERT_TRUE(sudoku_load(one_gap.c_str(), s));
  EXPECT_EQ(s.empty_count, 1u);
  EXPECT_EQ(sudoku_count_solutions(s), 1);
  EXPECT_EQ(std::string(s.grid, 81), full);
  std::string clash = empty;
  clash[0] = '5';
  clash[8] = '5';
  EXPECT_FALSE(sudoku_load(clash.c_str(), s));
  // Two cells that can swap their digits.
  std::string two = full;
  two[0] = '.', two[1] = '.', two[9] = '.', two[10] = '.';
  ASSERT_TRUE(sudoku_load(two.c_str(), s));
  EXPECT_EQ(sudoku_count_solutions(s), 1);
}

// ---- numbers game ----

struct reach {
  // per value: the shortest text per kind of its last operation (0 given, 1 +, 2 -, 3 x, 4 :)
  std::map<int64_t, std::array<int, 5>> values;
};

constexpr int none = 1000;

int digits(int64_t v) { return int(std::to_string(v).size()); }

// Every value reachable from each subset of the numbers, with the shortest
// text for each kind of last operation.
std::vector<reach> oracle(const int numbers[6]) {
  std::vector<reach> sets(64);
  for (int i = 0; i < 6; ++i) {
    auto& lengths = sets[1 << i].values[numbers[i]];
    lengths.fill(none);
    lengths[0] = digits(numbers[i]);
  }
  for (int mask = 1; mask < 64; ++mask) {
    for (int a = (mask - 1) & mask; a > 0; a = (a - 1) & mask) {
      int b = mask ^ a;
      if (a < b) continue;  // each split once; operands are ordered by value below
      for (const auto& [va, la] : sets[a].values) {
        for (const auto& [vb, lb] : sets[b].values) {
          const auto& big = va >= vb ? la : lb;
          const auto& small = va >= vb ? lb : la;
          int64_t x = std::max(va, vb), y = std::min(va, vb);
          for (int kx = 0; kx < 5; ++kx) {
            if (big[kx] == none) continue;
            for (int ky = 0; ky < 5; ++ky) {
              if (small[ky] == none) continue;
              bool add_x = kx == 1 || kx == 2, add_y = ky == 1 || ky == 2;
              int base = big[kx] + small[ky] + 1;
              auto offer = [&](int64_t v, int kind, int length) {
                auto [it, fresh] = sets[mask].values.try_emplace(v);
                if (fresh) it->second.fill(none);
                it->second[kind] = std::min(it->second[kind], length);
              };
              offer(x + y, 1, base);
              if (x - y > 0) offer(x - y, 2, base + (add_y ? 2 : 0));
              if (y > 1) offer(x * y, 3, base + (add_x ? 2 : 0) + (add_y ? 2 : 0));
              if (y > 1 && x % y == 0) offer(x / y, 4, base + (add_x ? 2 : 0) + (ky != 0 ? 2 : 0));
            }
          }
        }
      }
    }
  }
  return sets;
}

// Evaluates a text with the usual precedence, left to right.
struct evaluator {
  const std::string& s;
  size_t at = 0;
  std::vector<int64_t> used;
  int64_t primary() {
    if (s[at] == '(') {
      ++at;
      int64_t v = sum();
      ++at;
      return v;
    }
    int64_t v = 0;
    size_t start = at;
    while (at < s.size() && isdigit(static_cast<unsigned char>(s[at]))) v = 10 * v + (s[at++] - '0');
    if (at == start) throw std::runtime_error("no number");
    used.push_back(v);
    return v;
  }
  int64_t product() {
    int64_t v = primary();
    while (at < s.size() && (s[at] == 'x' || s[at] == ':')) {
      char op = s[at++];
      int64_t r = primary();
      if (op == ':' && (r == 0 || v % r != 0)) throw std::runtime_error("inexact division");
      v = op == 'x' ? v * r : v / r;
    }
    return v;
  }
  int64_t sum() {
    int64_t v = product();
    while (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      char op = s[at++];
      int64_t r = product();
      v = op == '+' ? v + r : v - r;
    }
    return v;
  }
};

void expect_best(const int numbers[6], int target) {
  int32_t nearest = -1;
  std::u16string text16;
  compte_est_bon(numbers, target, nearest, text16);
  std::string text(text16.begin(), text16.end());
  std::vector<reach> sets = oracle(numbers);
  int64_t best_distance = INT64_MAX;
  for (const reach& r : sets)
    for (const auto& [v, lengths] : r.values) best_distance = std::min(best_distance, std::abs(v - target));
  int shortest = none;
  for (const reach& r : sets)
    for (const auto& [v, lengths] : r.values)
      if (std::abs(v - target) == best_distance)
        shortest = std::min(shortest, *std::min_element(lengths.begin(), lengths.end()));
  std::string where = "target " + std::to_string(target) + " text " + text;
  EXPECT_EQ(std::abs(int64_t(nearest) - target), best_distance) << where;
  if (shortest <= 32) EXPECT_EQ(int(text.size()), shortest) << where;
  evaluator e{text};
  EXPECT_EQ(e.sum(), nearest) << where;
  EXPECT_EQ(e.at, text.size()) << where;
  std::multiset<int64_t> given(numbers, numbers + 6);
  for (int64_t v : e.used) {
    auto it = given.find(v);
    ASSERT_NE(it, given.end()) << "number " << v << " used too often: " << where;
    given.erase(it);
  }
}

TEST(NumbersGame, KnownCases) {
  const int a[6] = {25, 6, 2, 1, 3, 7};
  int32_t nearest = 0;
  std::u16string text;
  compte_est_bon(a, 7, nearest, text);
  EXPECT_EQ(nearest, 7);
  EXPECT_EQ(text, u"7") << "a target among the numbers is that number";
  const int b[6] = {25, 6, 2, 100, 100, 100};
  compte_est_bon(b, 100, nearest, text);
  EXPECT_EQ(text, u"100");
  const int c[6] = {25, 6, 2, 900, 950, 1000};
  compte_est_bon(c, 100, nearest, text);
  EXPECT_EQ(nearest, 100);
  EXPECT_EQ(text, u"25x(6-2)");
  expect_best(a, 999);
  expect_best(c, 9999);
  // Out of range: nothing is searched.
  const int zero[6] = {0, 6, 2, 1, 3, 7};
  const int big[6] = {1001, 6, 2, 1, 3, 7};
  for (auto [numbers, target] : {std::pair{a, 0}, std::pair{a, 10001}, std::pair{zero, 50},
                                 std::pair{big, 50}}) {
    nearest = 5;
    text = u"x";
    compte_est_bon(numbers, target, nearest, text);
    EXPECT_EQ(nearest, 0);
    EXPECT_TRUE(text.empty());
  }
}

TEST(NumbersGame, AgreesWithTheOracle) {
  std::mt19937 random(20261227);
  const int plates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 50, 75, 100};
  for (int round = 0; round < 6; ++round) {
    int numbers[6];
    for (int& n : numbers) n = plates[random() % 14];
    int target = 100 + int(random() % 900);
    expect_best(numbers, target);
  }
}

}  // namespace
