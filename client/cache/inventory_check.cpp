// The full check of the user's inventory database.
#include "client/cache/inventory_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "client/cache/cache_store.h"
#include "client/cache/table_walk.h"
#include "client/cache/inventory_items.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "tables/client_db.h"
#include "tables/inventory_incontainer6_table.h"
#include "tables/schema_client.h"

namespace {

namespace it = inventory_item;
namespace ic = inventory_incontainer6_table;

int inventory_table(int row) { return inventory_tables[row]; }

constexpr table_walk walks[] = {
    {inventory_row::KEYS, 1816, {"PRIMARY", nullptr}},
    {inventory_row::PARAMETERS, 1028, {"PRIMARY", nullptr}},
    {inventory_row::INVENTORY13, it::size, {"key", nullptr}},
    {inventory_row::INCONTAINER6, 8000, {"PRIMARY", nullptr}},
    {inventory_row::ANIMATIONS, 350, {"PRIMARY", nullptr}},
    {inventory_row::MY_RLS, 500, {"PRIMARY", "RANK"}},
    {inventory_row::SERVER_URL2, 902, {"PRIMARY", "ID"}},
    {inventory_row::CLIENT_URL2, 1024, {"checksum", "dtf"}},
    {inventory_row::CL_TRANS, 96, {"pdtf", "seq"}},
    {inventory_row::STORE_FETCH, 2160, {"PRIMARY", nullptr}},
};


}  // namespace

std::string check_inventory_database() {
  problem_list problems;
  auto problem = [&](const std::string& p) { problems.add(p); };
  db_transaction transaction;
  if (transaction.begin(inventory_database) != 0) return "no transaction\n";
  std::map<int, table_rows_read> tables = read_tables_through_indexes(walks, inventory_table, problems);

  // Containers: complete pages, referenced, named by their content.
  std::set<container_key> stored;
  const table_rows_read& pages = tables[inventory_row::INCONTAINER6];
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::vector<uint8_t>& r = pages[i];
    if (load_u16(r.data() + 17) != 0) {
      if (i == 0 || std::memcmp(pages[i - 1].data(), r.data(), 17) != 0)
        problem("container page " + std::to_string(load_u16(r.data() + 17)) + " without page 0");
      continue;
    }
    uint32_t total = load_u32(r.data() + ic::length.offset);
    size_t need = total <= inventory_page0_room
                      ? 1
                      : 1 + (total - inventory_page0_room + inventory_page_room - 1) / inventory_page_room;
    size_t have = 1;
    while (i + have < pages.size() && std::memcmp(pages[i + have].data(), r.data(), 17) == 0 &&
           load_u16(pages[i + have].data() + 17) == have)
      ++have;
    if (have != need) {
      problem("container with " + std::to_string(have) + " pages for " + std::to_string(total) +
              " bytes");
      continue;
    }
    if (load_u32(r.data() + ic::references.offset) == 0) problem("container without a reference");
    std::vector<uint8_t> content;
    content.insert(content.end(), r.begin() + ic::content.offset, r.begin() + ic::content.offset + std::min<uint32_t>(total, inventory_page0_room));
    for (size_t p = 1; p < have; ++p) {
      size_t n = std::min<size_t>(inventory_page_room, total - content.size());
      content.insert(content.end(), pages[i + p].begin() + ic::later_content.offset,
                     pages[i + p].begin() + ic::later_content.offset + long(n));
    }
    uint8_t sign[16];
    sha256_of_buffer(content, sign);
    if (std::memcmp(sign, r.data() + 1, 16) != 0)
      problem("container of type " + std::to_string(r[0]) + " not under its content's signature");
    stored.insert(container_key_of(r[0], r.data() + 1));
  }

  // The item tree from the root, depth first.
  std::map<uint64_t, const std::vector<uint8_t>*> items;
  for (const std::vector<uint8_t>& r : tables[inventory_row::INVENTORY13])
    items[it::get_key(r.data())] = &r;
  std::set<uint64_t> seen;
  if (!items.empty()) {
    if (!items.count(INVENTORY_ROOT)) problem("items without the root");
    std::vector<std::pair<uint64_t, uint64_t>> stack;  // item, its folder
    if (items.count(INVENTORY_ROOT)) stack.push_back({INVENTORY_ROOT, it::none});
    while (!stack.empty()) {
      auto [key, folder] = stack.back();
      stack.pop_back();
      // A sibling chain: each item of it, its children pushed.
      for (uint64_t k = key; k != it::none;) {
        auto found = items.find(k);
        if (found == items.end()) {
          problem("a chain names the missing item " + std::to_string(k));
          break;
        }
        if (!seen.insert(k).second) {
          problem("item " + std::to_string(k) + " reached twice");
          break;
        }
        const uint8_t* row = found->second->data();
        if (it::get_parent(row) != folder)
          problem("item " + std::to_string(k) + " names another folder than its own");
        if (row[it::kind] != inventory_kind_folder && k != INVENTORY_ROOT) {
          static const uint8_t zero[16] = {};
          if (std::memcmp(row + it::signature, zero, 16) != 0 &&
              !stored.count(container_key_of(row[it::kind], row + it::signature)))
            problem("item " + std::to_string(k) + " names a container that is not stored");
        }
        if (it::get_first_child(row) != it::none) stack.push_back({it::get_first_child(row), k});
        k = it::get_next(row);
      }
    }
    if (seen.size() != items.size())
      problem(std::to_string(items.size() - seen.size()) + " items outside the tree");
  }
  (void)transaction.commit();
  return problems.text();
}
