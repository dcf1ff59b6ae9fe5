// The full check of the client cache.
#include "client/cache/cache_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/cache/table_walk.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"

namespace {


constexpr table_walk walks[] = {
    {cache_row::SERVER, 20, {"server_id", "token"}},
    {cache_row::AREA_CHANGES, 130, {"PRIMARY", "CLEANUP"}},
    {cache_row::CACHED_CONTAINER2, 8000, {"PRIMARY", nullptr}},
    {cache_row::ASYNC_DELETE, 25, {"PRIMARY", "DTS"}},
    {cache_row::PARAMETER, 458, {"PRIMARY", nullptr}},
    {cache_row::CACHED_OBJECT4, 500, {"nr", nullptr}},
    {cache_row::OASh, 448, {"nr", nullptr}},
};


}  // namespace

std::string check_client_cache() {
  problem_list problems;
  auto problem = [&](const std::string& p) { problems.add(p); };
  db_transaction transaction;
  if (transaction.begin(cache_database) != 0) return "no transaction\n";
  std::map<int, table_rows_read> tables = read_tables_through_indexes(walks, cache_table, problems);
  // References held: objects, their meshes and animations, stored contents.
  std::map<container_key, int64_t> held;
  auto hold = [&](uint8_t typ, const uint8_t* sign) {
    if (!is_zero_signature(sign)) ++held[container_key_of(typ, sign)];
  };
  const std::vector<std::vector<uint8_t>>& objects = tables[cache_row::CACHED_OBJECT4];
  std::set<std::vector<uint8_t>> object_keys;
  for (const std::vector<uint8_t>& r : objects) {
    std::vector<uint8_t> k(r.begin(), r.begin() + 8);
    if (r[8] == 0) {
      object_keys.insert(k);
      if (r[187] > object_meshes_max) problem("object with " + std::to_string(r[187]) + " meshes");
      hold(8, r.data() + 28);
      hold(12, r.data() + 155);
      mesh_array meshes;
      read_object_meshes(r.data(), meshes);
      for (int m = 0; m < std::min<int>(r[187], object_meshes_max); ++m) {
        hold(0, meshes + m * 96 + 64);
        hold(10, meshes + m * 96 + 16);
        hold(1, meshes + m * 96 + 80);
      }
    } else if (!object_keys.count(k)) {
      problem("object page " + std::to_string(r[8]) + " without page 0");
    }
  }
  for (const std::vector<uint8_t>& r : tables[cache_row::OASh])
    for (int s = 0; s < 4; ++s) hold(7, r.data() + 64 + s * 32 + 16);
  std::map<container_key, std::pair<int64_t, bool>> counts;  // level-0 count, scheduled
  std::set<container_key> scheduled;
  for (const std::vector<uint8_t>& r : tables[cache_row::ASYNC_DELETE])
    scheduled.insert(container_key_of(r[0], r.data() + 1));
  const std::vector<std::vector<uint8_t>>& pages = tables[cache_row::CACHED_CONTAINER2];
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::vector<uint8_t>& r = pages[i];
    if (load_u16(r.data() + 18) != 0) continue;
    uint32_t size = load_u32(r.data() + 32);
    size_t need = size <= 7964 ? 1 : 1 + (size - 7964 + 7979) / 7980;
    size_t have = 1;
    while (i + have < pages.size() && std::memcmp(pages[i + have].data(), r.data(), 18) == 0) ++have;
    if (have != need) problem("container with " + std::to_string(have) + " pages for " +
                              std::to_string(size) + " bytes");
    if (r[17] != 0) continue;
    container_key k = container_key_of(r[0], r.data() + 1);
    counts[k] = {load_u32(r.data() + 20), scheduled.count(k) > 0};
    // Contents hold their references from the level they arrived at.
    if (size > 0 && (r[0] == 2 || r[0] == 0 || r[0] == 10)) {
      if (std::optional<std::vector<uint8_t>> content = read_client_blob(r[0], 0, r.data() + 1)) {
        std::vector<uint8_t> refs = content_references(r[0], *content);
        for (size_t j = 0; j + 17 <= refs.size(); j += 17) hold(refs[j], refs.data() + j + 1);
      }
    }
  }
  for (const auto& [k, c] : counts) {
    int64_t h = held.count(k) ? held[k] : 0;
    if (c.first != h)
      problem("container " + std::to_string(k[0]) + " counts " + std::to_string(c.first) +
              " references, " + std::to_string(h) + " held");
    if (c.first == 0 && !c.second) problem("unreferenced container without its ASYNC_DELETE row");
  }
  for (const auto& [k, h] : held)
    if (!counts.count(k)) problem("a reference to container " + std::to_string(k[0]) + " without its row");
  for (const container_key& k : scheduled)
    if (!counts.count(k)) problem("ASYNC_DELETE row without its container");
  uint32_t area_count = get_cached_area_count();
  if (area_count != tables[cache_row::AREA_CHANGES].size())
    problem("cached-area count " + std::to_string(area_count) + " for " +
            std::to_string(tables[cache_row::AREA_CHANGES].size()) + " rows");
  (void)transaction.commit();
  return problems.text();
}
