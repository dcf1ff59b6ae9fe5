// A scratch server database with the rows the land and domain tests build:
// areas, domains, members, users and stored pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/area_quotas_table.h"
#include "tables/container2_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world_test_util.h"

inline void put_utf16(uint8_t* at, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); i++) store_u16(at + 2 * i, uint16_t(text[i]));
}

struct land_domain_world : scratch_server_world {
  land_domain_world() : scratch_server_world("kerova-landdomain") {}

  std::vector<uint8_t> area(uint8_t x, uint8_t y, uint32_t domain, uint8_t neighbours = 0,
                            uint32_t used = 0, uint32_t limit = 0, float score = 0,
                            uint32_t clock = 0) {
    std::vector<uint8_t> r(area_quotas_table::row_size, 0);
    area_quotas_table::set_x(r.data(), x);
    area_quotas_table::set_y(r.data(), y);
    area_quotas_table::set_domain_id(r.data(), domain);
    area_quotas_table::set_state(r.data(), 1);
    area_quotas_table::set_rentable(r.data(), 1);
    area_quotas_table::set_land_neighbours(r.data(), neighbours);
    store_u32(r.data() + area_quotas_table::used_quota, used);
    store_u32(r.data() + area_quotas_table::quota_limit, limit);
    area_quotas_table::set_popularity(r.data(), score);
    area_quotas_table::set_popularity_time(r.data(), clock);
    EXPECT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], r), 0);
    return r;
  }
  static std::vector<uint8_t> domain_row(uint32_t id, std::u16string_view name, uint32_t rent = 0) {
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    domain5_table::set_domain_id(d.data(), id);
    domain5_table::set_rent(d.data(), rent);
    put_utf16(d.data() + domain5_table::name, name);
    return d;
  }
  void add_domain(const std::vector<uint8_t>& d) {
    EXPECT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  }
  std::vector<uint8_t> read_domain(uint32_t id) {
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    domain5_table::set_domain_id(d.data(), id);
    EXPECT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], d, db_equal, "primary"), 0);
    return d;
  }
  void member(uint32_t domain, const uint8_t sig[16], int8_t rank, uint32_t join = 0) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    members2_table::set_domain_id(m.data(), domain);
    std::memcpy(m.data() + members2_table::signature, sig, 16);
    members2_table::set_rank(m.data(), rank);
    store_u32(m.data() + members2_table::join_time, join);
    EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
  }
  void user(const uint8_t sig[16], std::u16string_view name, uint32_t last_login_day) {
    std::vector<uint8_t> s(signature2_table::row_size, 0);
    std::memcpy(s.data() + signature2_table::signature, sig, 16);
    put_utf16(s.data() + signature2_table::current, name);
    signature2_table::set_day_number_last_login(s.data(), last_login_day);
    EXPECT_EQ(db_insert(server_tables[server_row::SIGNATURE2], s), 0);
  }
  void picture(const uint8_t sig[16], uint32_t references) {
    std::vector<uint8_t> c(container2_table::row_size, 0);
    container2_table::set_typ(c.data(), 11);
    std::memcpy(c.data() + container2_table::sign, sig, 16);
    store_u32(c.data() + container2_table::reference_count, references);
    EXPECT_EQ(db_insert(server_tables[server_row::CONTAINER2], c), 0);
  }
  uint32_t references(const uint8_t sig[16]) {
    std::vector<uint8_t> c(container2_table::row_size, 0);
    container2_table::set_typ(c.data(), 11);
    std::memcpy(c.data() + container2_table::sign, sig, 16);
    if (db_retrieve(server_tables[server_row::CONTAINER2], c, db_equal, "PRIMARY") != 0)
      return 0xFFFFFFFF;
    return load_u32(c.data() + container2_table::reference_count);
  }
};

// Fixed bytes at an offset of a reply.
struct at_bytes {
  size_t offset;
  std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> u32b(uint32_t v) {
  std::vector<uint8_t> b(4);
  store_u32(b.data(), v);
  return b;
}
inline std::vector<uint8_t> f32b(float v) {
  std::vector<uint8_t> b(4);
  store_f32(b.data(), v);
  return b;
}
inline std::vector<uint8_t> text16(std::u16string_view t, size_t size) {
  std::vector<uint8_t> b(size, 0);
  put_utf16(b.data(), t);
  return b;
}
// Every byte of the reply: the listed ones as given, all others zero.
inline void expect_reply(const uint8_t* got, size_t size, const std::vector<at_bytes>& want,
                         const char* what) {
  std::vector<uint8_t> expected(size, 0);
  for (const at_bytes& w : want) {
    ASSERT_LE(w.offset + w.bytes.size(), size) << what;
    std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + ptrdiff_t(w.offset));
  }
  for (size_t i = 0; i < size; i++)
    ASSERT_EQ(int(got[i]), int(expected[i])) << what << ": byte " << i;
}
