// The domain search index: words, the build at start, order by score with
// its tie rules, and the search by word prefixes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/schema_server.h"
#include "world/domain_search.h"
#include "world_test_util.h"

namespace {

const uint8_t own[8] = {'O', 'W', 'N', 0, 0, 0, 0, 1};
const uint8_t other[8] = {'O', 'T', 'H', 0, 0, 0, 0, 2};

void put_text(uint8_t* at, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); i++) store_u16(at + 2 * i, uint16_t(text[i]));
}

std::vector<uint8_t> domain_row(uint32_t id, std::u16string_view name, float score,
                                uint32_t clock, bool listed = true, uint8_t adult = 0,
                                std::u16string_view keyword = u"") {
  std::vector<uint8_t> d(domain5_table::row_size, 0);
  domain5_table::set_domain_id(d.data(), id);
  put_text(d.data() + domain5_table::name, name);
  put_text(d.data() + domain5_table::text + 64, keyword);
  domain5_table::set_listed(d.data(), listed);
  domain5_table::set_has_landing(d.data(), 1);
  domain5_table::set_score(d.data(), score);
  domain5_table::set_score_clock(d.data(), clock);
  domain5_table::set_adult(d.data(), adult);
  return d;
}

std::vector<char16_t> words_of(std::u16string_view name, std::u16string_view keyword = u"") {
  uint8_t n[64] = {}, k[256] = {};
  put_text(n, name);
  put_text(k + 128, keyword);
  char16_t cells[SEARCH_WORD_CELLS_MAX];
  size_t count = extract_search_words(cells, n, k);
  return std::vector<char16_t>(cells, cells + count);
}

TEST(DomainSearch, WordsAreFoldedUpperCaseAndSingleLettersLeftOut) {
  struct {
    std::u16string name, keyword;
    std::u16string cells;  // length cells written as control units
  } cases[] = {
      {u"Caf\u00e9 Royal", u"", u"\x04" u"CAFE" u"\x05" u"ROYAL"},
      {u"x", u"", std::u16string(1, u'\0')},
      {u"a b c", u"", std::u16string(1, u'\0')},
      {u"R\u00e9n-42 z", u"\u00c5sa", u"\x03" u"REN" u"\x02" u"42" u"\x03" u"ASA"},
      {u"\u4e16\u754c", u"", u"\x02\u4e16\u754c"},  // units of 256 and above are word characters
  };
  for (const auto& c : cases) {
    std::vector<char16_t> got = words_of(c.name, c.keyword);
    EXPECT_EQ(std::u16string(got.begin(), got.end()), c.cells);
  }
  // The longest possible list: five texts of 32 characters, two-letter words.
  uint8_t n[64], k[256];
  for (int i = 0; i < 32; i++) store_u16(n + 2 * i, i % 3 == 2 ? u' ' : u'a');
  for (int i = 0; i < 128; i++) store_u16(k + 2 * i, (i % 32) % 3 == 2 ? u' ' : u'b');
  char16_t cells[SEARCH_WORD_CELLS_MAX];
  EXPECT_EQ(extract_search_words(cells, n, k), 165u);
}

struct search_world : scratch_server_world {
  search_world() : scratch_server_world("kerova-search") {}
  void add(const std::vector<uint8_t>& d) {
    ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  }
  void add_foreign(const uint8_t pid[8], uint32_t did, std::u16string_view name, float score,
                   uint8_t adult = 0) {
    std::vector<uint8_t> e(ext2_dom_table::row_size, 0);
    std::memcpy(e.data(), pid, 8);
    ext2_dom_table::set_did(e.data(), did);
    put_text(e.data() + ext2_dom_table::name, name);
    ext2_dom_table::set_traffic(e.data(), score);
    ext2_dom_table::set_attribute(e.data(), adult);
    ASSERT_EQ(db_insert(server_tables[server_row::EXT2_DOM], e), 0);
  }
};

std::vector<uint32_t> search(const domain_search_index& index, std::u16string_view q,
                             bool adult = true, bool own_only = false) {
  std::vector<uint32_t> ids;
  for (const domain_search_result& r : search_domains(index, q, adult, own_only, own))
    ids.push_back(r.domain);
  return ids;
}

std::vector<uint32_t> order(const domain_search_index& index) {
  std::vector<uint32_t> ids;
  for (const domain_index_entry& e : index.entries) ids.push_back(e.domain);
  return ids;
}

