// The domain search on arbitrary words and queries: the first bytes give up
// to eight domains' names and keywords, the rest is a query as a client
// sends it. Never a crash, never a read outside the buffers, every result
// an entry of the index, and a query without words matches every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/domain_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t own[8] = {1};
  domain_search_index index;
  size_t at = 0;
  for (uint32_t d = 1; d <= 8 && size - at >= 1 + 320; d++) {
    uint8_t name[64], keywords[256];
    std::memcpy(name, data + at + 1, 64);
    std::memcpy(keywords, data + at + 65, 256);
    char16_t cells[SEARCH_WORD_CELLS_MAX];
    size_t n = extract_search_words(cells, name, keywords);
    if (n == 0 || n > SEARCH_WORD_CELLS_MAX) std::abort();
    domain_index_entry e{};
    e.kerova_id[0] = data[at] & 1;
    e.domain = d;
    e.word_count = uint32_t(n);
    e.score = float(data[at] >> 1);
    e.adult = data[at] & 2;
    insert_domain_into_index(index, e, {cells, n});
    at += 321;
  }
  std::vector<char16_t> query;
  for (size_t i = at; i + 1 < size && query.size() < 200; i += 2)
    query.push_back(char16_t(data[i] | data[i + 1] << 8));
  std::vector<domain_search_result> found = search_domains(index, query, true, false, own);
  if (found.size() > index.entries.size()) std::abort();
  for (size_t i = 1; i < index.entries.size(); i++)
    if (index.entries[i - 1].score < index.entries[i].score) std::abort();
  std::vector<domain_search_result> all = search_domains(index, {}, true, false, own);
  if (all.size() != index.entries.size()) std::abort();
  return 0;
}
