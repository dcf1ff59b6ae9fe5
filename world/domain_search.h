// The domain search index: one entry per listed domain of this server and
// per domain other servers sent us (EXT2_DOM), ordered by activity score,
// highest first, with the folded words of its name and keyword texts.
//
// The words of all entries sit in one cell buffer in index order: each
// word is its length cell followed by its units, folded and in capitals; a
// domain without words owns the single cell 0. All scores are decayed to
// one reference clock (a day clock, 288 units a day) so that they compare
// without being touched on every tick.
//
// Every reader and writer holds a database transaction: the global
// database lock serialises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"

constexpr size_t SEARCH_WORD_CELLS_MAX = 165;  // 5 texts of 32 units
constexpr size_t SEARCH_QUERY_UNITS = 80;
constexpr size_t SEARCH_QUERY_CELLS = 81;
constexpr size_t SEARCH_RESULTS_MAX = 8192;

struct domain_index_entry {
  uint8_t kerova_id[8];
  uint32_t domain;
  uint32_t word_count;  // cells owned in the word buffer, 1..165
  float score;          // at the reference clock
  uint8_t adult;
};

struct domain_search_index {
  std::vector<domain_index_entry> entries;
  std::vector<char16_t> cells;
  uint32_t reference = 0;
};

// The process's index.
domain_search_index& search_index();

// Appends the words of a text of n units (up to its first 0): runs of word
// characters of 2 or more, folded and in capitals; single letters are left
// out. Running out of capacity is a failed check.
void add_text_words(std::span<char16_t> cells, size_t& count, const char16_t* text, size_t n);
// Name (32 units), then the four keyword texts (32 units each); {0} when no word.
size_t extract_search_words(char16_t cells[SEARCH_WORD_CELLS_MAX], const uint8_t name[64],
                            const uint8_t keywords[256]);

// Score s of clock t worth at clock now: s x 0.5 ^ ((now - t) / 288).
float decay_score(float score, uint32_t clock, uint32_t now);

// Other servers' domains are searched on servers of UDP ports 13000..14999.
inline bool foreign_domains_searchable(uint32_t port) { return port >= 13000 && port < 15000; }

// Start pass (inside its own transaction): the listed own domains, then,
// when foreign, every EXT2_DOM row; reference = now + 288.
void build_domain_search_index(domain_search_index& index, const uint8_t own_id[8], uint32_t now,
                               bool foreign);

void remove_domain_from_index(domain_search_index& index, const uint8_t kerova_id[8],
                              uint32_t domain);
// After every entry of an equal or higher score.
void insert_domain_into_index(domain_search_index& index, const domain_index_entry& entry,
                              std::span<const char16_t> cells);
void rescale_domain_scores(domain_search_index& index, uint32_t clock);
// An own domain's record changed: out of the index, and back in when listed.
void reindex_domain(domain_search_index& index, const uint8_t own_id[8],
                    const uint8_t record[domain5_table::row_size]);
// An own domain's score changed: its entry moves to its place by score.
void reposition_domain_in_index(domain_search_index& index, const uint8_t own_id[8],
                                const uint8_t record[domain5_table::row_size]);
// The domain-list exchange: a row of another server arrived (its score as of now).
void index_foreign_domain(domain_search_index& index, const uint8_t row[ext2_dom_table::row_size],
                          uint32_t now);

struct domain_search_result {
  uint8_t kerova_id[8];
  uint32_t domain;
};
// The entries whose words start with every query word, in index order, at
// most 8192. query: up to 80 units.
std::vector<domain_search_result> search_domains(const domain_search_index& index,
                                                 std::span<const char16_t> query,
                                                 bool include_adult, bool own_only,
                                                 const uint8_t own_id[8]);