TEST(DomainSearch, BuildOrdersByScoreAndSearchMatchesPrefixes) {
  search_world w;
  w.add(domain_row(1, u"CAFETERIA", 4.0f, 1000));
  w.add(domain_row(2, u"x", 8.0f, 1000));
  w.add(domain_row(3, u"Blue Lagoon", 2.0f, 1000 - 288, true, 1));  // worth 1.0: a day older
  w.add(domain_row(4, u"Hidden cafe", 50.0f, 1000, false));         // not listed
  std::vector<uint8_t> no_landing = domain_row(5, u"Cafe Nowhere", 9.0f, 1000);
  domain5_table::set_has_landing(no_landing.data(), 0);
  w.add(no_landing);
  std::vector<uint8_t> blocked = domain_row(6, u"Cafe Blocked", 9.0f, 1000);
  domain5_table::set_blocked(blocked.data(), 1);
  w.add(blocked);
  w.add_foreign(other, 70, u"Caf\u00e9 Abroad", 6.0f);  // 3.0 after a day of decay
  w.add_foreign(other, 71, u"Adult Caf\u00e9", 100.0f, 1);

  domain_search_index index;
  build_domain_search_index(index, own, 1000, true);
  EXPECT_EQ(index.reference, 1288u);
  // At the reference 1288: 71 50 x 0.5, 2 8 x 0.5, 70 6 x 0.5, 1 4 x 0.5, 3 2 x 0.25.
  EXPECT_EQ(order(index), (std::vector<uint32_t>{71, 2, 70, 1, 3}));
  EXPECT_FLOAT_EQ(index.entries[1].score, 4.0f) << "8 at 1000 is worth 4 at the reference";
  EXPECT_FLOAT_EQ(index.entries[2].score, 3.0f) << "a day of decay for what came from abroad";
  EXPECT_FLOAT_EQ(index.entries[4].score, 0.5f);
  // The cells follow the entries in index order.
  size_t cells = 0;
  for (const domain_index_entry& e : index.entries) cells += e.word_count;
  EXPECT_EQ(cells, index.cells.size());
  EXPECT_EQ(index.cells[index.entries[0].word_count], 0u) << "x owns the single cell 0";

  struct {
    std::u16string query;
    bool adult, own_only;
    std::vector<uint32_t> want;
  } cases[] = {
      {u"caf\u00e9", true, false, {71, 70, 1}},  // prefix, accents folded, case ignored
      {u"ca", true, false, {71, 70, 1}},
      {u"c a", true, false, {71, 2, 70, 1, 3}},  // single letters only: everything
      {u"", true, false, {71, 2, 70, 1, 3}},
      {u"cafe abr", true, false, {70}},  // every word must match
      {u"cafeterias", true, false, {}},  // longer than the domain's word
      {u"CAF", false, false, {70, 1}},   // adult left out
      {u"caf", true, true, {1}},         // this server only
      {u"lagoon", false, false, {}},
      {u"  ,lag!", true, false, {3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search(index, c.query, c.adult, c.own_only), c.want)
        << std::string(c.query.begin(), c.query.end());

  // Without other servers (a server outside ports 13000..14999).
  EXPECT_TRUE(foreign_domains_searchable(13000));
  EXPECT_TRUE(foreign_domains_searchable(14999));
  EXPECT_FALSE(foreign_domains_searchable(15000));
  EXPECT_FALSE(foreign_domains_searchable(12999));
  domain_search_index own_only;
  build_domain_search_index(own_only, own, 1000, false);
  EXPECT_EQ(order(own_only), (std::vector<uint32_t>{2, 1, 3}));
}

domain_index_entry entry(uint32_t id, float score) {
  domain_index_entry e{};
  std::memcpy(e.kerova_id, own, 8);
  e.domain = id;
  e.word_count = 1;
  e.score = score;
  return e;
}

TEST(DomainSearch, InsertAfterEqualsRemoveAndRescale) {
  domain_search_index index;
  index.reference = 288;
  const char16_t zero[1] = {0};
  insert_domain_into_index(index, entry(1, 5.0f), zero);
  insert_domain_into_index(index, entry(2, 5.0f), zero);
  insert_domain_into_index(index, entry(3, 9.0f), zero);
  insert_domain_into_index(index, entry(4, 1.0f), zero);
  insert_domain_into_index(index, entry(5, 5.0f), zero);
  EXPECT_EQ(order(index), (std::vector<uint32_t>{3, 1, 2, 5, 4})) << "after every equal score";
  remove_domain_from_index(index, own, 2);
  remove_domain_from_index(index, other, 1);  // another server's id: not this one
  remove_domain_from_index(index, own, 99);
  EXPECT_EQ(order(index), (std::vector<uint32_t>{3, 1, 5, 4}));
  EXPECT_EQ(index.cells.size(), 4u);
  rescale_domain_scores(index, 100);  // not later than the reference: nothing
  EXPECT_FLOAT_EQ(index.entries[0].score, 9.0f);
  rescale_domain_scores(index, 288 + 288);  // new reference 864: two days on
  EXPECT_EQ(index.reference, 864u);
  EXPECT_FLOAT_EQ(index.entries[0].score, 2.25f);
  EXPECT_EQ(order(index), (std::vector<uint32_t>{3, 1, 5, 4}));
}

TEST(DomainSearch, RepositionMovesOneEntryAndKeepsTheOrderOfEquals) {
  search_world w;
  std::vector<std::vector<uint8_t>> rows = {
      domain_row(1, u"Alpha", 8.0f, 712),   domain_row(2, u"Bravo Two", 4.0f, 712),
      domain_row(3, u"Charlie", 4.0f, 712), domain_row(4, u"Delta", 4.0f, 712),
      domain_row(5, u"Echo", 1.0f, 712)};
  for (auto& r : rows) w.add(r);
  domain_search_index index;
  build_domain_search_index(index, own, 712, false);  // reference 1000
  ASSERT_EQ(order(index), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  auto words_at = [&](size_t i) {
    size_t off = 0;
    for (size_t k = 0; k < i; k++) off += index.entries[k].word_count;
    return std::u16string(index.cells.begin() + ptrdiff_t(off),
                          index.cells.begin() + ptrdiff_t(off + index.entries[i].word_count));
  };
  // Equal scores keep their order when one of them gains nothing.
  reposition_domain_in_index(index, own, rows[2].data());
  EXPECT_EQ(order(index), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Delta gains: past every lower score, not past the equal one.
  domain5_table::set_score(rows[3].data(), 8.0f);
  reposition_domain_in_index(index, own, rows[3].data());
  EXPECT_EQ(order(index), (std::vector<uint32_t>{1, 4, 2, 3, 5}));
  EXPECT_EQ(words_at(1), u"\x05" u"DELTA") << "its words moved with it";
  EXPECT_EQ(words_at(2), u"\x05" u"BRAVO" u"\x03" u"TWO");
  // Bravo falls below Charlie's 4.0 and Echo's 1.0.
  domain5_table::set_score(rows[1].data(), 0.5f);
  reposition_domain_in_index(index, own, rows[1].data());
  EXPECT_EQ(order(index), (std::vector<uint32_t>{1, 4, 3, 5, 2}));
  EXPECT_EQ(words_at(4), u"\x05" u"BRAVO" u"\x03" u"TWO");
  EXPECT_EQ(search(index, u"two"), (std::vector<uint32_t>{2}));
  // A later clock moves the reference; the scores stay comparable.
  // Echo's 1.6 at 1288 is worth 0.8 at the new reference 1576; the others
  // lose two days: Alpha and Delta 1.0, Charlie 0.5.
  domain5_table::set_score(rows[4].data(), 1.6f);
  domain5_table::set_score_clock(rows[4].data(), 1288);
  reposition_domain_in_index(index, own, rows[4].data());
  EXPECT_EQ(index.reference, 1576u);
  EXPECT_EQ(order(index), (std::vector<uint32_t>{1, 4, 5, 3, 2}));
  // Reindexing an unlisted domain takes it out; listing it again puts it back.
  domain5_table::set_listed(rows[0].data(), 0);
  reindex_domain(index, own, rows[0].data());
  EXPECT_EQ(order(index), (std::vector<uint32_t>{4, 5, 3, 2}));
  // Alpha's 8 at 712 is worth 1.0 at 1576, as much as Delta: it goes after it.
  domain5_table::set_listed(rows[0].data(), 1);
  reindex_domain(index, own, rows[0].data());
  EXPECT_EQ(order(index), (std::vector<uint32_t>{4, 1, 5, 3, 2}));
}

}  // namespace
