// Huffman code lengths for the compressor: an optimal code from the symbol
// counts, with the deepest levels folded back when a code grows past the
// limit of its alphabet.
#include <algorithm>
#include <cassert>

#include "net/compress/deflate_internal.h"

namespace {

struct counted_symbol {
  uint32_t count;
  uint16_t symbol;
};

}  // namespace

void deflate_build_lengths(const uint32_t* counts, int symbols, int max_bits, uint8_t* lengths) {
  counted_symbol sorted[DEFLATE_LITLEN_SYMBOLS];
  int used = 0;
  for (int s = 0; s < symbols; s++) {
    lengths[s] = 0;
    if (counts[s] != 0) sorted[used++] = {counts[s], uint16_t(s)};
  }
  // A code needs two symbols; with one or none, two get length 1.
  if (used < 2) {
    int first = used == 1 ? sorted[0].symbol : 0;
    lengths[first] = 1;
    lengths[first == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(sorted, sorted + used, [](const counted_symbol& a, const counted_symbol& b) {
    return a.count != b.count ? a.count < b.count : a.symbol < b.symbol;
  });

  // Two queues: the sorted leaves and the joined nodes, whose counts come out
  // in ascending order. On equal counts a joined node goes first.
  uint32_t node_count[2 * DEFLATE_LITLEN_SYMBOLS];
  uint16_t parent[2 * DEFLATE_LITLEN_SYMBOLS];
  for (int i = 0; i < used; i++) node_count[i] = sorted[i].count;
  int next_leaf = 0, next_joined = used, joined_end = used;
  auto take = [&]() {
    if (next_leaf < used &&
        (next_joined >= joined_end || node_count[next_leaf] < node_count[next_joined]))
      return next_leaf++;
    return next_joined++;
  };
  while (joined_end < 2 * used - 1) {
    int a = take();
    int b = take();
    node_count[joined_end] = node_count[a] + node_count[b];
    parent[a] = parent[b] = uint16_t(joined_end);
    joined_end++;
  }
  // Depths top down: a parent always has a higher number than its children.
  uint16_t depth[2 * DEFLATE_LITLEN_SYMBOLS];
  int root = joined_end - 1;
  depth[root] = 0;
  uint32_t per_length[2 * DEFLATE_LITLEN_SYMBOLS] = {};
  int deepest = 0;
  for (int n = root - 1; n >= 0; n--) {
    depth[n] = uint16_t(depth[parent[n]] + 1);
    if (n < used) {
      per_length[depth[n]]++;
      deepest = std::max(deepest, int(depth[n]));
    }
  }

  if (deepest > max_bits) {
    // Fold every level past the limit into the level above: each pair of
    // leaves becomes one leaf, and each such merge owes one leaf back.
    uint32_t deficit = 0;
    for (int l = deepest; l > max_bits; l--) {
      assert(per_length[l] % 2 == 0);
      uint32_t pairs = per_length[l] / 2;
      per_length[l - 1] += pairs;
      deficit += pairs;
      per_length[l] = 0;
    }
    // Pay the owed leaves back by splitting the deepest leaves above the limit.
    while (deficit > 0) {
      int l = max_bits - 1;
      while (per_length[l] == 0) l--;
      per_length[l]--;
      per_length[l + 1] += 2;
      deficit--;
    }
    deepest = max_bits;
  }
  // The least frequent symbols take the longest codes.
  int i = 0;
  for (int l = deepest; l >= 1; l--)
    for (uint32_t k = 0; k < per_length[l]; k++) lengths[sorted[i++].symbol] = uint8_t(l);
  assert(i == used);
}
