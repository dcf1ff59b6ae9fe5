// Type-ahead in a listbox of 100,000 sorted items: our list, reached with
// character messages through the dialog window procedure (Home between
// words, as a user would), beside the same searches over a
// std::vector<std::u16string> of the texts. Two peers: the same linear
// scan with the same folding (what a list that only assumes its items are
// sorted has to do), and std::lower_bound over the folded texts (what a
// store known to be sorted could do). Each target word lies at an even
// step through the list, so the searches land across all of it. Both
// sides' results are compared once before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/text_compare.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/window_procedures.h"
#include "interleaved_rounds.h"
#include "platform/wsys/headless.h"

namespace {

constexpr int32_t ITEMS = 100000, TARGETS = 200, TYPED = 4, MAX_LENGTH = 24;
constexpr int32_t LIST_ID = 6;

char16_t fold(char16_t c) { return to_upper_wide(fold_accented_letter(c)); }

bool folded_less(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Words of 3 to 12 letters, some capitalised, some with accents; sorted
// as the list compares them.
std::vector<std::u16string> make_texts() {
  std::mt19937 random(51);
  const char16_t accented[] = {0xE9, 0xE8, 0xE0, 0xF6, 0xFC, 0xE7};
  std::vector<std::u16string> texts;
  texts.reserve(ITEMS);
  for (int32_t i = 0; i < ITEMS; i++) {
    std::u16string t;
    const int length = 3 + static_cast<int>(random() % 10);
    for (int j = 0; j < length; j++) {
      const uint32_t r = random() % 40;
      if (r < 26) t.push_back(static_cast<char16_t>(j == 0 && random() % 2 ? 'A' + r : 'a' + r));
      else if (j > 0 && r < 32) t.push_back(accented[r - 26]);
      else t.push_back(static_cast<char16_t>('a' + random() % 26));
    }
    texts.push_back(std::move(t));
  }
  std::stable_sort(texts.begin(), texts.end(), folded_less);
  return texts;
}

const std::vector<std::u16string>& texts() {
  static const std::vector<std::u16string> t = make_texts();
  return t;
}

// The peers' vector, filled in list order as the list is (a copy made after
// sorting, so its texts lie in memory in that order too).
const std::vector<std::u16string>& peer_texts() {
  static const std::vector<std::u16string> t(texts().begin(), texts().end());
  return t;
}

std::vector<std::u16string> make_targets() {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < TARGETS; i++) {
    const std::u16string& t = texts()[static_cast<size_t>(i) * ITEMS / TARGETS + 17];
    out.push_back(t.substr(0, TYPED));
  }
  return out;
}

const std::vector<std::u16string>& targets() {
  static const std::vector<std::u16string> t = make_targets();
  return t;
}

// --- The peers over the vector ---

struct scan_state {
  int32_t current = 1, typed_length = 0;
};

char16_t cell(const std::u16string& t, int32_t i) {
  return i < static_cast<int32_t>(t.size()) ? t[static_cast<size_t>(i)] : u' ';
}

// The list's search, written out over the vector (items from 1).
void vector_type_ahead(const std::vector<std::u16string>& v, scan_state& s, char16_t c) {
  const int32_t count = static_cast<int32_t>(v.size());
  if (s.typed_length > MAX_LENGTH) s.typed_length = 0;
  const int32_t k = s.typed_length;
  const int32_t start = k == 0 ? 1 : s.current;
  const char16_t want = fold(c);
  const std::u16string& reference = v[static_cast<size_t>(start - 1)];
  char16_t prefix[MAX_LENGTH + 1];
  for (int32_t j = 0; j < k; j++) prefix[j] = fold(cell(reference, j));
  int32_t match = 0, smaller = 0;
  for (int32_t i = start; i <= count; i++) {
    const std::u16string& t = v[static_cast<size_t>(i - 1)];
    bool same = true;
    for (int32_t j = 0; j < k && same; j++) same = fold(cell(t, j)) == prefix[j];
    if (!same) break;
    const char16_t next = fold(cell(t, k));
    if (next == want) {
      match = i;
      break;
    }
    if (next > want) break;
    smaller = i;
  }
  if (match) {
    s.current = match;
    s.typed_length = k + 1;
  } else {
    s.current = smaller ? smaller : start;
    s.typed_length = 0;
  }
}

// The first item whose folded text begins with the folded prefix.
int32_t lower_bound_index(const std::vector<std::u16string>& v, const std::u16string& prefix) {
  auto it = std::lower_bound(v.begin(), v.end(), prefix, folded_less);
  return static_cast<int32_t>(it - v.begin()) + 1;
}

// --- Our list in a dialog on the headless window system ---

wsys_window list_window = 0;

void build_list(dialog_event* event) {
  if (event->kind != DIALOG_EVENT_CREATE) return;
  set_dialog_size(300, 200);
  create_listbox(10, 10, 200, 150, 12, 12, MAX_LENGTH, LIST_ID);
  for (const std::u16string& t : texts()) insert_item(0, t, item_attributes{}, LIST_ID);
}

wsys_window open_list() {
  if (list_window) return list_window;
  headless_reset();
  gui_start({0, 0, 1200, 900}, {0, 0, 0});
  wsys_window main = headless_add_window({0, 0, 1200, 900}, {0, 0, 0});
  headless_set_main_window(main);
  open_dialog(1, build_list);
  list_window = find_dialog_window(1);
  return list_window;
}

const list_state& our_list() {
  for (auto& c : dialog_of_window(list_window)->controls)
    if (c->id == LIST_ID) return c->list;
  std::abort();
}

void send_key(wsys_window w, uint32_t kind, uint32_t key) {
  wsys_message m;
  m.kind = kind;
  m.key = key;
  headless_send(w, m);
}

// One word: Home (which also forgets the typed prefix), then its letters.
void our_word(wsys_window w, const std::u16string& word) {
  send_key(w, WSYS_KEY_DOWN, 0x24);
  for (char16_t c : word) send_key(w, WSYS_CHAR, c);
}

int32_t scan_word(const std::u16string& word) {
  scan_state s;
  for (char16_t c : word) vector_type_ahead(peer_texts(), s, c);
  return s.current;
}

// Every side lands on the same item for every target.
bool sides_agree(benchmark::State& state) {
  wsys_window w = open_list();
  for (const std::u16string& word : targets()) {
    our_word(w, word);
    const int32_t ours = our_list().current;
    if (ours != scan_word(word) || ours != lower_bound_index(peer_texts(), word)) {
      state.SkipWithError("the sides found different items");
      return false;
    }
  }
  return true;
}

double our_round() {
  wsys_window w = open_list();
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (const std::u16string& word : targets()) {
    our_word(w, word);
    sum += our_list().current;
  }
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

double scan_round() {
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (const std::u16string& word : targets()) sum += scan_word(word);
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

// lower_bound per typed prefix, as each key would search.
double lower_bound_round() {
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (const std::u16string& word : targets())
    for (size_t n = 1; n <= word.size(); n++) sum += lower_bound_index(peer_texts(), word.substr(0, n));
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

void BM_type_ahead_vs_vector_scan(benchmark::State& state) {
  if (!sides_agree(state)) return;
  run_interleaved(state, our_round, scan_round);
}
BENCHMARK(BM_type_ahead_vs_vector_scan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(pair_rounds());

void BM_type_ahead_vs_vector_lower_bound(benchmark::State& state) {
  if (!sides_agree(state)) return;
  run_interleaved(state, our_round, lower_bound_round);
}
BENCHMARK(BM_type_ahead_vs_vector_lower_bound)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(pair_rounds());

}  // namespace
