// The domain search index: its build at start, its upkeep as domains
// change, and the search by words.
#include "world/domain_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/text_compare.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "world/domain_reads.h"

namespace {

constexpr uint32_t DAY = 288;

void load_units(char16_t* out, const uint8_t* bytes, size_t units) {
  for (size_t i = 0; i < units; i++) out[i] = char16_t(load_u16(bytes + 2 * i));
}

size_t cell_offset(const domain_search_index& index, size_t entry) {
  size_t offset = 0;
  for (size_t i = 0; i < entry; i++) offset += index.entries[i].word_count;
  return offset;
}

// -1 when the index has no entry of (kerova id, domain).
ptrdiff_t find_entry(const domain_search_index& index, const uint8_t kerova_id[8],
                     uint32_t domain) {
  for (size_t i = 0; i < index.entries.size(); i++) {
    const domain_index_entry& e = index.entries[i];
    if (e.domain == domain && std::memcmp(e.kerova_id, kerova_id, 8) == 0) return ptrdiff_t(i);
  }
  return -1;
}

void put_entry_at(domain_search_index& index, size_t at, const domain_index_entry& entry,
                  std::span<const char16_t> cells) {
  size_t offset = cell_offset(index, at);
  index.entries.insert(index.entries.begin() + ptrdiff_t(at), entry);
  index.cells.insert(index.cells.begin() + ptrdiff_t(offset), cells.begin(), cells.end());
}

void own_entry(domain_index_entry& e, std::vector<char16_t>& words, const uint8_t own_id[8],
               const uint8_t* record, uint32_t reference) {
  char16_t cells[SEARCH_WORD_CELLS_MAX];
  size_t n = extract_search_words(cells, record + domain5_table::name, record + domain5_table::text);
  words.assign(cells, cells + n);
  std::memcpy(e.kerova_id, own_id, 8);
  e.domain = domain5_table::domain_id_of(record);
  e.word_count = uint32_t(n);
  e.score = decay_score(domain5_table::score_of(record), domain5_table::score_clock_of(record),
                        reference);
  e.adult = domain5_table::adult_of(record);
}

void foreign_entry(domain_index_entry& e, std::vector<char16_t>& words, const uint8_t* row,
                   float score) {
  char16_t cells[SEARCH_WORD_CELLS_MAX];
  size_t n = extract_search_words(cells, row + ext2_dom_table::name, row + ext2_dom_table::text);
  words.assign(cells, cells + n);
  std::memcpy(e.kerova_id, row + ext2_dom_table::pid, 8);
  e.domain = ext2_dom_table::did_of(row);
  e.word_count = uint32_t(n);
  e.score = score;
  e.adult = ext2_dom_table::attribute_of(row);
}

// Every query word is the start of one of the entry's words.
bool entry_matches(std::span<const char16_t> words, std::span<const char16_t> query) {
  for (size_t q = 0; q < query.size(); q += 1 + query[q]) {
    size_t qn = query[q];
    bool found = false;
    for (size_t w = 0; w < words.size() && !found; w += 1 + words[w]) {
      size_t wn = words[w];
      found = wn >= qn && std::equal(query.begin() + ptrdiff_t(q + 1),
                                     query.begin() + ptrdiff_t(q + 1 + qn),
                                     words.begin() + ptrdiff_t(w + 1));
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

domain_search_index& search_index() {
  static std::unique_ptr<domain_search_index> index = std::make_unique<domain_search_index>();
  return *index;
}

float decay_score(float score, uint32_t clock, uint32_t now) {
  double days = (double(now) - double(clock)) / double(DAY);
  return float(double(score) * std::pow(0.5, days));
}

void add_text_words(std::span<char16_t> cells, size_t& count, const char16_t* text, size_t n) {
  size_t end = 0;
  while (end < n && text[end] != 0) end++;
  size_t i = 0;
  while (i < end) {
    while (i < end && !is_word_char(text[i])) i++;
    size_t start = i;
    while (i < end && is_word_char(text[i])) i++;
    if (i - start >= 2)
      append_folded_word(std::u16string_view(text + start, i - start), cells, count);
  }
}

size_t extract_search_words(char16_t cells[SEARCH_WORD_CELLS_MAX], const uint8_t name[64],
                            const uint8_t keywords[256]) {
  std::fill(cells, cells + SEARCH_WORD_CELLS_MAX, u'\0');
  std::span<char16_t> room(cells, SEARCH_WORD_CELLS_MAX);
  size_t count = 0;
  char16_t text[32];
  load_units(text, name, 32);
  add_text_words(room, count, text, 32);
  for (int k = 0; k < 4; k++) {
    load_units(text, keywords + 64 * k, 32);
    add_text_words(room, count, text, 32);
  }
  return count == 0 ? 1 : count;
}

void build_domain_search_index(domain_search_index& index, const uint8_t own_id[8], uint32_t now,
                               bool foreign) {
  struct pending {
    domain_index_entry entry;
    std::vector<char16_t> words;
  };
  std::vector<pending> list;
  uint32_t reference = now + DAY;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "build_domain_search_index()");
  int table = server_tables[server_row::DOMAIN5];
  uint8_t d[domain5_table::row_size] = {};
  int r = db_retrieve(table, d, db_first, "primary");
  while (db_found(r, "build_domain_search_index() : db_retrieve(DOMAIN5)")) {
    if (domain_row_is_listed(d)) {
      pending p{};
      own_entry(p.entry, p.words, own_id, d, reference);
      list.push_back(std::move(p));
    }
    r = db_retrieve(table, d, db_greater, "primary");
  }
  if (foreign) {
    table = server_tables[server_row::EXT2_DOM];
    uint8_t e[ext2_dom_table::row_size] = {};
    r = db_retrieve(table, e, db_first, "PRIMARY");
    while (db_found(r, "build_domain_search_index() : db_retrieve(EXT2_DOM)")) {
      pending p{};
      // One day of decay: what we hold was measured before it reached us.
      foreign_entry(p.entry, p.words, e, float(ext2_dom_table::traffic_of(e) * 0.5));
      list.push_back(std::move(p));
      r = db_retrieve(table, e, db_greater, "PRIMARY");
    }
  }
  transaction.commit_or_stop("build_domain_search_index()");
  std::stable_sort(list.begin(), list.end(), [](const pending& a, const pending& b) {
    return a.entry.score > b.entry.score;
  });
  index.entries.clear();
  index.cells.clear();
  index.reference = reference;
  for (const pending& p : list) {
    index.entries.push_back(p.entry);
    index.cells.insert(index.cells.end(), p.words.begin(), p.words.end());
  }
}

void remove_domain_from_index(domain_search_index& index, const uint8_t kerova_id[8],
                              uint32_t domain) {
  ptrdiff_t i = find_entry(index, kerova_id, domain);
  if (i < 0) return;
  size_t offset = cell_offset(index, size_t(i));
  auto first = index.cells.begin() + ptrdiff_t(offset);
  index.cells.erase(first, first + index.entries[size_t(i)].word_count);
  index.entries.erase(index.entries.begin() + i);
}

void insert_domain_into_index(domain_search_index& index, const domain_index_entry& entry,
                              std::span<const char16_t> cells) {
  fatal_check(cells.size() == entry.word_count && !cells.empty(),
              "insert_domain_into_index(): word count");
  size_t at = index.entries.size();
  while (at > 0 && index.entries[at - 1].score < entry.score) at--;
  put_entry_at(index, at, entry, cells);
}

void rescale_domain_scores(domain_search_index& index, uint32_t clock) {
  if (clock <= index.reference) return;
  uint32_t reference = clock + DAY;
  double factor = std::pow(0.5, (double(reference) - double(index.reference)) / double(DAY));
  for (domain_index_entry& e : index.entries) e.score = float(double(e.score) * factor);
  index.reference = reference;
}

void reindex_domain(domain_search_index& index, const uint8_t own_id[8],
                    const uint8_t record[domain5_table::row_size]) {
  remove_domain_from_index(index, own_id, domain5_table::domain_id_of(record));
  if (!domain_row_is_listed(record)) return;
  rescale_domain_scores(index, domain5_table::score_clock_of(record));
  domain_index_entry e{};
  std::vector<char16_t> words;
  own_entry(e, words, own_id, record, index.reference);
  insert_domain_into_index(index, e, words);
}

void reposition_domain_in_index(domain_search_index& index, const uint8_t own_id[8],
                                const uint8_t record[domain5_table::row_size]) {
  rescale_domain_scores(index, domain5_table::score_clock_of(record));
  if (!domain_row_is_listed(record)) return;
  ptrdiff_t found = find_entry(index, own_id, domain5_table::domain_id_of(record));
  if (found < 0) return;
  size_t i = size_t(found);
  float score = decay_score(domain5_table::score_of(record),
                            domain5_table::score_clock_of(record), index.reference);
  size_t j = i;
  while (j > 0 && index.entries[j - 1].score < score) j--;
  if (j == i)
    while (j + 1 < index.entries.size() && index.entries[j + 1].score > score) j++;
  domain_index_entry e = index.entries[i];
  e.score = score;
  size_t offset = cell_offset(index, i);
  auto first = index.cells.begin() + ptrdiff_t(offset);
  std::vector<char16_t> words(first, first + e.word_count);
  index.cells.erase(first, first + e.word_count);
  index.entries.erase(index.entries.begin() + ptrdiff_t(i));
  put_entry_at(index, j, e, words);
}

void index_foreign_domain(domain_search_index& index, const uint8_t row[ext2_dom_table::row_size],
                          uint32_t now) {
  remove_domain_from_index(index, row + ext2_dom_table::pid, ext2_dom_table::did_of(row));
  rescale_domain_scores(index, now);
  domain_index_entry e{};
  std::vector<char16_t> words;
  foreign_entry(e, words, row, decay_score(ext2_dom_table::traffic_of(row), now, index.reference));
  insert_domain_into_index(index, e, words);
}

std::vector<domain_search_result> search_domains(const domain_search_index& index,
                                                 std::span<const char16_t> query,
                                                 bool include_adult, bool own_only,
                                                 const uint8_t own_id[8]) {
  char16_t words[SEARCH_QUERY_CELLS] = {};
  size_t n = 0;
  add_text_words(words, n, query.data(), std::min(query.size(), SEARCH_QUERY_UNITS));
  std::span<const char16_t> asked(words, n);
  std::vector<domain_search_result> out;
  size_t offset = 0;
  for (const domain_index_entry& e : index.entries) {
    if (out.size() >= SEARCH_RESULTS_MAX) break;
    std::span<const char16_t> own(index.cells.data() + offset, e.word_count);
    offset += e.word_count;
    if (!entry_matches(own, asked)) continue;
    if (!include_adult && e.adult) continue;
    if (own_only && std::memcmp(e.kerova_id, own_id, 8) != 0) continue;
    domain_search_result r{};
    std::memcpy(r.kerova_id, e.kerova_id, 8);
    r.domain = e.domain;
    out.push_back(r);
  }
  return out;
}
