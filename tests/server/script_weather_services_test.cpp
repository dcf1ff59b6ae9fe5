// The server's weather services under the weather built-ins: scripts
// compiled by our compiler run through the server's scheduler on a scratch
// database; the domain record, the visitors' jobs and the earthquake jobs
// are read back.
#include "net/job_types.h"
#include "script_world_builtins_fixture.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/domain_notif_table.h"
#include "tables/members2_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"

namespace {

namespace si = script_item;

constexpr uint32_t domain = 7;
constexpr uint32_t settings = 392, block = 456;
constexpr uint32_t EVENT_TYPE_START_EARTHQUAKE = 3000260;

class Weather : public WorldBuiltins {
 protected:
  void SetUp() override {
    WorldBuiltins::SetUp();
    uint8_t q[area_quotas_table::row_size] = {};
    q[0] = 3;
    q[1] = 4;
    store_u32(q + 2, domain);
    q[10] = 1;
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
    uint8_t d[domain5_table::row_size] = {};
    store_u32(d, domain);
    ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, domain);
    m[4] = 0xAA;
    m[20] = 6;
    ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
    // The kerova's block: the defaults of unset groups.
    uint8_t p[parameter_table::row_size] = {};
    parameter_table::set_kind(p, parameter_table::kind_world);
    for (int k = 0; k < 9; ++k) store_f32(p + 4 + 74 + 4 * k, 0.5f);
    store_f32(p + 4 + 37, 0.25f);
    ASSERT_EQ(db_insert(server_tables[server_row::PARAMETER], p), 0);
  }
  void set_rank(uint8_t rank) {
    std::vector<uint8_t> m(members2_table::row_size, 0);
    store_u32(m.data(), domain);
    m[4] = 0xAA;
    ASSERT_EQ(db_retrieve(server_tables[server_row::MEMBERS2], m, db_equal, "primary"), 0);
    m[20] = rank;
    ASSERT_EQ(db_update(server_tables[server_row::MEMBERS2], m, "primary"), 0);
  }
  std::vector<uint8_t> domain_row() {
    std::vector<uint8_t> d(domain5_table::row_size, 0);
    store_u32(d.data(), domain);
    EXPECT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], d, db_equal, "primary"), 0);
    return d;
  }
  void fire(int32_t nr) {
    std::vector<uint8_t> t(4, 0);
    store_u32(t.data(), uint32_t(nr));
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, t);
    run_all();
  }
};

const char* const weather_script =
    "weather w; event timer(int nr) {\n"
    "  if (nr == 1) { clear w; w.fog = 20; w.set_clouds = true; w.upper_clouds = 9; "
    "w.lower_clouds = 9; w.set_light = true; w.ambiant_light[0] = 2000; w.ambiant_light[1] = 128; "
    "set_weather(w); }\n"
    "  if (nr == 2) get_weather(out w);\n"
    "  if (nr == 3) earthquake(50, 5.0);\n"
    "  if (nr == 4) earthquake(101, 5.0);\n"
    "}\n";

TEST_F(Weather, SetWeatherStoresTheDomainRecordAndTellsItsVisitors) {
  log_in(4, 0x41);
  uint8_t n[domain_notif_table::row_size] = {};
  store_u32(n, domain);
  store_u32(n + 4, 4);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN_NOTIF], n), 0);
  add({.source = weather_script});
  fire(1);
  ASSERT_EQ(state(), si::running) << report();
  std::vector<uint8_t> d = domain_row();
  EXPECT_EQ(d[settings + 1], 15);   // fog 20
  EXPECT_EQ(d[settings + 3], 154);  // clouds 9 and 9
  EXPECT_EQ(d[block + 36], 1);
  EXPECT_EQ(load_f32(d.data() + block + 37), 999.0f * float(1.0 / 255.0));
  EXPECT_EQ(load_f32(d.data() + block + 41), 128.0f * float(1.0 / 255.0));
  EXPECT_EQ(d[block + 73], 0);  // the sky unset: the defaults kept
  for (int k = 0; k < 9; ++k) EXPECT_EQ(load_f32(d.data() + block + 74 + 4 * k), 0.5f) << k;
  std::vector<fake_transport::sent> told = jobs_of(EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].session, 4u);
  fire(2);
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 15);
  EXPECT_EQ(global(4), 1);
  EXPECT_EQ(global(8), 9);
  EXPECT_EQ(global(12), 9);
  EXPECT_EQ(global(16), 1);
  EXPECT_EQ(global(20), 999);
  EXPECT_EQ(global(24), 128);
  EXPECT_EQ(global(56), 0);
  EXPECT_EQ(global(60), 127);  // 0.5 of the defaults
}

TEST_F(Weather, UnsetGroupsOfADomainReadAsTheKerovaDefaults) {
  add({.source = weather_script});
  fire(2);
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 0);
  EXPECT_EQ(global(4), 0);
  EXPECT_EQ(global(16), 0);
  EXPECT_EQ(global(20), 63);  // 0.25 x 255
  EXPECT_EQ(global(60), 127);
}

TEST_F(Weather, EarthquakesShakeTheDomainsAvatarsForALandOwnerOnly) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  place(4, world_x(3, 1000), world_x(4, 1000), 0);
  place(5, world_x(9, 1000), world_x(9, 1000), 0);
  add({.source = weather_script});
  fire(3);
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> shaken = jobs_of(EVENT_TYPE_START_EARTHQUAKE);
  ASSERT_EQ(shaken.size(), 1u);
  EXPECT_EQ(shaken[0].session, 4u);
  EXPECT_EQ(shaken[0].channel, 3);
  std::vector<uint8_t> want(12, 0);
  store_u32(want.data(), EVENT_TYPE_START_EARTHQUAKE);
  store_u32(want.data() + 4, 50);
  store_f32(want.data() + 8, 5.0f);
  EXPECT_EQ(shaken[0].job, want);
  set_rank(5);
  fire(3);
  EXPECT_EQ(jobs_of(EVENT_TYPE_START_EARTHQUAKE).size(), 1u);
  ASSERT_EQ(state(), si::running) << report();
  fire(4);
  EXPECT_EQ(state(), si::stopped);
}

}  // namespace
