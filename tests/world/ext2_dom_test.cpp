// The table of listed domains by server: loaded from DOMAIN5 and EXT2_DOM,
// kept sorted, traffic decayed to one base, the first domain of a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/files.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/schema_server.h"
#include "world/ext2_dom.h"

namespace {

const uint8_t own[8] = {9, 9, 9, 9, 9, 9, 9, 9};
const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class ExternalDomains : public ::testing::Test {
 protected:
  std::string name = "ext2_dom_" + std::to_string(getpid()) + ".db";
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
  }
  void TearDown() override {
    (void)close_server_database();
    file_delete(name);
  }
  void own_domain(uint32_t id, bool f1, bool f2, bool hidden, float traffic, uint32_t at,
                  uint8_t attribute) {
    uint8_t d[732] = {};
    store_u32(d, id);
    d[domain5_table::listed] = f1;
    d[domain5_table::has_landing] = f2;
    d[domain5_table::blocked] = hidden;
    store_f32(d + domain5_table::score, traffic);
    store_u32(d + domain5_table::score_clock, at);
    d[domain5_table::adult] = attribute;
    ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  }
  void foreign(const uint8_t id[8], uint32_t did, float traffic, uint8_t attribute) {
    uint8_t e[ext2_dom_table::row_size] = {};
    std::memcpy(e, id, 8);
    store_u32(e + 8, did);
    store_f32(e + ext2_dom_table::traffic, traffic);
    e[ext2_dom_table::attribute] = attribute;
    ASSERT_EQ(db_insert(server_tables[server_row::EXT2_DOM], e), 0);
  }
};

TEST_F(ExternalDomains, LoadsExportedOwnAndEveryForeignDomainInOrder) {
  EXPECT_GE(db_begin_transaction(server_database), 0);
  own_domain(30, true, true, false, 8.0f, 1000 - 288, 0);  // a day old: 4
  own_domain(20, true, true, false, 1.0f, 1000, 1);
  own_domain(40, true, false, false, 1.0f, 1000, 0);  // not exported
  own_domain(50, true, true, true, 1.0f, 1000, 0);    // hidden
  foreign(other, 7, 2.5f, 0);
  foreign(other, 3, 1.5f, 0);
  load_external_domains(own, 1000);
  EXPECT_GE(db_end_transaction(server_database), 0);
  auto t = external_domains();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(std::memcmp(t[0].server_identifier, other, 8), 0);
  EXPECT_EQ(t[0].domain, 3u);
  EXPECT_EQ(t[1].domain, 7u);
  EXPECT_EQ(t[2].domain, 20u);
  EXPECT_EQ(t[3].domain, 30u);
  EXPECT_FLOAT_EQ(t[3].traffic, 4.0f);
  // The login's choice: the first of this server, an attribute only when allowed.
  external_domain_entry e{};
  ASSERT_TRUE(first_external_domain(own, false, e));
  EXPECT_EQ(e.domain, 30u);
  ASSERT_TRUE(first_external_domain(own, true, e));
  EXPECT_EQ(e.domain, 20u);
  const uint8_t none[8] = {};
  EXPECT_FALSE(first_external_domain(none, true, e));
}

TEST_F(ExternalDomains, RebaseHalvesADayAndEntriesComeAndGo) {
  EXPECT_GE(db_begin_transaction(server_database), 0);
  load_external_domains(own, 500);
  EXPECT_GE(db_end_transaction(server_database), 0);
  insert_foreign_domain_entry(other, 11, 6.0f, 500, 0);
  rebase_foreign_domain_traffic(500 + 288);
  EXPECT_FLOAT_EQ(external_domains()[0].traffic, 3.0f);
  uint8_t row[ext2_dom_table::row_size] = {};
  std::memcpy(row, other, 8);
  store_u32(row + 8, 11);
  store_f32(row + ext2_dom_table::traffic, 10.0f);
  remember_foreign_domain(row, 500 + 288 * 2);
  auto t = external_domains();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].traffic, 10.0f);
  EXPECT_EQ(external_domain_base(), 500u + 288 * 2);
  forget_foreign_domain(11, row);
  EXPECT_TRUE(external_domains().empty());
  EXPECT_FALSE(remove_foreign_domain_entry(11, other));
}

}  // namespace
